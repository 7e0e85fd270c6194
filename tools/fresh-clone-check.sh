#!/usr/bin/env bash
# Shows what a new user meets: clones the committed HEAD of this repository into a new temporary
# folder with no shared fixtures beside it or in any folder above it, and runs there, each in a
# clone of its own:
#   test   bash scripts/test.sh: it must pass, and its last lines must count the tests skipped
#          for want of the shared fixtures
#   demo   bash scripts/run-postdelta.sh, every line it prints stamped with the seconds since it
#          started; PostDelta's first download (in the sample server's log, which the script
#          keeps in build/run-postdelta.log) comes when the window is there (it is clicked as
#          soon as it appears), so its time is the time to the window
# usage: bash tools/fresh-clone-check.sh [test|demo]...   (both, demo first, when none is named)
# The clones are removed afterwards unless KEEP=1. Each run's whole output is kept in
# <temporary folder>/<what>.log while it runs and quoted in part at the end.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
head=$(git -C "$src" rev-parse HEAD)
[ $# -gt 0 ] || set -- demo test
for what in "$@"; do
  case $what in test | demo) ;; *) echo "usage: $0 [test|demo]..." >&2; exit 2 ;; esac
done

top=$(mktemp -d "${TMPDIR:-/tmp}/fresh-clone.XXXXXX")
[ "${KEEP:-0}" = 1 ] || trap 'rm -rf "$top"' EXIT
dir=$top
while :; do
  if [ -e "$dir/shared/fixtures" ]; then
    echo "fresh-clone-check: $dir/shared/fixtures exists above $top; set TMPDIR to a folder without one" >&2
    exit 1
  fi
  [ "$dir" != / ] || break
  dir=$(dirname "$dir")
done

# Tenths of a second since `start` (microseconds, from now_us), as "12.3".
now_us() { echo "${EPOCHREALTIME/[.,]/}"; }
since() { local t=$((($(now_us) - start) / 100000)); echo "$((t / 10)).$((t % 10))"; }
# stamp: each input line with the seconds since `start`.
stamp() {
  local line
  while IFS= read -r line; do printf '[%6s s] %s\n' "$(since)" "$line"; done
}

status=0
for what in "$@"; do
  clone=$top/$what/postdelta
  git clone --quiet --no-hardlinks "$src" "$clone"
  git -C "$clone" checkout --quiet --detach "$head"
  echo "fresh-clone-check: $what in $clone (commit ${head:0:12}, no shared fixtures above it)"
  log=$top/$what.log
  start=$(now_us)
  rc=0
  case $what in
  test)
    (cd "$clone" && bash scripts/test.sh) >"$log" 2>&1 || rc=$?
    tail -n 8 "$log"
    if [ "$rc" -ne 0 ]; then
      echo "fresh-clone-check: test: scripts/test.sh failed (exit $rc)"
      status=1
    elif ! tail -n 5 "$log" | grep -q 'skipped: needs the shared fixtures folder'; then
      echo "fresh-clone-check: test: the last lines do not say which tests need the shared fixtures"
      status=1
    fi
    ;;
  demo)
    # DISPLAY is dropped so that the demonstration runs under Xvfb and ends by itself.
    (cd "$clone" && env -u DISPLAY -u WAYLAND_DISPLAY bash scripts/run-postdelta.sh) 2>&1 | stamp | tee "$log" || rc=$?
    if [ "$rc" -ne 0 ]; then
      echo "fresh-clone-check: demo: scripts/run-postdelta.sh failed (exit $rc)"
      status=1
    elif ! grep -q 'GET /zipcode/dl/kogaki/' "$clone/build/run-postdelta.log"; then
      echo "fresh-clone-check: demo: PostDelta never downloaded from the sample server"
      status=1
    fi
    ;;
  esac
  echo "fresh-clone-check: $what took $(since) s"
done
exit "$status"
