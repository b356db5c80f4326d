#!/usr/bin/env bash
# Builds the Debian packages (the wizard; the server too when the tree has it) into
# build-deb/packages/ and checks them with lintian. DEB_INSTALL=1 also installs the wizard's
# package and starts the installed wizard offscreen.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT/scripts/packages.sh"
ensure_packages dpkg-dev file lintian

export BUILD_DIR="${DEB_BUILD_DIR:-$ROOT/build-deb}"
BUILD_TYPE=Release CMAKE_EXTRA_ARGS="-DZAZ_BUILD_TESTS=OFF -DZAZ_BUILD_BENCH=OFF" bash "$ROOT/scripts/setup.sh"

rm -rf "$BUILD_DIR/packages"
(cd "$BUILD_DIR" && cpack -G DEB)
mapfile -t debs < <(find "$BUILD_DIR/packages" -maxdepth 1 -name '*.deb' | sort)
((${#debs[@]})) || { echo "no package was made" >&2; exit 1; }

# Errors fail the build; warnings and notes are shown.
status=0
lintian --fail-on error "${debs[@]}" > "$BUILD_DIR/lintian.txt" 2>&1 || status=$?
grep -v 'running with root privileges' "$BUILD_DIR/lintian.txt" || true
((status == 0)) || { echo "lintian found errors" >&2; exit 1; }
for d in "${debs[@]}"; do
  printf '%s: %s bytes, installed %s KiB\n' "$(basename "$d")" "$(stat -c %s "$d")" \
    "$(dpkg-deb -f "$d" Installed-Size)"
done

if [ "${DEB_INSTALL:-0}" = 1 ]; then
  # The wizard only: a server package would start its service on this machine.
  DEBIAN_FRONTEND=noninteractive apt-get install -y --reinstall "$BUILD_DIR"/packages/zazirod_*.deb
  # The installed wizard starts from its installed place and keeps running; a second copy ends
  # at once.
  export QT_QPA_PLATFORM=offscreen
  # A runtime folder of its own: another copy elsewhere on the machine (a test run) holds the usual lock.
  XDG_RUNTIME_DIR="$(mktemp -d)"
  export XDG_RUNTIME_DIR
  /usr/bin/zazirod & first=$!
  for _ in $(seq 50); do
    sleep 0.1
    kill -0 "$first" 2>/dev/null || { echo "the installed wizard ended on its own" >&2; exit 1; }
  done
  timeout 20 /usr/bin/zazirod || { echo "the second copy did not end at once" >&2; exit 1; }
  kill "$first"
  wait "$first" || true
  echo "installed wizard: started, kept running, a second copy ended at once"
fi
