# shellcheck shell=bash
# A Wine session of its own for running the Windows build, sourced by tools/test and
# tools/package:
#   wine_session_start CACHE   a copy of CACHE's booted prefix, on a private Xvfb, with a
#                              persistent, warmed-up wineserver and one desktop kept for all
#                              its programs; COM7 of the prefix is mapped
#                              to the path in MONITOR_WINE_COM7, where a test may put a
#                              pseudo-terminal (a socat link, say), and listed in the device map
#   wine_session_stop          ends it and removes the copy (also on exit)
# Exports WINEPREFIX, DISPLAY and MONITOR_WINE_COM7; runs Windows programs with
# CACHE/wine-run.

wine_session_start() {
  local cache=$1 n
  WINE_SESSION_DIR=$(mktemp -d "${TMPDIR:-/tmp}/monitor-wine.XXXXXX")
  trap wine_session_stop EXIT
  # Copying a booted prefix takes a fraction of a second; booting one takes ten.
  cp -a "$cache/wine-prefix" "$WINE_SESSION_DIR/prefix"
  export WINEPREFIX=$WINE_SESSION_DIR/prefix WINEDEBUG=-all,err+module,err+process
  WINE_SESSION_WINESERVER=/usr/lib/wine/wineserver
  [[ -x $WINE_SESSION_WINESERVER ]] || WINE_SESSION_WINESERVER=$(command -v wineserver)

  # Xvfb before any Wine program: a prefix first used without a display keeps a 1024x768
  # screen. -noreset: Wine's clients come and go, the screen must stay. The server takes the
  # first free display number itself (-displayfd), so two sessions started at once never
  # share one.
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset \
    3>"$WINE_SESSION_DIR/display" >"$WINE_SESSION_DIR/xvfb.log" 2>&1 &
  WINE_SESSION_XVFB=$!
  for _ in $(seq 200); do
    [[ -s $WINE_SESSION_DIR/display ]] && break
    kill -0 "$WINE_SESSION_XVFB" 2>/dev/null ||
      { echo "wine session: Xvfb did not start: $(cat "$WINE_SESSION_DIR/xvfb.log")" >&2; return 1; }
    sleep 0.05
  done
  n=$(head -n1 "$WINE_SESSION_DIR/display")
  [[ -n $n ]] || { echo "wine session: Xvfb told no display number within 10 s" >&2; return 1; }
  export DISPLAY=:$n

  # The port mapping is read when the wineserver starts: written first, with a server of its
  # own that then ends.
  export MONITOR_WINE_COM7=$WINE_SESSION_DIR/com7
  "$cache/wine-run" reg add 'HKLM\Software\Wine\Ports' /v COM7 /d "$MONITOR_WINE_COM7" /f \
    </dev/null >/dev/null 2>&1
  "$WINE_SESSION_WINESERVER" -w </dev/null >/dev/null 2>&1
  # A persistent server, warmed up by one program with all three streams redirected: else
  # the first test waits on Wine's background processes, which hold the test runner's pipes.
  # Its streams go to a log: the server takes a pseudo-terminal it opens for a COM port as its
  # terminal, and dumps its state on the hang-up when the terminal goes away.
  "$WINE_SESSION_WINESERVER" -p </dev/null >>"$WINE_SESSION_DIR/wineserver.log" 2>&1
  "$cache/wine-run" cmd /c exit </dev/null >/dev/null 2>&1
  # Wine's desktop process ends a second after the last program on the desktop has gone, and
  # the next program starts a new one, which inherits that program's streams and comes up while
  # the test waits for its tray. One program kept on the desktop, a command prompt reading from
  # a pipe that never ends, keeps one desktop from the first test to the last.
  mkfifo "$WINE_SESSION_DIR/hold"
  sleep infinity >"$WINE_SESSION_DIR/hold" &
  WINE_SESSION_HOLD=$!
  "$cache/wine-run" cmd <"$WINE_SESSION_DIR/hold" >/dev/null 2>&1 &
}

wine_session_stop() {
  if [[ -n ${WINEPREFIX:-} && -d ${WINEPREFIX:-} ]]; then
    "$WINE_SESSION_WINESERVER" -k 2>/dev/null || true
  fi
  if [[ -n ${WINE_SESSION_HOLD:-} ]]; then
    kill "$WINE_SESSION_HOLD" 2>/dev/null || true
    wait "$WINE_SESSION_HOLD" 2>/dev/null || true
  fi
  if [[ -n ${WINE_SESSION_XVFB:-} ]]; then
    kill "$WINE_SESSION_XVFB" 2>/dev/null || true
    wait "$WINE_SESSION_XVFB" 2>/dev/null || true
  fi
  if [[ -n ${WINE_SESSION_DIR:-} ]]; then rm -rf "$WINE_SESSION_DIR"; fi
  WINE_SESSION_XVFB='' WINE_SESSION_HOLD='' WINE_SESSION_DIR=''
}
