#!/usr/bin/env bash
# Runs the PostDelta program itself from a folder of its own, beside the archiver library,
# against the bundled sample server on 127.0.0.1 with last month's sample archives; clicks the
# retrieval button with a pointer event of the X server, waits for the two change lists, keeps a
# screenshot, closes the window by the title bar's close request and checks what is left:
# both lists arrived with the bytes that were packed, the server was asked for both archives,
# exit code 0, the working files gone after closing.
# Arguments: the PostDelta program, UNLHA32.DLL, lzhtool, the folder for the screenshot.
set -euo pipefail
program=$1 library=$2 lzhtool=$3 artifacts=$4
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
dir=$(mktemp -d /tmp/postdelta_retrieval_XXXXXX)
server_pid= pid=
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    rm -rf "$dir"
}
trap cleanup EXIT

yymm=$(date -d "$(date +%Y-%m-15) -1 month" +%y%m)
python3 "$root/tools/postdelta-sample/make_sample.py" "$yymm" "$dir/csv" --lzh "$lzhtool" "$dir/www"
mkdir -p "$dir/app"
mkfifo "$dir/server.out"
python3 "$root/tools/sample_server.py" --port 0 --mount "/zipcode/dl/kogaki/lzh/=$dir/www" \
    >"$dir/server.out" 2>"$dir/server.log" &
server_pid=$!
exec 3<"$dir/server.out"
read -r first <&3
hostport=${first#listening on }

cp "$program" "$dir/app/PostDelta"
cp "$library" "$dir/app/UNLHA32.DLL"
POSTDELTA_DOWNLOAD_HOST=$hostport "$dir/app/PostDelta" &
pid=$!

# The retrieval button's middle: 8 + 130/2 across, 55 + 24/2 down.
python3 "$root/tools/x11_window.py" click Form1 73 67
fail=0
for _ in $(seq 200); do
    [ -f "$dir/app/ADD_$yymm.CSV" ] && [ -f "$dir/app/DEL_$yymm.CSV" ] && break
    sleep 0.05
done
sleep 0.5  # the buttons repaint once the handler has returned
mkdir -p "$artifacts"
import -window root "$artifacts/postdelta-program-retrieved.png" || echo "no screenshot taken"
for kind in ADD DEL; do
    cmp -s "$dir/csv/${kind}_$yymm.CSV" "$dir/app/${kind}_$yymm.CSV" ||
        { echo "${kind}_$yymm.CSV missing or not as packed"; fail=1; }
done
for kind in add del; do
    grep -q "\"GET /zipcode/dl/kogaki/lzh/${kind}_$yymm.lzh HTTP/1.1\" 200" "$dir/server.log" ||
        { echo "the server was not asked for ${kind}_$yymm.lzh"; fail=1; }
done

python3 "$root/tools/x11_window.py" close Form1 || { echo "could not close the window"; fail=1; }
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || { echo "exit code $status, expected 0"; fail=1; }
for f in "add_$yymm.lzh" "del_$yymm.lzh" "ADD_$yymm.CSV" "DEL_$yymm.CSV"; do
    [ ! -e "$dir/app/$f" ] || { echo "$f not deleted at closing"; fail=1; }
done
[ "$fail" -eq 0 ] && echo "PostDelta retrieved both lists from the sample server on a pointer click and closed cleanly"
exit "$fail"
