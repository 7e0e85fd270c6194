#!/usr/bin/env bash
# The text driver on the whole postal register as one table: KEN_ALL.CSV (code page 932) under
# a 15-column section, against an iconv pass over the same file, all in this one run.
#
#   tools/bench/text_driver.sh [BUILD_DIR] [RUNS]
#
# Prints, with the targets beside them:
#   - Open + RecordCount (best of RUNS, in the process) against `iconv -f CP932 -t UTF-16LE`
#     over the file (best of RUNS whole processes, output to /dev/null): target at most 2;
#   - the same Open as a whole process of its own (start, connect, one Open) against iconv;
#   - the rise in the process's peak memory that the first Open causes, against the file's
#     size: target at most 4.
# BUILD_DIR defaults to ./build (it must hold bin/text_driver_bench); RUNS defaults to 5.
# KEN_ALL_ZIP may name the zip file; by default fixtures/postal/ken_all.zip of the shared folder
# beside the repository (or in the nearest folder above it). Never part of the test run: it prints, it does not judge.
set -euo pipefail

# shellcheck source=tools/bench/common.sh
source "$(dirname "$0")/common.sh" "$@"
runs=${2:-5}
bench=$build/bin/text_driver_bench
need "$bench" iconv unzip python3
ken_all_zip

work_folder text-driver-bench
unzip -q -o "$zip" KEN_ALL.CSV -d "$work"
csv=$work/KEN_ALL.CSV
size=$(stat -c %s "$csv")
register_schema "$work/schema.ini" KEN_ALL.CSV=932

iconv -f CP932 -t UTF-16LE "$csv" >/dev/null || { echo "iconv cannot convert $csv" >&2; exit 1; }
t_iconv=$(best_of iconv -f CP932 -t UTF-16LE "$csv")
out=$("$bench" "$work" KEN_ALL#CSV "$runs")
rows=$(awk '$1 == "rows" { print $2 }' <<<"$out")
t_open=$(awk '$1 == "best_ms" { print $2 }' <<<"$out")
rise=$(awk '$1 == "peak_rise_bytes" { print $2 }' <<<"$out")
t_process=$(best_of "$bench" "$work" KEN_ALL#CSV 1)
lines=$(wc -l <"$csv")

echo "KEN_ALL.CSV: $size bytes, $lines lines; $rows rows; best of $runs runs; $(nproc) cores"
printf '%-38s %10s ms   iconv %10s ms   ratio %s (target 2: %s)\n' "Open + RecordCount, in the process" \
    "$t_open" "$t_iconv" "$(ratio "$t_open" "$t_iconv")" "$(verdict "$(ratio "$t_open" "$t_iconv")" 2)"
printf '%-38s %10s ms   iconv %10s ms   ratio %s\n' "whole process (start, connect, Open)" \
    "$t_process" "$t_iconv" "$(ratio "$t_process" "$t_iconv")"
printf '%-38s %10s MB   file  %10s MB   ratio %s (target 4: %s)\n' "peak memory rise of the first Open" \
    "$(awk -v b="$rise" 'BEGIN { printf "%.1f", b / 1e6 }')" "$(awk -v b="$size" 'BEGIN { printf "%.1f", b / 1e6 }')" \
    "$(ratio "$rise" "$size")" "$(verdict "$(ratio "$rise" "$size")" 4)"
[[ $rows == "$lines" ]] || echo "rows ($rows) and lines ($lines) differ" >&2
