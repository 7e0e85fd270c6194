#!/usr/bin/env bash
# Packs KEN_ALL.CSV (the postal code list) with our lzhtool and with jlha as -lh5- and -lh7-,
# then decodes our archives with lzhtool and with lhasa, 7z and bsdtar. Every figure comes from
# this one run: sizes against jlha's, pack times against jlha's whole process, decode times
# against each peer's. Times are the best of RUNS runs of the whole process (wall clock).
#
#   tools/bench/ken_all.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR defaults to ./build (it must hold bin/lzhtool); RUNS defaults to 5.
# KEN_ALL_ZIP may name the zip file; by default it is fixtures/postal/ken_all.zip in the shared
# folder beside the repository. BENCH_CPUS (a taskset list such as 0,1) pins every program
# measured to those cores, to see how the figures look on a smaller machine.
set -euo pipefail

if [[ -n ${BENCH_CPUS:-} && -z ${BENCH_PINNED:-} ]]; then
    BENCH_PINNED=1 exec taskset -c "$BENCH_CPUS" "$0" "$@"
fi

# shellcheck source=tools/bench/common.sh
source "$(dirname "$0")/common.sh" "$@"
runs=${2:-5}
lzhtool=$build/bin/lzhtool
need "$lzhtool" jlha lhasa 7z bsdtar unzip cmp
ken_all_zip

work_folder lzh-bench
unzip -q -o "$zip" -d "$work/src"
csv=$work/src/KEN_ALL.CSV
[[ -f $csv ]] || { echo "KEN_ALL.CSV not found in $zip" >&2; exit 2; }
size=$(stat -c %s "$csv")

# Each pack writes a new archive (best_of_fresh removes it outside the time: the command must
# not add to an old one).
pack_ours() { "$lzhtool" a "-$1" "$2" "$work/src/" KEN_ALL.CSV; }
pack_jlha() { (cd "$work/src" && exec jlha "$1" "$2" KEN_ALL.CSV); }

echo "KEN_ALL.CSV: $size bytes; best of $runs runs; $(nproc) cores"
echo
printf '%-6s %12s %12s %8s %8s   %10s %10s %8s\n' method "ours bytes" "jlha bytes" "size" target "ours ms" "jlha ms" "time"
declare -A target=([lh5]=0.97 [lh7]=0.92)
declare -A jswitch=([lh5]=a [lh7]=ao7)
for m in lh5 lh7; do
    ours=$work/ours_$m.lzh
    theirs=$work/jlha_$m.lzh
    t_ours=$(best_of_fresh "$ours" pack_ours "$m" "$ours")
    t_jlha=$(best_of_fresh "$theirs" pack_jlha "${jswitch[$m]}" "$theirs")
    s_ours=$(stat -c %s "$ours")
    s_jlha=$(stat -c %s "$theirs")
    r=$(ratio "$s_ours" "$s_jlha")
    printf '%-6s %12d %12d %8s %8s   %10s %10s %8s  size %s, time %s\n' "-$m-" "$s_ours" "$s_jlha" "$r" \
        "${target[$m]}" "$t_ours" "$t_jlha" "$(ratio "$t_ours" "$t_jlha")" \
        "$(verdict "$r" "${target[$m]}")" "$(verdict "$t_ours" "$t_jlha")"
done

echo
# Every decoder must give the file back before its time counts.
decoders=(ours lhasa 7z bsdtar)
run_decoder() {  # name archive
    case $1 in
        ours) "$lzhtool" p "$2" ;;
        lhasa) lhasa pq "$2" ;;
        7z) 7z x -so "$2" ;;
        bsdtar) bsdtar -xOf "$2" ;;
    esac
}
printf '%-6s %10s %10s %10s %10s   %8s %8s %8s\n' method "ours ms" "lhasa ms" "7z ms" "bsdtar ms" "/lhasa" "/7z" "/bsdtar"
for m in lh5 lh7; do
    archive=$work/ours_$m.lzh
    declare -A t=()
    for d in "${decoders[@]}"; do
        if ! run_decoder "$d" "$archive" 2>/dev/null | cmp -s - "$csv"; then
            echo "$d does not decode $archive to the original file" >&2
            exit 1
        fi
        t[$d]=$(best_of run_decoder "$d" "$archive")
    done
    line=$(printf '%-6s %10s %10s %10s %10s  ' "-$m-" "${t[ours]}" "${t[lhasa]}" "${t[7z]}" "${t[bsdtar]}")
    all=ok
    for d in lhasa 7z bsdtar; do
        line+=$(printf ' %8s' "$(ratio "${t[ours]}" "${t[$d]}")")
        [[ $(awk -v a="${t[ours]}" -v b="${t[$d]}" 'BEGIN { print (a < b) ? 1 : 0 }') == 1 ]] || all="NOT MET"
    done
    mbps=$(awk -v s="$size" -v ms="${t[ours]}" 'BEGIN { printf "%.0f", s / 1000 / ms }')
    echo "$line  faster than all: $all (ours $mbps MB/s)"
done
