#!/usr/bin/env bash
# Builds Qt for 64-bit Windows (mingw-w64) from Debian's own qt6-base source package, the same
# version as the Linux build, into a cache folder; a complete cache is reused as it is.
# Prints nothing but progress; the folder is given by scripts/qt-windows-dir.sh.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT/scripts/packages.sh"
QT_WIN_DIR="$("$ROOT/scripts/qt-windows-dir.sh")"

# What changes the result; a cache made by another recipe is built anew.
RECIPE_VERSION=2
STAMP="$QT_WIN_DIR/.zazirod-qt-recipe"
if [ -f "$STAMP" ] && [ "$(cat "$STAMP")" = "$RECIPE_VERSION" ]; then
  echo "Qt for Windows: reusing $QT_WIN_DIR"
  exit 0
fi

ensure_packages g++-mingw-w64-x86-64-posix cmake ninja-build dpkg-dev xz-utils \
  qt6-base-dev qt6-base-dev-tools

WORK="$QT_WIN_DIR.work"
rm -rf "$WORK" "$QT_WIN_DIR"
mkdir -p "$WORK/apt/lists/partial" "$WORK/apt/sources"

# The system's own package sources, as source entries, in a private apt state: nothing of the
# system's apt set-up changes.
for f in /etc/apt/sources.list.d/*.sources; do
  [ -e "$f" ] || continue
  sed 's/^Types:.*/Types: deb-src/' "$f" > "$WORK/apt/sources/$(basename "$f")"
done
if [ -f /etc/apt/sources.list ]; then
  sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list > "$WORK/apt/sources/system.list"
else
  : > "$WORK/apt/sources/system.list"
fi
APT_OPTS=(-o "Dir::Etc::SourceList=$WORK/apt/sources/system.list"
          -o "Dir::Etc::SourceParts=$WORK/apt/sources"
          -o "Dir::State::Lists=$WORK/apt/lists")
apt-get "${APT_OPTS[@]}" update -qq

QT_VERSION="$(dpkg-query -W -f='${source:Version}' qt6-base-dev)"
cd "$WORK"
apt-get "${APT_OPTS[@]}" source -qq "qt6-base=$QT_VERSION" || apt-get "${APT_OPTS[@]}" source -qq qt6-base
SRC="$(find "$WORK" -maxdepth 1 -type d -name 'qt6-base-*' | head -n1)"
# Without Direct2D, 6.4.2 leaves the DirectWrite font database out of QtGui, but the windows
# platform plugin still refers to it (only for its opt-in "fontengine=directwrite"): keep the
# plugin to the same condition. The default GDI font database stays.
sed -i 's/^#if QT_CONFIG(directwrite3)$/#if QT_CONFIG(directwrite3) \&\& QT_CONFIG(direct2d)/' \
  "$SRC/src/plugins/platforms/windows/qwindowsintegration.cpp"
grep -q 'directwrite3) && QT_CONFIG(direct2d)' "$SRC/src/plugins/platforms/windows/qwindowsintegration.cpp"

# Bundled third-party libraries, no ICU/OpenSSL/D-Bus/SQL. The tarball lacks wintab.h, so no tablet
# events; the windows platform plugin of 6.4.2 needs OpenGL, kept in its dynamic form.
cmake -S "$SRC" -B "$WORK/build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$QT_WIN_DIR" \
  -DQT_HOST_PATH=/usr \
  -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/cmake" \
  -DQT_BUILD_TESTS=OFF -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_BENCHMARKS=OFF \
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF \
  -DFEATURE_system_jpeg=OFF -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF \
  -DFEATURE_icu=OFF -DFEATURE_openssl=OFF -DFEATURE_dbus=OFF -DFEATURE_sql=OFF \
  -DFEATURE_tabletevent=OFF -DINPUT_opengl=dynamic \
  -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_printsupport=OFF \
  -DFEATURE_vulkan=OFF -DFEATURE_direct2d=OFF

nice -n 19 cmake --build "$WORK/build" -j "$(nproc)"
cmake --install "$WORK/build" --strip
echo "$RECIPE_VERSION" > "$STAMP"
rm -rf "$WORK"
echo "Qt for Windows: built into $QT_WIN_DIR"
