#!/usr/bin/env bash
# demo_on_display.sh DEMO: tools/demo --display on an X server started without -noreset,
# which drops the root window's picture whenever its last client goes. The colours printed
# must still be those of the test picture.
set -euo pipefail
demo=$1
work=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.05; done
[[ -s $work/display ]] || { echo "FAIL: Xvfb did not start" >&2; exit 1; }
"$demo" --display ":$(head -n1 "$work/display")" --seconds 3
