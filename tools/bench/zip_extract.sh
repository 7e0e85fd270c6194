#!/usr/bin/env bash
# Extracts KEN_ALL.CSV from the postal service's own ken_all.zip through our ZIP extraction
# (zip_extract_bench: open, find the member, inflate into a temporary file, check, rename) and
# with `unzip -p` into a file of the same folder, in the same run. Both must give the same bytes
# before either is timed. Times are the best of RUNS runs of the whole process (wall clock).
#
#   tools/bench/zip_extract.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR defaults to ./build (it must hold bin/zip_extract_bench); RUNS defaults to 10.
# KEN_ALL_ZIP may name the zip file; by default it is fixtures/postal/ken_all.zip in the shared
# folder beside the repository. Target: ours at most 1.2 times unzip's time.
set -euo pipefail

# shellcheck source=tools/bench/common.sh
source "$(dirname "$0")/common.sh" "$@"
runs=${2:-10}
bench=$build/bin/zip_extract_bench
need "$bench" unzip cmp
ken_all_zip

work_folder zip-bench
mkdir "$work/ours" "$work/unzip"

ours() { "$bench" "$zip" KEN_ALL.CSV "$work/ours"; }
theirs() { unzip -p "$zip" KEN_ALL.CSV >"$work/unzip/KEN_ALL.CSV"; }

ours
theirs
cmp -s "$work/ours/KEN_ALL.CSV" "$work/unzip/KEN_ALL.CSV" || { echo "the two extractions differ" >&2; exit 1; }
size=$(stat -c %s "$work/ours/KEN_ALL.CSV")

t_ours=$(best_of ours)
t_unzip=$(best_of theirs)
r=$(ratio "$t_ours" "$t_unzip")
echo "KEN_ALL.CSV: $size bytes from $(stat -c %s "$zip") bytes; best of $runs runs; $(nproc) cores"
printf '%-10s %10s\n' "" "ms"
printf '%-10s %10s\n' ours "$t_ours" "unzip -p" "$t_unzip"
echo "ours / unzip -p: $r (target at most 1.2: $(verdict "$r" 1.2))"
