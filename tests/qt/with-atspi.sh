#!/bin/sh
# Runs a command where a screen reader would meet it: on a virtual X
# display, in a D-Bus session whose accessibility bus is up before the
# program starts, with Qt's AT-SPI bridge on.   with-atspi.sh COMMAND...
set -eu
if [ -z "${KORVEX_ATSPI_SESSION:-}" ]; then
  export KORVEX_ATSPI_SESSION=1
  # The X server picks a free display itself and names it once it takes
  # connections (-displayfd): tests side by side never race for a number,
  # as xvfb-run -a's guesses do.
  work=$(mktemp -d)
  mkfifo "$work/display"
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 -dpi 96 3>"$work/display" \
    >"$work/xvfb.log" 2>&1 &
  server=$!
  display=$(head -n 1 "$work/display" || true)
  status=0
  if [ -n "$display" ]; then
    DISPLAY=":$display" dbus-run-session -- "$0" "$@" || status=$?
  else
    echo "with-atspi.sh: the virtual X server did not start:" >&2
    cat "$work/xvfb.log" >&2
    status=1
  fi
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  rm -rf "$work"
  exit "$status"
fi
# Qt asks for the bus once, at start; it must answer then.
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
  >/dev/null
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
exec "$@"
