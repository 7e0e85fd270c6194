# shellcheck shell=bash
# What the benchmark scripts share (sourced, not run): the checkout, the tools a script needs,
# the register's zip file and its schema section, a work folder of the script's own, timing, and
# the order of the readers in interleaved rounds. A script starts
#
#   source "$(dirname "$0")/common.sh" "$@"
#
# and sets `runs`, the number of runs that best_of takes.

# The checkout this file is in, and the build folder: the script's first argument, build/ of the
# checkout by default.
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck disable=SC2034 # used by the scripts
build=${1:-$repo/build}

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

# need TOOL...: stops the script (exit 2) naming the first tool that is not there.
need() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null 2>&1 || { echo "missing: $tool" >&2; exit 2; }
    done
}

# ken_all_zip: sets `zip` to the postal register's zip file, KEN_ALL_ZIP or postal/ken_all.zip
# of the shared fixtures; stops the script (exit 2) where there is none.
ken_all_zip() {
    zip=${KEN_ALL_ZIP:-$(shared_fixtures "$repo")/postal/ken_all.zip}
    [[ -f $zip ]] || { echo "missing: $zip (set KEN_ALL_ZIP)" >&2; exit 2; }
}

# work_folder NAME: sets `work` to a new folder /tmp/NAME.XXXXXX, removed with all in it when
# the script ends. A script with more to undo defines `cleanup`, which runs first.
work_folder() {
    work=$(mktemp -d "/tmp/$1.XXXXXX")
    trap 'if declare -F cleanup >/dev/null; then cleanup || true; fi; rm -rf "$work"' EXIT
}

# register_schema FILE TABLE=CHARSET...: writes FILE, a schema.ini (UTF-8 with its byte-order
# mark) with a section for each table in the register's layout: 15 text columns, the four that
# PostDelta shows under the program's names.
register_schema() {
    python3 - "$@" <<'PY'
import sys
cols = ["CODE", "OLDZIP", "郵便番号", "PREFKANA", "CITYKANA", "TOWNKANA", "都道府県名", "市区町村名", "町域名",
        "MULTI", "KOAZA", "CHOME", "SHARED", "UPDATE", "REASON"]
def section(name, charset):
    return ("[%s]\r\nColNameHeader=False\r\nMaxScanRows=0\r\nFormat=CSVDelimited\r\nCharacterSet=%s\r\n" % (name, charset)
            + "".join("Col%d=%s Char Width 100\r\n" % (i + 1, c) for i, c in enumerate(cols)))
text = "".join(section(*table.split("=", 1)) for table in sys.argv[2:])
open(sys.argv[1], "wb").write(b"\xef\xbb\xbf" + text.encode("utf-8"))
PY
}

now_ns() { date +%s%N; }

# elapsed_ns CMD...: runs the command once, its output discarded, and prints its wall time in
# nanoseconds; fails, printing nothing, where the command fails.
elapsed_ns() {
    local t0 t1
    t0=$(now_ns)
    "$@" >/dev/null 2>&1 || return
    t1=$(now_ns)
    echo $((t1 - t0))
}

# best_of CMD...: runs the command `runs` times and prints the best wall time in milliseconds
# with three decimals; fails, naming the command, where a run fails.
best_of() { best_of_fresh "" "$@"; }

# best_of_fresh FILE CMD...: the same for a command that must write FILE anew: FILE is removed
# before each run, outside the time.
best_of_fresh() {
    local file=$1 best=0 d i
    shift
    for ((i = 0; i < runs; i++)); do
        if [[ -n $file ]]; then rm -f "$file"; fi
        d=$(elapsed_ns "$@") || { echo "failed: $*" >&2; return 1; }
        if ((best == 0 || d < best)); then best=$d; fi
    done
    printf '%d.%03d' $((best / 1000000)) $(((best / 1000) % 1000))
}

# in_turn ROUND NAME...: the names in the order of round ROUND (0, 1, ...), one a line: each
# round starts one name further on, so that the machine's load falls on all of them alike.
in_turn() {
    local round=$1 k
    shift
    local names=("$@")
    for ((k = 0; k < ${#names[@]}; k++)); do echo "${names[$(((round + k) % ${#names[@]}))]}"; done
}

# ratio A B: A / B with three decimals.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
# verdict A B: "ok" when A <= B, else "NOT MET".
verdict() { awk -v a="$1" -v b="$2" 'BEGIN { print (a <= b) ? "ok" : "NOT MET" }'; }
