#!/usr/bin/env bash
# Sets up, builds and runs every test (offscreen: no display needed). CTEST_ARGS: more arguments
# for ctest, such as "-R ^test_server_" to run only those.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
read -r -a ctest_args <<<"${CTEST_ARGS:-}"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)" ${ctest_args[@]:+"${ctest_args[@]}"}
