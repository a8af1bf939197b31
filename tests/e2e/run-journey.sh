#!/usr/bin/env bash
# Runs the end-to-end journey: the real program under a virtual X display,
# with its own D-Bus session and accessibility bus, driven by journey.py.
#   run-journey.sh VANTIC_BINARY SHOTS_DIR [journey.py options...]
# Fails (never skips) when a piece of the set-up is missing or the
# accessibility bus does not come up.
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
APP="$1"
SHOTS="$2"
shift 2

fail() { echo "journey: $*" >&2; exit 1; }
for tool in xvfb-run dbus-run-session dbus-send import xdotool ffmpeg ffprobe; do
  command -v "$tool" >/dev/null || fail "'$tool' is missing (scripts/install-deps.sh --tests installs it)"
done
BUS_LAUNCHER=/usr/libexec/at-spi-bus-launcher
[[ -x "$BUS_LAUNCHER" ]] || fail "$BUS_LAUNCHER is missing (package at-spi2-core)"
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || fail "/usr/bin/python3 cannot import pyatspi (package python3-pyatspi)"
[[ -x "$APP" ]] || fail "no program at $APP"

WORK="$(mktemp -d /tmp/vantic-journey.XXXXXX)"
[[ -n "${JOURNEY_KEEP:-}" ]] || trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/run" && chmod 700 "$WORK/run"

# Inside the session: wait until the display and then the accessibility
# bus answer (on a busy machine the X server may take a while), then hand
# over to the journey (which starts the program itself).
export JOURNEY_APP="$APP" JOURNEY_WORK="$WORK" JOURNEY_SHOTS="$SHOTS" JOURNEY_HERE="$HERE" BUS_LAUNCHER
xvfb-run -a -e "$WORK/xvfb.log" -s "-screen 0 ${JOURNEY_SCREEN:-1400x1000x24}" dbus-run-session -- bash -c '
  for _ in $(seq 100); do
    xdotool getdisplaygeometry >/dev/null 2>&1 && break
    sleep 0.2
  done
  if ! xdotool getdisplaygeometry >/dev/null 2>&1; then
    echo "journey: the X display $DISPLAY does not answer:" >&2
    cat "$JOURNEY_WORK/xvfb.log" >&2
    exit 1
  fi
  "$BUS_LAUNCHER" --launch-immediately >"$JOURNEY_WORK/bus.log" 2>&1 &
  for _ in $(seq 50); do
    if dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1; then
      exec /usr/bin/python3 "$JOURNEY_HERE/journey.py" "$@"
    fi
    sleep 0.2
  done
  echo "journey: the accessibility bus did not start:" >&2
  cat "$JOURNEY_WORK/bus.log" >&2
  exit 1
' journey "$@"
