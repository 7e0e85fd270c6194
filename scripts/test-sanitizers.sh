#!/usr/bin/env bash
# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer: configures and
# builds build-sanitizers/ with WITH_SANITIZERS (RelWithDebInfo, as the ordinary build), runs
# every test there and ends with the same summary as scripts/test.sh. Any memory error, leak or
# undefined behaviour ends the program that has it, and so fails its test.
#   bash scripts/test-sanitizers.sh [ctest arguments, e.g. -R Codec]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/install-deps.sh
cmake -S . -B build-sanitizers -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWITH_SANITIZERS=ON >/dev/null
cmake --build build-sanitizers -j"$(nproc)"
mkdir -p artifacts
export QT_QPA_PLATFORM=offscreen
# abort_on_error: a report ends the program at once, with its stack. Leaks that are not ours
# (the display libraries' own caches) are listed in tools/sanitizer-leaks.supp.
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1
export LSAN_OPTIONS=suppressions=$root/tools/sanitizer-leaks.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd build-sanitizers
report=$PWD/Testing/junit.xml
rm -f "$report"
status=0
ctest --output-on-failure -j"$(nproc)" --timeout 1800 --output-junit "$report" "$@" || status=$?
echo
python3 "$root/scripts/test-summary.py" "$report" || true
exit "$status"
