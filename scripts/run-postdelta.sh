#!/usr/bin/env bash
# Installs what is missing, builds what the demonstration runs (PostDelta, UNLHA32.DLL and the
# archiver tool lzhtool, not the tests), and runs PostDelta against the bundled sample server:
# our own sample change lists of last month, packed by our archiver as add_yymm.lzh and
# del_yymm.lzh and by Python's zipfile as add_yymm.zip and del_yymm.zip, served on 127.0.0.1 at
# the two download folders' paths (.../kogaki/lzh/ and .../kogaki/zip/). With --zip-only the
# server serves the ZIP folder only, as the postal service does today. PostDelta runs from its
# own folder (<build>/run/postdelta), where it writes schema.ini and its working files.
# Without a display it runs under Xvfb for a few seconds (with a runtime folder of its own), clicks
# 更新データ取得 and 追加データ表示, saves a screenshot in artifacts/ (postdelta-demo.png, with --zip-only
# postdelta-demo-zip-only.png) and clicks 閉じる. Each stage says what it does in one line; the install and build
# output and the sample server's log go to <build>/run-postdelta.log. BUILD_DIR chooses another
# build folder than build/; PREBUILT=1 runs what it holds without installing or building.
#
#   bash scripts/run-postdelta.sh [--zip-only]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
server_args=()
shot_name=postdelta-demo.png
case ${1:-} in
    "") ;;
    --zip-only) server_args=(--zip-only) shot_name=postdelta-demo-zip-only.png ;;
    *) echo "usage: $0 [--zip-only]" >&2; exit 2 ;;
esac
. scripts/demo-build.sh
build_dir=${BUILD_DIR:-build}
demo_build run-postdelta "$build_dir" "PostDelta, UNLHA32.DLL and lzhtool" PostDelta unlha32 lzhtool
bin=$(cd "$build_dir/bin" && pwd)
log=$(cd "$build_dir" && pwd)/run-postdelta.log

yymm=$(date -d "$(date +%Y-%m-15) -1 month" +%y%m)
demo_work

# Last month's sample lists, one archive each, in either form.
python3 tools/postdelta-sample/make_sample.py "$yymm" "$work/csv" --lzh "$bin/lzhtool" "$work/www" --zip "$work/zip"

# The sample server on a free loopback port.
start_sample_server run-postdelta "$log" "$work" --mount "/zipcode/dl/kogaki/lzh/=$work/www" \
    --mount "/zipcode/dl/kogaki/zip/=$work/zip" "${server_args[@]}"
if [ ${#server_args[@]} -eq 0 ]; then
    stage run-postdelta "serving add_${yymm}.lzh and del_${yymm}.lzh at http://$hostport/zipcode/dl/kogaki/lzh/"
else
    stage run-postdelta "the LZH folder answers 404, as the postal service's does today"
fi
stage run-postdelta "serving add_${yymm}.zip and del_${yymm}.zip at http://$hostport/zipcode/dl/kogaki/zip/"

app="$build_dir/run/postdelta"
mkdir -p "$app"
cp -f "$bin/PostDelta" "$bin/UNLHA32.DLL" "$app/"
export POSTDELTA_DOWNLOAD_HOST="$hostport"
# Downloads follow the proxy variables; the loopback server is reached directly.
keep_direct=${no_proxy:-${NO_PROXY:-}}
export no_proxy="127.0.0.1${keep_direct:+,$keep_direct}"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    stage run-postdelta "starting PostDelta from $app (close its window to end)"
    "$app/PostDelta"
else
    stage run-postdelta "starting PostDelta from $app under Xvfb (no display): 更新データ取得, 追加データ表示 and 閉じる clicked"
    mkdir -p artifacts
    shot="$root/artifacts/$shot_name"
    private_runtime_dir "$work/runtime"
    status=0
    on_own_display bash -c '
        "$1" & pid=$!
        python3 "$3" click Form1 73 67 || true
        sleep 3
        python3 "$3" click Form1 345 67 || true
        sleep 2
        import -window root "$2"
        python3 "$3" click Form1 638 67 || true
        for i in $(seq 50); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
        if kill -0 $pid 2>/dev/null; then kill $pid; wait $pid; exit 1; fi
        wait $pid' _ "$app/PostDelta" "$shot" "$root/tools/x11_window.py" 2>>"$log" || status=$?
    stage run-postdelta "after 閉じる, PostDelta's folder holds: $(ls "$app" | tr "\n" " ")"
    stage run-postdelta "screenshot: $shot"
    if [ "$status" -ne 0 ]; then
        stage run-postdelta "PostDelta did not end cleanly (status $status); the log is in $log" >&2
        exit 1
    fi
fi
stage run-postdelta "the sample server answered $(grep -c '"GET ' "$log" || true) requests (its log is in $log)"
