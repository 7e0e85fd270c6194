#!/usr/bin/env bash
# Installs what is missing, builds HttpGrab alone (not the tests) into build/, and runs it against
# the bundled sample site (tools/sample-site, served by tools/sample_server.py on a free port of
# 127.0.0.1) with HTTPGRAB_SITE_HOST pointing there. HttpGrab runs from its own folder
# (<build>/run/httpgrab), where its three downloads land. With a display it opens the window and
# the script ends when the window is closed. Without one it runs HttpGrab under Xvfb for a few
# seconds (with a runtime folder of its own), clicks Button1, Button2 and Button3, saves a
# screenshot as artifacts/httpgrab-demo.png and closes the window. BUILD_DIR chooses another build
# folder than build/; PREBUILT=1 runs what it holds without installing or building. Each stage
# says what it does in one line; the install and build output and the sample server's log go to
# <build>/run-httpgrab.log.
#
#   bash scripts/run-httpgrab.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
if [ $# -gt 0 ]; then
    echo "usage: $0 (BUILD_DIR=folder chooses the build folder, PREBUILT=1 builds nothing)" >&2
    exit 2
fi
. scripts/demo-build.sh
build_dir=${BUILD_DIR:-build}

demo_build run-httpgrab "$build_dir" HttpGrab HttpGrab
log=$(cd "$build_dir" && pwd)/run-httpgrab.log

demo_work

# The sample server on a free loopback port.
start_sample_server run-httpgrab "$log" "$work"
stage run-httpgrab "serving the sample site at http://$hostport/"

app="$build_dir/run/httpgrab"
mkdir -p "$app"
cp -f "$build_dir/bin/HttpGrab" "$app/"
export HTTPGRAB_SITE_HOST=$hostport

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    stage run-httpgrab "starting HttpGrab from $app (its downloads land there; close its window to end)"
    "$app/HttpGrab"
else
    stage run-httpgrab "starting HttpGrab from $app under Xvfb (no display): Button1, Button2 and Button3 clicked, then the window closed"
    rm -f "$app/Zelvion.zip" "$app/URLText.Txt" "$app/title02.gif"
    mkdir -p artifacts
    shot="$root/artifacts/httpgrab-demo.png"
    private_runtime_dir "$work/runtime"
    status=0
    on_own_display bash -c '
        "$1" & pid=$!
        for y in 19 46 73; do
            python3 "$3" click Form1 55 $y || true
            sleep 1
        done
        import -window root "$2"
        python3 "$3" close Form1 || true
        for i in $(seq 50); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
        if kill -0 $pid 2>/dev/null; then kill $pid; wait $pid; exit 1; fi
        wait $pid' _ "$app/HttpGrab" "$shot" "$root/tools/x11_window.py" 2>>"$log" || status=$?
    stage run-httpgrab "HttpGrab's folder holds: $(ls "$app" | tr "\n" " ")"
    stage run-httpgrab "screenshot: $shot"
    if [ "$status" -ne 0 ]; then
        stage run-httpgrab "HttpGrab did not end cleanly (status $status); the log is in $log" >&2
        exit 1
    fi
fi
stage run-httpgrab "the sample server answered $(grep -c '"GET ' "$log" || true) requests (its log is in $log)"
