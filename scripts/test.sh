#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Window tests run offscreen;
# the real-window tests start their own Xvfb. Screenshots go to artifacts/.
# The last lines sum the run up: how many tests passed, failed and skipped, and why each skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/build.sh
mkdir -p artifacts
export QT_QPA_PLATFORM=offscreen
cd build
report=$PWD/Testing/junit.xml
rm -f "$report"
status=0
ctest --output-on-failure -j"$(nproc)" --timeout 600 --output-junit "$report" || status=$?
echo
python3 "$root/scripts/test-summary.py" "$report" || true
exit "$status"
