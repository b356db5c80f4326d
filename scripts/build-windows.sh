#!/usr/bin/env bash
# The Windows build, cross-compiled on Debian: Qt for Windows (built once, then taken from its
# cache), the program and its tests, the whole test suite under Wine, and the NSIS installer in
# build-win/packages/.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${WIN_BUILD_DIR:-$ROOT/build-win}"
source "$ROOT/scripts/packages.sh"
ensure_packages g++-mingw-w64-x86-64-posix cmake ninja-build dpkg-dev qt6-base-dev-tools wine wine64 nsis python3

"$ROOT/scripts/build-qt-windows.sh"
QT_WIN_DIR="$("$ROOT/scripts/qt-windows-dir.sh")"

cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_PREFIX_PATH="$QT_WIN_DIR" \
  -DQT_HOST_PATH=/usr \
  -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/cmake" \
  -DCMAKE_BUILD_TYPE=Release -DZAZ_BUILD_BENCH=OFF ${CMAKE_EXTRA_ARGS:-}
nice cmake --build "$BUILD_DIR" -j "$(nproc)"

# The Wine prefix is made once, before the tests share it.
"$BUILD_DIR/wine-run.sh" wineboot --init
status=0
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)" || status=$?
# Each test program's own count, from the logs the tests write beside themselves under Wine.
for log in "$BUILD_DIR"/tests/*/*.log; do
  [ -e "$log" ] || continue
  printf '%-24s %s\n' "$(basename "$log" .log)" "$(grep -h '^Totals:' "$log" || echo 'no totals: ended early')"
done
((status == 0)) || exit "$status"

rm -rf "$BUILD_DIR/packages"
(cd "$BUILD_DIR" && cpack -G NSIS)
ls -l "$BUILD_DIR"/packages/*.exe
