#!/usr/bin/env bash
# build-package.sh BUILD_DIR OUT_DIR: the Debian package of an already built tree, in OUT_DIR.
set -euo pipefail
build=$1 out=$2
rm -rf "$out"
mkdir -p "$out"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out"
