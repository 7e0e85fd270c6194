#!/usr/bin/env bash
# Starts a program twice from a folder of its own on the current X display, first without
# arguments and then with the given ones, and checks that the screen shows the same picture, pixel
# for pixel, both times: the programs read no command line, and Qt's own options do not reach Qt.
# On a difference both pictures are kept in the artefacts folder.
#   arguments_test.sh PROGRAM WINDOW-TITLE ARTIFACT-DIR ARGUMENT...
set -euo pipefail
program=$1 title=$2 artifacts=$3
shift 3
dir=$(mktemp -d /tmp/program_arguments_XXXXXX)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT
name=$(basename "$program")
cp "$program" "$dir/$name"

# The screen's picture as plain RGB pixels (a window dump's header and padding bytes may differ
# where the pixels do not).
screen() { xwd -root -silent | convert xwd:- rgb:-; }

# Starts the program with the arguments given, waits for its window and for the screen to settle
# (two pictures in a row alike), keeps the picture in the named file and ends the program.
shot() {
  local out=$1
  shift
  "$dir/$name" "$@" &
  pid=$!
  local i
  for i in $(seq 100); do
    xwd -name "$title" -silent >/dev/null 2>&1 && break
    kill -0 "$pid" 2>/dev/null || { echo "$name $* ended before its window came"; exit 1; }
    sleep 0.1
  done
  screen >"$out"
  for i in $(seq 50); do
    sleep 0.3
    screen >"$out.next"
    cmp -s "$out" "$out.next" && break
    mv "$out.next" "$out"
  done
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=
}

shot "$dir/plain.rgb"
shot "$dir/with-arguments.rgb" "$@"
if ! cmp -s "$dir/plain.rgb" "$dir/with-arguments.rgb"; then
  mkdir -p "$artifacts"
  size=$(xwd -root -silent | convert xwd:- -format '%wx%h' info:)
  convert -size "$size" -depth 8 "rgb:$dir/plain.rgb" "$artifacts/$name-without-arguments.png" || true
  convert -size "$size" -depth 8 "rgb:$dir/with-arguments.rgb" "$artifacts/$name-with-arguments.png" || true
  echo "$name started with '$*' looks different from $name started without arguments (see $artifacts)"
  exit 1
fi
echo "$name started with '$*' looks as without arguments"
