#!/usr/bin/env bash
# Runs the PostDelta program itself from a folder of its own on the current X display, closes its
# window by the title bar's close request, and checks what start-up and closing leave behind:
# exit code 0, schema.ini written, the month's four working files gone, nothing else touched.
set -euo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d /tmp/postdelta_program_XXXXXX)
trap 'rm -rf "$dir"' EXIT
cp "$program" "$dir/PostDelta"

yymm=$(date -d "$(date +%Y-%m-15) -1 month" +%y%m)
for f in "add_$yymm.lzh" "del_$yymm.lzh" "ADD_$yymm.CSV" "DEL_$yymm.CSV" other.txt; do
  echo x >"$dir/$f"
done

"$dir/PostDelta" &
pid=$!
python3 "$here/../../tools/x11_window.py" close Form1 || { kill "$pid"; exit 1; }
status=0
wait "$pid" || status=$?

fail=0
[ "$status" -eq 0 ] || { echo "exit code $status, expected 0"; fail=1; }
[ -f "$dir/schema.ini" ] || { echo "schema.ini missing"; fail=1; }
[ "$(head -c 4 "$dir/schema.ini" | od -An -c | tr -s ' ')" = " [ ] \r \n" ] || { echo "schema.ini does not start with []CR LF"; fail=1; }
for f in "add_$yymm.lzh" "del_$yymm.lzh" "ADD_$yymm.CSV" "DEL_$yymm.CSV"; do
  [ ! -e "$dir/$f" ] || { echo "$f not deleted"; fail=1; }
done
[ -f "$dir/other.txt" ] || { echo "other.txt was touched"; fail=1; }
[ "$fail" -eq 0 ] && echo "PostDelta started, closed with exit code 0, working files deleted"
exit "$fail"
