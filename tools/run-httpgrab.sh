#!/usr/bin/env bash
# Runs HttpGrab against the bundled sample site: installs what is missing and builds HttpGrab
# alone (not the tests) into build/, starts tools/sample_server.py on a free port of 127.0.0.1,
# runs HttpGrab with HTTPGRAB_SITE_HOST pointing there, and stops the server when HttpGrab exits.
# The downloads land beside HttpGrab (in <build>/bin). BUILD_DIR chooses another build folder than
# build/. Each stage says what it does in one line; the install and build output goes to
# <build>/run-httpgrab.log.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/demo-build.sh
build_dir=${BUILD_DIR:-build}

demo_build run-httpgrab "$build_dir" HttpGrab HttpGrab

out=$(mktemp)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -f "$out"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

python3 tools/sample_server.py --port 0 >"$out" 2>/dev/null &
server_pid=$!
port=""
for _ in $(seq 100); do
  line=$(head -n 1 "$out" 2>/dev/null || true)
  if [[ "$line" =~ ^listening\ on\ 127\.0\.0\.1:([0-9]+)$ ]]; then port=${BASH_REMATCH[1]}; break; fi
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "run-httpgrab: the sample server did not start" >&2
  exit 1
fi
stage run-httpgrab "serving the sample site at http://127.0.0.1:$port/"
stage run-httpgrab "starting HttpGrab from $build_dir/bin (its downloads land there; close its window to end)"
HTTPGRAB_SITE_HOST=127.0.0.1:$port "$build_dir/bin/HttpGrab"
