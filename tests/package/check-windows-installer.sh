#!/usr/bin/env bash
# usage: check-windows-installer.sh TOOLCHAIN WORK EXE
# Makes the installer of tools/package --windows from a bundle of EXE (standing in for
# monitor.exe when it has another name), installs it silently under Wine, once as it comes
# and once with the start at login, and uninstalls it: the files, the Start-menu entry and
# the login entry must come and go as the installer says.
set -euo pipefail
toolchain=$1 work=$2 exe=$3
top=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=tools/lib/windows-bundle.sh
source "$top/tools/lib/windows-bundle.sh"

rm -rf "$work"
mkdir -p "$work"
windows_bundle "$toolchain" "$work/bundle" "$exe"
[[ -f $work/bundle/monitor.exe ]] || mv "$work/bundle/$(basename "$exe")" "$work/bundle/monitor.exe"
# The contents are the point here, not the size.
MONITOR_NSIS_COMPRESSOR=zlib "$top/tools/lib/windows-installer" "$work/bundle" 0.0.0 "$work/setup.exe"

wine64=/usr/lib/wine/wine64
[[ -x $wine64 ]] || wine64=$(command -v wine64)
wine() { env -u WINEPATH WINEDEBUG=-all "$wine64" "$@" </dev/null 2>/dev/null | tr -d '\r'; }
installed="$WINEPREFIX/drive_c/Monitor"
menu=$(wine cmd /c echo %APPDATA%)
menu="$(wine winepath -u "$menu")/Microsoft/Windows/Start Menu/Programs/Monitor/Monitor.lnk"
login_entry() { wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' /v Monitor; }
fail() { echo "$*" >&2; exit 1; }

for run in plain autostart; do
  options=(/S '/D=C:\Monitor')
  [[ $run == autostart ]] && options=(/S /AUTOSTART '/D=C:\Monitor')
  wine "$work/setup.exe" "${options[@]}"
  # The uninstaller NSIS writes runs from a copy of its own: wait for the files.
  [[ -f $installed/monitor.exe && -f $installed/platforms/qwindows.dll ]] ||
    fail "$run: the installer put no monitor.exe and platform plugin into C:\\Monitor"
  [[ -f $menu ]] || fail "$run: no Start-menu entry at $menu"
  if [[ $run == autostart ]]; then
    login_entry | grep -q 'monitor.exe" --mode auto --screen auto --follow-session --reconnect' ||
      fail "autostart: no login entry: $(login_entry)"
  else
    ! login_entry | grep -q monitor.exe || fail "plain: a login entry nobody asked for"
  fi
  wine 'C:\Monitor\uninstall.exe' /S
  for _ in $(seq 100); do
    [[ -e $installed/monitor.exe ]] || break
    sleep 0.1
  done
  [[ ! -e $installed/monitor.exe && ! -e $menu ]] || fail "$run: the uninstaller left files behind"
  ! login_entry | grep -q monitor.exe || fail "$run: the uninstaller left the login entry"
done
echo "the installer installs, starts at login when asked, and uninstalls"
