#!/usr/bin/env bash
# Runs a command (a test executable and its arguments) on a virtual X display of its own, so that
# a test can open real windows on a machine without a desktop. Each run picks a free display.
set -euo pipefail
if [ $# -eq 0 ]; then
  echo "usage: $0 command [arguments...]" >&2
  exit 2
fi
export QT_QPA_PLATFORM=xcb
# Parallel runs (ctest -j) each start their search for a free display at a different number, so
# that two of them do not race for the same one.
first_display=$((100 + $$ % 5000))
exec xvfb-run -a -n "$first_display" -s "-screen 0 1280x1024x24" "$@"
