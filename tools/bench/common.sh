# What the benchmark scripts share (sourced, not run): where the shared fixtures are, and timing.
# `runs` is the number of runs that best_of takes; the script that sources this sets it.

# shared_fixtures REPO: the shared real-data fixtures, beside the checkout or in the nearest
# folder above it that has them (as the build looks for them).
shared_fixtures() {
    local dir=$1 fixtures=$1/../shared/fixtures
    while [[ ! -d $fixtures && $dir != / ]]; do
        dir=$(dirname "$dir")
        fixtures=$dir/shared/fixtures
    done
    printf '%s' "$fixtures"
}

now_ns() { date +%s%N; }

# best_of CMD...: runs the command `runs` times (output discarded) and prints the best wall time
# in milliseconds with three decimals.
best_of() {
    local best=0 t0 t1 d i
    for ((i = 0; i < runs; i++)); do
        t0=$(now_ns)
        "$@" >/dev/null 2>&1
        t1=$(now_ns)
        d=$((t1 - t0))
        if ((best == 0 || d < best)); then best=$d; fi
    done
    printf '%d.%03d' $((best / 1000000)) $(((best / 1000) % 1000))
}

# ratio A B: A / B with three decimals.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
# verdict A B: "ok" when A <= B, else "NOT MET".
verdict() { awk -v a="$1" -v b="$2" 'BEGIN { print (a <= b) ? "ok" : "NOT MET" }'; }
