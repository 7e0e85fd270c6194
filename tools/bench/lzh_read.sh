#!/usr/bin/env bash
# Reading an LZH archive: `lzhtool p` and `lzhtool x` against bsdtar, lhasa and 7z on the
# register (KEN_ALL.CSV packed with -lh5-) and on an archive of it taken COPIES times (one
# member of COPIES copies of the file, packed with -lh5-), in the same run: interleaved rounds,
# each running every reader once in a rotating order. Each reader must give the file back (cmp)
# before anything is timed.
#
#   tools/bench/lzh_read.sh [BUILD_DIR] [ROUNDS] [COPIES]
#
# BUILD_DIR defaults to ./build (it must hold bin/lzhtool); ROUNDS to 9; COPIES to 16.
# KEN_ALL_ZIP may name the zip file; by default it is fixtures/postal/ken_all.zip in the shared
# folder beside the repository. Prints, for each archive, each reader's median, best and worst
# wall time of `p` (output to /dev/null) and its peak resident memory (the largest of all rounds)
# for `p` and for `x` (into an empty folder), and ours against each peer. Targets: `lzhtool p` of
# the register at most 0.6 times bsdtar's median, its worst round at most 1.2 times its median;
# the peak memory of `lzhtool p` at most 8 MiB and of `x` at most 16 MiB on both archives.
set -euo pipefail

# shellcheck source=tools/bench/common.sh
source "$(dirname "$0")/common.sh" "$@"
runs=${2:-9}
copies=${3:-16}
lzhtool=$build/bin/lzhtool
need "$lzhtool" lhasa 7z bsdtar unzip cmp python3 /usr/bin/time
ken_all_zip

work_folder lzh-read-bench
mkdir "$work/one" "$work/many"
unzip -q -o "$zip" KEN_ALL.CSV -d "$work/one"
for ((i = 0; i < copies; i++)); do cat "$work/one/KEN_ALL.CSV"; done >"$work/many/KEN_ALL.CSV"
"$lzhtool" a -lh5 "$work/one.lzh" "$work/one/" KEN_ALL.CSV >/dev/null
"$lzhtool" a -lh5 "$work/many.lzh" "$work/many/" KEN_ALL.CSV >/dev/null

readers=(ours bsdtar lhasa 7z)
print() {  # reader archive: the member to standard output
    case $1 in
        ours) "$lzhtool" p "$2" 2>/dev/null ;;
        bsdtar) bsdtar -xOf "$2" ;;
        lhasa) lhasa pq "$2" ;;
        7z) 7z x -so "$2" 2>/dev/null ;;
    esac
}
extract() {  # reader archive folder
    case $1 in
        ours) "$lzhtool" x "$2" "$3/" ;;
        bsdtar) bsdtar -xf "$2" -C "$3" ;;
        lhasa) (cd "$3" && lhasa xq "$2") ;;
        7z) 7z x -y -o"$3" "$2" ;;
    esac
}
# peak KIND reader archive: the peak resident memory of one run, in KB.
peak() {
    local kind=$1 r=$2 a=$3 out
    rm -rf "$work/x" && mkdir "$work/x"
    out=$(/usr/bin/time -f '%M' bash -c "$(declare -f print extract); lzhtool='$lzhtool'; \
        if [[ $kind == p ]]; then print $r '$a' >/dev/null; else extract $r '$a' '$work/x' >/dev/null 2>&1; fi" 2>&1 >/dev/null | tail -1)
    echo "$out"
}

for name in one many; do
    for r in "${readers[@]}"; do
        print "$r" "$work/$name.lzh" | cmp -s - "$work/$name/KEN_ALL.CSV" || { echo "$r p: not the file packed ($name)" >&2; exit 1; }
        rm -rf "$work/x" && mkdir "$work/x"
        extract "$r" "$work/$name.lzh" "$work/x" >/dev/null 2>&1
        cmp -s "$work/x/KEN_ALL.CSV" "$work/$name/KEN_ALL.CSV" || { echo "$r x: not the file packed ($name)" >&2; exit 1; }
    done
done

echo "$(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg); $runs interleaved rounds"
for name in one many; do
    a=$work/$name.lzh
    : >"$work/times"
    : >"$work/peaks"
    for ((round = 0; round < runs; round++)); do
        for r in $(in_turn "$round" "${readers[@]}"); do
            t=$(elapsed_ns print "$r" "$a") || { echo "$r p failed ($name)" >&2; exit 1; }
            echo "$r $t" >>"$work/times"
            # A bash between the reader and time: its own peak is far below the readers'.
            echo "$r p $(peak p "$r" "$a")" >>"$work/peaks"
            echo "$r x $(peak x "$r" "$a")" >>"$work/peaks"
        done
    done
    if [[ $name == one ]]; then
        echo "the register: KEN_ALL.CSV, $(stat -c %s "$work/one/KEN_ALL.CSV") bytes, archive $(stat -c %s "$a") bytes"
    else
        echo "$copies copies of it as one member: $(stat -c %s "$work/many/KEN_ALL.CSV") bytes, archive $(stat -c %s "$a") bytes"
    fi
    python3 - "$work/times" "$work/peaks" "$name" <<'PY'
import statistics, sys
times, peaks = {}, {}
for line in open(sys.argv[1]):
    r, ns = line.split()
    times.setdefault(r, []).append(int(ns) / 1e6)
for line in open(sys.argv[2]):
    r, kind, kb = line.split()
    peaks.setdefault((r, kind), []).append(int(kb))
readers = ["ours", "bsdtar", "lhasa", "7z"]
print("  %-7s %9s %9s %9s  %10s %10s   %s" % ("", "p median", "best", "worst", "p peak MiB", "x peak MiB", "every round (ms)"))
for r in readers:
    t = times[r]
    print("  %-7s %9.1f %9.1f %9.1f  %10.1f %10.1f   %s" % (r, statistics.median(t), min(t), max(t),
          max(peaks[(r, "p")]) / 1024, max(peaks[(r, "x")]) / 1024, " ".join("%.0f" % v for v in t)))
ours = statistics.median(times["ours"])
for r in readers[1:]:
    ratio = ours / statistics.median(times[r])
    line = "  ours p / %s p: %.3f" % (r, ratio)
    if r == "bsdtar" and sys.argv[3] == "one":
        line += " (target at most 0.6: %s)" % ("ok" if ratio <= 0.6 else "NOT MET")
    print(line)
if sys.argv[3] == "one":
    spread = max(times["ours"]) / ours
    print("  ours p worst / median: %.3f (target at most 1.2: %s)" % (spread, "ok" if spread <= 1.2 else "NOT MET"))
for kind, target in (("p", 8), ("x", 16)):
    mb = max(peaks[("ours", kind)]) / 1024
    print("  ours %s peak memory: %.1f MiB (target at most %d: %s)" % (kind, mb, target, "ok" if mb <= target else "NOT MET"))
PY
done
