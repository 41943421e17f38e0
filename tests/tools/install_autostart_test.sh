#!/usr/bin/env bash
# install_autostart_test.sh SCRIPT MONITOR APP_ID: the autostart entry of tools/install-autostart
# is valid and starts the login line; one light per entry with --port, removed alone; it is
# refused for a program that is not there, and --remove says whether there was anything to
# remove.
set -euo pipefail
script=$1 monitor=$2 app_id=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config
entry=$XDG_CONFIG_HOME/autostart/monitor.desktop
fail() { echo "FAIL: $*" >&2; exit 1; }
login='--mode auto --screen auto --follow-session --reconnect --off-on-exit --remember'

# Found on PATH, it is named as it is found there at login.
out=$(PATH=$(dirname "$monitor"):$PATH "$script")
[[ $out == "wrote $entry" ]] || fail "first run said '$out'"
report=$(desktop-file-validate "$entry" 2>&1) || fail "invalid entry: $report"
[[ -z $report ]] || fail "desktop-file-validate: $report"
grep -qx "Exec=monitor $login" "$entry" || fail "Exec line: $(grep ^Exec "$entry")"
grep -qx "Icon=$app_id" "$entry" || fail "Icon line: $(grep ^Icon "$entry")"

out=$("$script" --remove)
[[ $out == "removed $entry" && ! -e $entry ]] || fail "--remove said '$out'"
out=$("$script" --remove)
[[ $out == "nothing to remove: there is no $entry" ]] || fail "second --remove said '$out'"

# A path given relative to here is written whole: the session starts it from elsewhere.
mkdir "$work/bin"
cp "$monitor" "$work/bin/monitor"
(cd "$work" && "$script" --program bin/monitor >/dev/null)
grep -qx "Exec=$work/bin/monitor $login" "$entry" || fail "relative path: $(grep ^Exec "$entry")"
rm "$entry"

# One entry per light, each named after its port as Monitor keys it, removed alone.
left=$XDG_CONFIG_HOME/autostart/monitor-_2fdev_2fttyUSB0.desktop
right=$XDG_CONFIG_HOME/autostart/monitor-_2fdev_2fttyUSB1.desktop
out=$(PATH=$(dirname "$monitor"):$PATH "$script" --port /dev/ttyUSB0 --output DP-1)
[[ $out == "wrote $left" ]] || fail "left light said '$out'"
out=$(PATH=$(dirname "$monitor"):$PATH "$script" --port ttyUSB1 --output "HDMI 1")
[[ $out == "wrote $right" ]] || fail "right light said '$out'"
for e in "$left" "$right"; do
  report=$(desktop-file-validate "$e" 2>&1) || fail "invalid entry $e: $report"
  [[ -z $report ]] || fail "desktop-file-validate $e: $report"
done
grep -qx "Exec=monitor --port /dev/ttyUSB0 --output DP-1 $login" "$left" ||
  fail "left Exec line: $(grep ^Exec "$left")"
grep -qx "Exec=monitor --port /dev/ttyUSB1 --output \"HDMI 1\" $login" "$right" ||
  fail "right Exec line: $(grep ^Exec "$right")"
out=$("$script" --remove --port /dev/ttyUSB1)
[[ $out == "removed $right" && ! -e $right && -e $left ]] || fail "--remove --port said '$out'"
[[ ! -e $entry ]] || fail "a light's entry wrote the common one"
rm "$left"

# A program that is not there: an error, and no entry.
for program in "$work/no-such-monitor" "$work/config" no-such-monitor-on-path; do
  status=0
  said=$("$script" --program "$program" 2>&1) || status=$?
  [[ $status -eq 1 ]] || fail "--program $program exited $status: $said"
  [[ $said == *"$program"* ]] || fail "--program $program said '$said'"
  [[ ! -e $entry ]] || fail "--program $program wrote an entry"
done
echo "install-autostart: entries written, refused and removed as expected"
