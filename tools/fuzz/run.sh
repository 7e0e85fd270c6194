#!/bin/sh
# Builds the LZH libFuzzer targets with clang and runs them, seeded with the test corpus.
#   tools/fuzz/run.sh [archive|decode] [seconds] [workers]
# Defaults: archive, 600 seconds, 2 workers. Work files stay in ${FUZZ_DIR:-/tmp/lzh-fuzz}:
# the binaries, the growing corpus (corpus-<target>/), the seeds, fuzz-<n>.log per worker and
# any crash-*/leak-*/timeout-* input found. Exit status 0 = the run ended without a finding.
set -eu
target=${1:-archive}
seconds=${2:-600}
workers=${3:-2}
root=$(cd "$(dirname "$0")/../.." && pwd)
fixtures=${SHARED_FIXTURES:-$root/../shared/fixtures}
work=${FUZZ_DIR:-/tmp/lzh-fuzz}
mkdir -p "$work/corpus-$target" "$work/seeds-$target"
src=$root/platform/unlha32/src
codec=${CODEC_SRC:-$src/codec}  # another copy of the codec sources may be fuzzed instead
flags="-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined"
case $target in
archive)
    clang++ $flags -I"$src" -I"$codec" "$codec"/*.cpp "$src"/*.cpp \
        "$root/tools/fuzz/archive_fuzz.cpp" -ldl -o "$work/archive_fuzz"
    # Every archive of the corpus is a seed (the largest ones are left out to keep runs fast).
    find "$fixtures/lzh-corpus/archives" -type f -size -300k -exec cp {} "$work/seeds-$target/" \; 2>/dev/null || true
    max_len=300000
    ;;
decode)
    clang++ $flags -I"$codec" "$codec"/*.cpp "$root/tools/fuzz/decode_fuzz.cpp" -o "$work/decode_fuzz"
    # The raw streams behind their method byte (index into kMethods) and the output size 18092.
    i=0
    for m in lh0 lh1 lh5 lh6 lh7 lz5 lzs; do
        printf "\\$(printf %03o $i)\\254\\106\\000" >"$work/seeds-$target/$m"
        cat "$fixtures/lzh-corpus/compressed/$m.bin" >>"$work/seeds-$target/$m"
        i=$((i + 1))
    done
    max_len=70000
    ;;
*)
    echo "usage: $0 [archive|decode] [seconds] [workers]" >&2
    exit 2
    ;;
esac
cd "$work"
rm -f fuzz-*.log
"$work/${target}_fuzz" -max_total_time="$seconds" -max_len=$max_len -timeout=20 -rss_limit_mb=2048 \
    -jobs="$workers" -workers="$workers" -print_final_stats=1 \
    "$work/corpus-$target" "$work/seeds-$target"
status=0
for log in fuzz-*.log; do
    if grep -q -E "ERROR: (libFuzzer|AddressSanitizer|UndefinedBehaviorSanitizer)|runtime error:|SUMMARY:" "$log"; then
        echo "finding in $work/$log" >&2
        status=1
    fi
done
ls crash-* leak-* timeout-* oom-* 2>/dev/null && status=1
exit $status
