#!/usr/bin/env bash
# Installs what is missing, then configures and builds into build/: everything, or only the
# targets named on the command line (bash scripts/build.sh PostDelta unlha32 lzhtool).
# build/ is configured once; after that the build itself configures again when a build file
# (a CMakeLists.txt, a .cmake file) has changed.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/configure.sh
bash scripts/install-deps.sh
configure_once build >/dev/null
if [ $# -gt 0 ]; then
  targets=()
  for t in "$@"; do targets+=(--target "$t"); done
  cmake --build build -j"$(nproc)" "${targets[@]}"
else
  cmake --build build -j"$(nproc)"
fi
