#!/usr/bin/env bash
# Runs a command on the current X display as on a user's desktop: a window manager (openbox)
# manages the windows, and a D-Bus session of its own carries the accessibility interface
# (AT-SPI, started on demand). Run it inside scripts/xvfb-run-test.sh.
set -euo pipefail
if [ "${DESKTOP_SESSION_DBUS:-}" != 1 ]; then
  export DESKTOP_SESSION_DBUS=1
  exec dbus-run-session -- bash "$0" "$@"
fi
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null || true; wait "$wm" 2>/dev/null || true' EXIT
# The window manager is there once it names its check window on the root.
for _ in $(seq 200); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || { echo "openbox did not start" >&2; exit 1; }
status=0
"$@" || status=$?
exit "$status"
