#!/usr/bin/env bash
# A large download over loopback through both HTTP layers (download_bench: URLDownloadToFileW
# and TIdHTTP::Get into a file stream) and through `curl -o`, in the same run: interleaved
# rounds, each round running the three in a rotating order, so that the machine's load falls on
# all of them alike. Each result is compared with the served file before anything is timed.
#
#   tools/bench/download.sh [BUILD_DIR] [RUNS] [MIB]
#
# BUILD_DIR defaults to ./build (it must hold bin/download_bench); RUNS (rounds) to 9; MIB (the
# size of the file served) to 500. The server (bulk_server.py) answers with sendfile from a file
# of random bytes; the downloads are written into a tmpfs folder (/dev/shm where there is one),
# so that no disk takes part. Prints the median, best and worst whole-process time of each, the
# ratio of the medians and the range of the ratios within a round. Target: each layer at most
# 1.05 times curl's median. Where strace is installed, one more download of each is traced to
# count its receive calls and their mean size.
set -euo pipefail

# shellcheck source=tools/bench/common.sh
source "$(dirname "$0")/common.sh" "$@"
runs=${2:-9}
mib=${3:-500}
bench=$build/bin/download_bench
need "$bench" curl python3 cmp

work_folder download-bench
if [[ -d /dev/shm && -w /dev/shm ]]; then out=$(mktemp -d /dev/shm/download-bench.XXXXXX); else out=$work/out; mkdir "$out"; fi
server=
# The server stopped (its end by the signal is no failure of the script) and the downloads gone.
cleanup() {
    if [[ -n $server ]]; then
        kill "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
    rm -rf "$out"
}

head -c $((mib * 1024 * 1024)) /dev/urandom >"$work/body.bin"
python3 "$repo/tools/bench/bulk_server.py" "$work/body.bin" "$work/port" &
server=$!
for ((i = 0; i < 100; i++)); do [[ -f $work/port ]] && break; sleep 0.05; done
[[ -f $work/port ]] || { echo "the server did not start" >&2; exit 1; }
url=http://127.0.0.1:$(cat "$work/port")/body.bin

run_curl() { curl -s -o "$out/curl.bin" "$url"; }
# URLDownloadToFileW's bound on a download's size (256 MiB) is raised above the file's through
# its test setting; HttpGrab's client takes up to 2 GiB as it is.
max_bytes=$(((mib + 1) * 1024 * 1024))
run_urlmon() { "$bench" urlmon "$url" "$out/urlmon.bin" "$max_bytes"; }
run_indy() { "$bench" indy "$url" "$out/indy.bin"; }
names=(curl urlmon indy)

for n in "${names[@]}"; do
    "run_$n" || { echo "$n: the download failed" >&2; exit 1; }
    cmp -s "$work/body.bin" "$out/$n.bin" || { echo "$n: the file differs from the one served" >&2; exit 1; }
    rm -f "$out/$n.bin"
done

# times.txt: one line per round, "curl urlmon indy" in nanoseconds.
: >"$work/times.txt"
for ((r = 0; r < runs; r++)); do
    declare -A t=()
    for n in $(in_turn "$r" "${names[@]}"); do
        t[$n]=$(elapsed_ns "run_$n") || { echo "$n: the download failed in round $r" >&2; exit 1; }
        rm -f "$out/$n.bin"
    done
    echo "${t[curl]} ${t[urlmon]} ${t[indy]}" >>"$work/times.txt"
    unset t
done

echo "$mib MiB over loopback, $runs interleaved rounds; $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$work/times.txt" <<'PY'
import statistics, sys
rows = [list(map(int, l.split())) for l in open(sys.argv[1]) if l.strip()]
names = ["curl -o", "urlmon", "indy"]
cols = list(zip(*rows))
ms = lambda ns: ns / 1e6
print("%-8s %10s %10s %10s   %s" % ("", "median ms", "best ms", "worst ms", "every round (ms)"))
for name, col in zip(names, cols):
    print("%-8s %10.1f %10.1f %10.1f   %s" % (name, ms(statistics.median(col)), ms(min(col)), ms(max(col)),
                                              " ".join("%.0f" % ms(v) for v in col)))
for i in (1, 2):
    r = statistics.median(cols[i]) / statistics.median(cols[0])
    per = [row[i] / row[0] for row in rows]
    print("%s / curl -o: %.3f (median of rounds %.3f, rounds %.3f..%.3f; target at most 1.05: %s)"
          % (names[i], r, statistics.median(per), min(per), max(per), "ok" if r <= 1.05 else "NOT MET"))
PY

if command -v strace >/dev/null 2>&1; then
    echo "receive calls of one download each (strace):"
    traced() {
        local n=$1
        shift
        strace -f -e trace=recvfrom,read -o "$work/$n.trace" "$@" >/dev/null 2>&1 || true
        rm -f "$out/$n.bin"
        # The connection is the descriptor that delivered the most bytes.
        python3 - "$work/$n.trace" "$n" <<'PY'
import re, sys
per_fd = {}
for line in open(sys.argv[1]):
    m = re.search(r'\b(recvfrom|read)\((\d+),.*\) = (\d+)$', line)
    if m:
        per_fd.setdefault((line.split()[0], m.group(2)), []).append(int(m.group(3)))
best = max(per_fd.values(), key=sum) if per_fd else []
n = len(best)
print("  %-8s %7d calls, %9.0f bytes on average" % (sys.argv[2], n, sum(best) / n if n else 0))
PY
    }
    traced curl curl -s -o "$out/curl.bin" "$url"
    traced urlmon "$bench" urlmon "$url" "$out/urlmon.bin" "$max_bytes"
    traced indy "$bench" indy "$url" "$out/indy.bin"
fi
