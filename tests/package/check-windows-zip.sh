#!/usr/bin/env bash
# usage: check-windows-zip.sh TOOLCHAIN WORK EXPECTED EXE [ARG...]
# Bundles EXE as tools/package --windows does, zips and unpacks the folder in WORK, and runs
# the unpacked program with ARGs under Wine with nothing on WINEPATH: every DLL it needs must
# be in the folder. Its output must match the extended regular expression EXPECTED.
set -euo pipefail
toolchain=$1 work=$2 expected=$3 exe=$4
shift 4
top=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=tools/lib/windows-bundle.sh
source "$top/tools/lib/windows-bundle.sh"

rm -rf "$work"
mkdir -p "$work"
windows_bundle "$toolchain" "$work/bundle" "$exe"
(cd "$work" && zip -qr bundle.zip bundle && mkdir unpacked && cd unpacked && unzip -q ../bundle.zip)
for file in platforms/qwindows.dll libstdc++-6.dll libwinpthread-1.dll; do
  [[ -f $work/unpacked/bundle/$file ]] || { echo "the zip has no $file" >&2; exit 1; }
done

wine64=/usr/lib/wine/wine64
[[ -x $wine64 ]] || wine64=$(command -v wine64)
status=0
output=$(cd "$work/unpacked/bundle" && env -u WINEPATH WINEDEBUG=-all "$wine64" \
  "./$(basename "$exe")" "$@" </dev/null 2>&1 | tr -d '\r') || status=$?
if [[ $status -ne 0 ]] || ! grep -Eq -- "$expected" <<<"$output"; then
  echo "$(basename "$exe") $* from the unpacked zip (exit $status):" >&2
  echo "$output" >&2
  exit 1
fi
echo "$(basename "$exe") $* ran from the unpacked zip alone"
