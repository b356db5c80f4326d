#!/usr/bin/env bash
# Prints the folder that holds (or will hold) Qt for Windows: ZAZ_QT_WINDOWS_DIR when given, else a
# cache folder outside the work tree, kept between clones and CI runs.
set -euo pipefail
if [ -n "${ZAZ_QT_WINDOWS_DIR:-}" ]; then
  echo "$ZAZ_QT_WINDOWS_DIR"
elif [ "$(id -u)" -eq 0 ]; then
  echo "/var/cache/zazirod/qt-6.4.2-mingw-w64"
else
  echo "${XDG_CACHE_HOME:-$HOME/.cache}/zazirod/qt-6.4.2-mingw-w64"
fi
