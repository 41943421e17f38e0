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
fail() { echo "$*" >&2; exit 1; }
for file in platforms/qwindows.dll libstdc++-6.dll libwinpthread-1.dll LICENSE.txt \
  THIRD-PARTY-NOTICES.txt licenses/LGPL-3.0.txt licenses/GPL-3.0.txt \
  licenses/qt6-base.copyright.txt licenses/gcc-mingw-w64.copyright.txt licenses/mingw-w64.copyright.txt; do
  [[ -f $work/unpacked/bundle/$file ]] || fail "the zip has no $file"
done
# The notice names each piece with its licence and where Qt's source is.
notices=$(cat "$work/unpacked/bundle/THIRD-PARTY-NOTICES.txt")
for want in 'Qt 6.4.2' 'LGPL-3.0' 'qt6-base 6.4.2' 'replace' \
  'libstdc\+\+-6.dll' 'libgcc_s_seh-1.dll' 'GCC Runtime Library Exception' 'libwinpthread-1.dll' 'Expat'; do
  grep -Eq "$want" <<<"$notices" || fail "THIRD-PARTY-NOTICES.txt has no '$want'"
done
grep -q 'MIT License' "$work/unpacked/bundle/LICENSE.txt" || fail "LICENSE.txt is not Monitor's licence"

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

if [[ $(basename "$exe") == monitor.exe ]]; then
  # Its resources: the icon, the version of --version, and the manifest.
  program=$work/unpacked/bundle/monitor.exe
  resources=$(wrestool -l "$program")
  grep -q 'type=group_icon' <<<"$resources" || fail "monitor.exe has no icon: $resources"
  version=$(sed -n 's/^monitor \([0-9.]*\)$/\1/p' <<<"$output")
  strings -el <(wrestool -x --raw --type=16 "$program") | grep -qx "$version" ||
    fail "monitor.exe's version information has no $version"
  manifest=$(wrestool -x --raw --type=24 "$program")
  for want in '>PerMonitorV2<' '>UTF-8</activeCodePage>' 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' \
    'supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"'; do
    grep -qF "$want" <<<"$manifest" || fail "monitor.exe's manifest has no $want"
  done
  # A port name beyond the system's code page reaches the program whole.
  status=0
  output=$(cd "$work/unpacked/bundle" && env -u WINEPATH WINEDEBUG=-all "$wine64" \
    ./monitor.exe --port '端口😀' --no-dialog </dev/null 2>&1 | tr -d '\r') || status=$?
  { [[ $status -eq 1 ]] && grep -q 'monitor: cannot open 端口😀: ' <<<"$output"; } ||
    fail "monitor.exe --port 端口😀 (exit $status): $output"
fi
echo "$(basename "$exe") $* ran from the unpacked zip alone"
