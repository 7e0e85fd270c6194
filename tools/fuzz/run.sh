#!/bin/sh
# Builds the libFuzzer targets with clang and runs them, seeded with the test corpus: the LZH
# archive reader (archive), its decoders (decode), the text driver's reader (text).
#   tools/fuzz/run.sh [archive|decode|text] [seconds] [workers]
# Defaults: archive, 600 seconds, 2 workers. The build is the tree's own (CMake targets
# <target>_fuzz, configured with clang, WITH_FUZZERS and WITH_SANITIZERS in ${FUZZ_BUILD:-build-fuzz}).
# Work files stay in ${FUZZ_DIR:-/tmp/lzh-fuzz}: the growing corpus (corpus-<target>/), the
# seeds, fuzz-<n>.log per worker and any crash-*/leak-*/timeout-* input found. Exit status 0 =
# the run ended without a finding.
set -eu
target=${1:-archive}
seconds=${2:-600}
workers=${3:-2}
root=$(cd "$(dirname "$0")/../.." && pwd)
case $target in
archive) max_len=300000 ;;
decode) max_len=70000 ;;
text) max_len=65536 ;;
*)
    echo "usage: $0 [archive|decode|text] [seconds] [workers]" >&2
    exit 2
    ;;
esac
build=${FUZZ_BUILD:-$root/build-fuzz}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DWITH_FUZZERS=ON -DWITH_SANITIZERS=ON -DWITH_GUI=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target "${target}_fuzz"
work=${FUZZ_DIR:-/tmp/lzh-fuzz}
mkdir -p "$work/corpus-$target" "$work/seeds-$target"
sh "$root/tools/fuzz/seeds.sh" "$target" "$work/seeds-$target"
cp "$build/bin/${target}_fuzz" "$work/${target}_fuzz"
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
