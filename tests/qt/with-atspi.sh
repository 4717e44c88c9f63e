#!/bin/sh
# Runs a command where a screen reader would meet it: on a virtual X
# display, in a D-Bus session whose accessibility bus is up before the
# program starts, with Qt's AT-SPI bridge on.   with-atspi.sh COMMAND...
set -eu
if [ -z "${KORVEX_ATSPI_SESSION:-}" ]; then
  export KORVEX_ATSPI_SESSION=1
  # A virtual display that never came up (another one took its number
  # meanwhile) is the machine's, not the program's: start another.
  for attempt in 1 2 3; do
    status=0
    xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" dbus-run-session -- "$0" "$@" || status=$?
    [ "$status" -ne 75 ] && exit "$status"
    echo "with-atspi.sh: the virtual display did not come up (attempt $attempt)" >&2
  done
  exit 1
fi
# The display's socket, before anything connects to it.
display=${DISPLAY#*:}
display=${display%%.*}
tries=0
while [ ! -S "/tmp/.X11-unix/X$display" ]; do
  tries=$((tries + 1))
  [ "$tries" -gt 50 ] && exit 75
  sleep 0.1
done
# Qt asks for the bus once, at start; it must answer then.
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
  >/dev/null
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
exec "$@"
