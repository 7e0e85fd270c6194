#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Window tests run offscreen;
# the real-window tests start their own Xvfb. Screenshots go to artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
mkdir -p artifacts
export QT_QPA_PLATFORM=offscreen
cd build
ctest --output-on-failure -j"$(nproc)" --timeout 600
