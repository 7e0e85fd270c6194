#!/usr/bin/env bash
# Runs a command (a test executable and its arguments) on a virtual X display of its own, so that
# a test can open real windows on a machine without a desktop. The X server picks a free display
# number itself (-displayfd) and tells it back, so parallel runs (ctest -j) never race for one.
# It never resets (-noreset): a test that closes one program and starts the next would otherwise
# find the server regenerating, with no display to connect to, when the last client has left.
set -euo pipefail
if [ $# -eq 0 ]; then
  echo "usage: $0 command [arguments...]" >&2
  exit 2
fi
export QT_QPA_PLATFORM=xcb
work=$(mktemp -d /tmp/xvfb_test_XXXXXX)
xvfb_pid=
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap "exit 143" TERM INT HUP
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
number=
read -r -t 30 number <"$work/display" || true
if [ -z "$number" ]; then
  echo "Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$number"
status=0
"$@" || status=$?
exit "$status"
