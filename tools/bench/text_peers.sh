#!/usr/bin/env bash
# The text driver against Polars and DuckDB (from the npm registry, installed here on first use)
# on the whole register in UTF-8 and on COPIES copies of it, and ours on both as they come (code
# page 932), in the same run: interleaved rounds, each running every reader in a rotating
# order, each reader reading its file OPENS times in one process (the in-process time of each
# read counts; the first read of each round also gives the rise of the peak memory).
#
#   tools/bench/text_peers.sh [BUILD_DIR] [ROUNDS] [COPIES] [OPENS]
#
# BUILD_DIR defaults to ./build (it must hold bin/text_driver_bench); ROUNDS to 5; COPIES to 16;
# OPENS to 3. KEN_ALL_ZIP may name the zip file (fixtures/postal/ken_all.zip of the shared folder
# by default). BENCH_NPM_DIR is where the peers are installed (default
# ~/.cache/postdelta-bench/npm). Ours reads through the real connection and query, the larger
# file with MaxTableSize raised above its size; all three use every thread. Prints each reader's
# median, best and worst time of every file, ours against each peer (medians; ours in code page
# 932 against the peers on the same content in UTF-8), and the peak memory rise against the
# file's size. Targets: on COPIES copies ours at most 1.0 times Polars; on the register at most
# 0.6 times Polars in either encoding, with ours' worst read at most 1.3 times its median; the
# memory rise at most 1.5 times the file in UTF-8 and 2 times in code page 932.
set -euo pipefail

# shellcheck source=tools/bench/common.sh
source "$(dirname "$0")/common.sh" "$@"
rounds=${2:-5}
copies=${3:-16}
opens=${4:-3}
bench=$build/bin/text_driver_bench
npm_dir=${BENCH_NPM_DIR:-$HOME/.cache/postdelta-bench/npm}
need "$bench" iconv unzip python3 node npm
ken_all_zip

# The peers, pinned: these releases install from the registry for this system.
if [[ ! -d $npm_dir/node_modules/nodejs-polars-linux-x64-gnu || ! -d $npm_dir/node_modules/@duckdb/node-api ]]; then
    mkdir -p "$npm_dir"
    (cd "$npm_dir" && npm install --no-audit --no-fund --silent -E \
        nodejs-polars@0.25.2 nodejs-polars-linux-x64-gnu@0.25.2 @duckdb/node-api@1.5.6-r.1 >/dev/null)
fi
export NODE_PATH=$npm_dir/node_modules

work_folder text-peers-bench
unzip -q -o "$zip" KEN_ALL.CSV -d "$work"
iconv -f CP932 -t UTF-8 "$work/KEN_ALL.CSV" >"$work/KEN8.CSV"
for ((i = 0; i < copies; i++)); do cat "$work/KEN8.CSV"; done >"$work/KEN8X.CSV"
for ((i = 0; i < copies; i++)); do cat "$work/KEN_ALL.CSV"; done >"$work/KENX.CSV"
register_schema "$work/schema.ini" KEN_ALL.CSV=932 KEN8.CSV=65001 KEN8X.CSV=65001 KENX.CSV=932
settings=";MaxTableSize=$(($(stat -c %s "$work/KEN8X.CSV") + 1))"

# reader file: one process reading the file `opens` times; its lines go to the results.
run() {
    local reader=$1 file=$2 out
    case $reader in
        ours) out=$("$bench" "$work" "$(basename "$file" | tr . '#')" "$opens" "$settings") ;;
        *) out=$(node "$repo/tools/bench/text_peers.js" "$reader" "$file" "$opens") ;;
    esac
    awk -v r="$reader" -v f="$(basename "$file")" '$1 == "ms" || $1 == "peak_rise_bytes" || $1 == "rows" { print r, f, $1, $2 }' <<<"$out"
}

readers=(ours polars duckdb)
: >"$work/results"
for ((round = 0; round < rounds; round++)); do
    for file in KEN8X.CSV KEN8.CSV; do
        for reader in $(in_turn "$round" "${readers[@]}"); do
            run "$reader" "$work/$file" >>"$work/results"
        done
    done
    run ours "$work/KENX.CSV" >>"$work/results"
    run ours "$work/KEN_ALL.CSV" >>"$work/results"
done

echo "$(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg); $rounds interleaved rounds of $opens reads each"
python3 - "$work/results" "$work" "$copies" <<'PY'
import os, statistics, sys
results, work, copies = sys.argv[1], sys.argv[2], sys.argv[3]
ms, rise, rows = {}, {}, {}
for line in open(results):
    reader, f, key, value = line.split()
    if key == "ms":
        ms.setdefault((reader, f), []).append(float(value))
    elif key == "peak_rise_bytes":
        rise.setdefault((reader, f), []).append(int(value))
    else:
        rows.setdefault((reader, f), set()).add(int(value))
# (file, what, the same content in UTF-8 that the peers read, encoding)
files = [("KEN8X.CSV", "%s copies of the register, UTF-8" % copies, "KEN8X.CSV", "utf8"),
         ("KENX.CSV", "%s copies of the register, code page 932 (ours only)" % copies, "KEN8X.CSV", "932"),
         ("KEN8.CSV", "the register, UTF-8", "KEN8.CSV", "utf8"),
         ("KEN_ALL.CSV", "the register, code page 932 (ours only)", "KEN8.CSV", "932")]
for f, what, peers_file, enc in files:
    size = os.path.getsize(os.path.join(work, f))
    print("%s: %d bytes" % (what, size))
    print("  %-7s %9s %9s %9s %10s %8s  %s" % ("", "median ms", "best", "worst", "rise MB", "rise/file", "rows"))
    for r in ("ours", "polars", "duckdb"):
        if (r, f) not in ms:
            continue
        t = ms[(r, f)]
        peak = max(rise[(r, f)])
        print("  %-7s %9.1f %9.1f %9.1f %10.1f %8.2f  %s" % (r, statistics.median(t), min(t), max(t), peak / 1e6,
                                                          peak / size, ",".join(map(str, sorted(rows[(r, f)])))))
    ours = statistics.median(ms[("ours", f)])
    register = peers_file == "KEN8.CSV"
    target = 0.6 if register else 1.0
    for r in ("polars", "duckdb"):
        if (r, peers_file) not in ms:
            continue
        ratio = ours / statistics.median(ms[(r, peers_file)])
        line = "  ours / %s%s: %.3f" % (r, " (UTF-8)" if f != peers_file else "", ratio)
        if r == "polars" and (register or f == peers_file):
            line += " (target at most %.1f: %s)" % (target, "ok" if ratio <= target else "NOT MET")
        print(line)
    if register:
        spread = max(ms[("ours", f)]) / ours
        print("  ours worst / median: %.3f (target at most 1.3: %s)" % (spread, "ok" if spread <= 1.3 else "NOT MET"))
    peak = max(rise[("ours", f)]) / size
    limit = 1.5 if enc == "utf8" else 2.0
    print("  ours memory rise / file: %.2f (target at most %.1f: %s)" % (peak, limit, "ok" if peak <= limit else "NOT MET"))
PY
