#!/bin/sh
# Runs a command where a screen reader would meet it: on a virtual X
# display, in a D-Bus session whose accessibility bus is up before the
# program starts, with Qt's AT-SPI bridge on.   with-atspi.sh COMMAND...
set -eu
if [ -z "${KORVEX_ATSPI_SESSION:-}" ]; then
  export KORVEX_ATSPI_SESSION=1
  exec xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" dbus-run-session -- "$0" "$@"
fi
# Qt asks for the bus once, at start; it must answer then.
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
  >/dev/null
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
exec "$@"
