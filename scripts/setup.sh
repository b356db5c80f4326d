#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, when they are missing,
# then configures and builds into build/. Sourced by run.sh and test.sh.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev libxcb1-dev
  libqt6sql6-sqlite libsodium-dev
  libqt6sql6-psql postgresql libcurl4-openssl-dev python3-aiosmtpd openssl
  libmicrohttpd-dev chromium chromium-driver python3-selenium
  nginx libnginx-mod-stream
  # promtool checks the shipped alert rules. Where systemd runs, the package starts a Prometheus
  # on :9090; nothing here listens there (the tests take free ephemeral ports).
  prometheus
  fonts-liberation2 fonts-dejavu-core fontconfig
  xvfb
)
source "$ROOT/scripts/packages.sh"
ensure_packages "${PACKAGES[@]}"

# Callers that build only part of the tree (the fuzzer) name their targets.
cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" ${CMAKE_EXTRA_ARGS:-}
read -r -a targets <<<"${BUILD_TARGETS:-}"
cmake --build "$BUILD_DIR" -j "$(nproc)" ${targets[@]:+--target "${targets[@]}"}
