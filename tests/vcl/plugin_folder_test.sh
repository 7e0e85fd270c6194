#!/usr/bin/env bash
# Starts each program given from a folder of its own that holds an image plugin in
# imageformats/, as a download could leave it there, and checks that the program never loads
# it: its mark file stays absent and no file of the folder's imageformats/ is mapped, once the
# program has loaded Qt's own image plugins (which its start-up does when it looks at its icon).
# usage: plugin_folder_test.sh QT_PLUGIN_FOLDER PLUGIN PROGRAM...
set -euo pipefail
system_plugins=$1
plugin=$2
shift 2
fail=0
for program in "$@"; do
  name=$(basename "$program")
  dir=$(mktemp -d /tmp/plugin_folder_XXXXXX)
  mkdir "$dir/imageformats"
  cp "$program" "$dir/$name"
  cp "$plugin" "$dir/imageformats/libqmarkfmt.so"
  export VCL_TEST_PLUGIN_MARK=$dir.mark
  "$dir/$name" >"$dir.log" 2>&1 &
  pid=$!
  seen=0
  for _ in $(seq 1 150); do
    if grep -q "$system_plugins/imageformats/" "/proc/$pid/maps" 2>/dev/null; then
      seen=1
      break
    fi
    sleep 0.1
  done
  sleep 0.5  # the whole search, which goes on past the first plugin
  mapped=$(grep -c "$dir/imageformats/" "/proc/$pid/maps" 2>/dev/null || true)
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if [ "$seen" -ne 1 ]; then
    echo "$name: Qt's own image plugins never loaded; log:"; cat "$dir.log"; fail=1
  elif [ -e "$VCL_TEST_PLUGIN_MARK" ] || [ "$mapped" != 0 ]; then
    echo "$name loaded the plugin in its own folder"; fail=1
  else
    echo "$name: Qt's own image plugins loaded, the one in its folder not"
  fi
  rm -rf "$dir" "$dir.mark" "$dir.log"
done
exit "$fail"
