#!/usr/bin/env bash
# usage: check-windows-installer.sh TOOLCHAIN WORK EXE
# Makes the installer of tools/package --windows from a bundle of EXE (standing in for
# monitor.exe when it has another name) and runs it silently under Wine as one user would:
# into a folder of that user's own that holds the user's files, again over that install with
# the start at login, once more without asking for it, then the uninstaller; and once into
# the default folder. The files, the Start-menu entry, the uninstall entry and the login
# entry must come and go as the installer says, all in the user's part of the registry, and
# the user's files and Monitor's remembered settings must stay.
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
unix_path() { wine winepath -u "$(wine cmd /c echo "$1")"; }
fail() { echo "$*" >&2; exit 1; }
menu="$(unix_path %APPDATA%)/Microsoft/Windows/Start Menu/Programs/Monitor/Monitor.lnk"
local_data=$(unix_path %LOCALAPPDATA%)
uninstall_key='Software\Microsoft\Windows\CurrentVersion\Uninstall\Monitor'
login_entry() { wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' /v Monitor || true; }
uninstall_entry() { wine reg query "$1\\$uninstall_key" || true; }
# The uninstaller NSIS writes runs from a copy of its own: wait for it to finish, when it
# removes its uninstall entry.
uninstall() {
  wine "$1/uninstall.exe" /S
  for _ in $(seq 100); do
    uninstall_entry HKCU | grep -q DisplayName || return 0
    sleep 0.1
  done
  fail "the uninstaller did not end"
}
# A Start-menu entry's arguments are UTF-16 in the .lnk file.
menu_arguments() { strings -el "$menu" | grep -o -e '--screen.*' || true; }

# A folder of the user's own, with a file at its top and one beside the platform plugin, and
# the settings Monitor remembered.
tools="$WINEPREFIX/drive_c/Tools"
mkdir -p "$tools/platforms" "$local_data/monitor"
echo mine >"$tools/notes.txt"
echo mine >"$tools/platforms/notes.txt"
echo "[light]" >"$local_data/monitor/monitor.conf"
login='monitor.exe" --mode auto --screen auto --follow-session --reconnect --off-on-exit --remember'

for run in plain autostart kept; do
  options=(/S '/D=C:\Tools')
  [[ $run == autostart ]] && options=(/S /AUTOSTART '/D=C:\Tools')
  wine "$work/setup.exe" "${options[@]}"
  for file in monitor.exe platforms/qwindows.dll LICENSE.txt THIRD-PARTY-NOTICES.txt uninstall.exe; do
    [[ -f $tools/$file ]] || fail "$run: the installer put no $file into C:\\Tools"
  done
  [[ -f $menu ]] || fail "$run: no Start-menu entry at $menu"
  [[ $(menu_arguments) == '--screen auto --reconnect --off-on-exit --remember' ]] ||
    fail "$run: the Start-menu entry passes '$(menu_arguments)'"
  entry=$(uninstall_entry HKCU)
  for value in 'InstallLocation +REG_SZ +C:\\Tools$' 'DisplayIcon +REG_SZ +"C:\\Tools\\monitor.exe",0$' \
    'UninstallString +REG_SZ +"C:\\Tools\\uninstall.exe"$'; do
    grep -Eq "$value" <<<"$entry" || fail "$run: the uninstall entry has no $value: $entry"
  done
  ! uninstall_entry HKLM | grep -q DisplayName || fail "$run: an uninstall entry for the whole machine"
  # Asked for once, the start at login stays through the next install over it.
  if [[ $run == plain ]]; then
    ! login_entry | grep -q monitor.exe || fail "plain: a login entry nobody asked for"
  else
    login_entry | grep -qF "$login" || fail "$run: no login entry: $(login_entry)"
  fi
done
uninstall "$tools"
for file in monitor.exe platforms/qwindows.dll LICENSE.txt licenses uninstall.exe; do
  [[ ! -e $tools/$file ]] || fail "the uninstaller left $file behind"
done
[[ ! -e $menu ]] || fail "the uninstaller left the Start-menu entry"
! login_entry | grep -q monitor.exe || fail "the uninstaller left the login entry"
! uninstall_entry HKCU | grep -q DisplayName || fail "the uninstaller left its uninstall entry"
for file in "$tools/notes.txt" "$tools/platforms/notes.txt" "$local_data/monitor/monitor.conf"; do
  [[ -f $file ]] || fail "the uninstaller removed $file, which it had not installed"
done

# The default: the user's own programs folder, no administrator needed, gone whole after.
wine "$work/setup.exe" /S
[[ -f $local_data/Programs/Monitor/monitor.exe ]] ||
  fail "default: no monitor.exe in %LOCALAPPDATA%\\Programs\\Monitor"
uninstall "$local_data/Programs/Monitor"
[[ ! -e $local_data/Programs/Monitor ]] || fail "default: the uninstaller left its folder"
echo "the installer installs for the user alone, over itself, starts at login when asked," \
  "and uninstalls what it installed and nothing else"
