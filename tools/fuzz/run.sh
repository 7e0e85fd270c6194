#!/bin/sh
# Builds the libFuzzer targets with clang and runs them, seeded with the test corpus: the LZH
# archive reader (archive), its decoders (decode), the text driver's reader (text).
#   tools/fuzz/run.sh [archive|decode|text] [seconds] [workers]
# Defaults: archive, 600 seconds, 2 workers. Work files stay in ${FUZZ_DIR:-/tmp/lzh-fuzz}:
# the binaries, the growing corpus (corpus-<target>/), the seeds, fuzz-<n>.log per worker and
# any crash-*/leak-*/timeout-* input found. Exit status 0 = the run ended without a finding.
set -eu
target=${1:-archive}
seconds=${2:-600}
workers=${3:-2}
root=$(cd "$(dirname "$0")/../.." && pwd)
# The shared fixtures: beside the checkout, or in the nearest folder above it that has them.
if [ -z "${SHARED_FIXTURES:-}" ]; then
    SHARED_FIXTURES=$root/../shared/fixtures
    dir=$root
    while [ ! -d "$SHARED_FIXTURES" ] && [ "$dir" != / ]; do
        dir=$(dirname "$dir")
        SHARED_FIXTURES=$dir/shared/fixtures
    done
fi
fixtures=$SHARED_FIXTURES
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
text)
    plat=$root/platform
    clang++ $flags -I"$plat/rtl/include" -I"$plat/db/include" -I"$plat/ado/include" \
        "$plat"/rtl/src/*.cpp "$plat"/db/src/*.cpp "$plat"/ado/src/*.cpp \
        "$root/tools/fuzz/text_fuzz.cpp" -ldl -o "$work/text_fuzz"
    # Seeds: a 2-byte length, a schema file, a table. The register's change lists under the
    # start-up schema (code page 932), the UTF-8 list under its own, the head of the whole
    # register, and small tables in the other layouts.
    unzip -p "$fixtures/postal/ken_all.zip" KEN_ALL.CSV 2>/dev/null | head -c 20000 >"$work/kenall-head.csv" || true
    python3 - "$root/tests/data/postal" "$work/kenall-head.csv" "$work/seeds-$target" <<'PY'
import os, struct, sys
postal, kenall, out = sys.argv[1:4]
cols = ["AAA", "BBB", "郵便番号", "CCC", "DDD", "EEE", "都道府県名", "市区町村名", "町域名"]
widths = [5, 5, 7, 5, 5, 5, 20, 50, 100]
template = "[DATA.CSV]\r\nColNameHeader=False\r\nMaxScanRows=0\r\nFormat=CsvDelimited\r\n" + "".join(
    "Col%d=%s Char Width %d\r\n" % (i + 1, c, w) for i, (c, w) in enumerate(zip(cols, widths)))
def seed(name, schema, table):
    with open(os.path.join(out, name), "wb") as f:
        f.write(struct.pack("<H", len(schema)) + schema + table)
def read(path):
    try:
        return open(path, "rb").read()
    except OSError:
        return b""
sjis = template.encode("cp932")
seed("add", sjis, read(os.path.join(postal, "ADD_2604.CSV")))
seed("del", sjis, read(os.path.join(postal, "DEL_2604.CSV")))
seed("kenall", sjis, read(kenall))
seed("utf", b"\xef\xbb\xbf" + template.replace("Format", "CharacterSet=65001\r\nFormat").encode("utf-8"),
     read(os.path.join(postal, "utf_add_2507.csv")))
seed("header", b"", b'h1,h2\r\n"a,""b""\r\nc",d\r\n\r\ne')
seed("fixed", b"[DATA.CSV]\r\nFormat=FixedLength\r\nColNameHeader=False\r\nCol1=x Char Width 3\r\nCol2=y Integer Width 2\r\n",
     "abcde\r\n日本語12\r\n".encode("cp932"))
seed("tab", b"[data.csv]\r\nFormat=TabDelimited\r\n", b"a\tb;c\r\n1\t2;3\r\n")
seed("typed", b"[DATA.CSV]\r\nFormat=Delimited(;)\r\nColNameHeader=False\r\nCol1=i Integer\r\nCol2=d Date\r\n"
     b"Col3=b Bit\r\nCol4=f Double\r\nCol5=c Currency\r\n", b"1;2013-02-28 10:00;True;1.5e3;12.25\r\n")
seed("utf16", "\ufeff[DATA.CSV]\r\nCharacterSet=UNICODE\r\nColNameHeader=False\r\nCol1=名 Char\r\n".encode("utf-16-le"),
     "\ufeffa,b\r\n日\r\n".encode("utf-16-le"))
seed("iconv", b"[DATA.CSV]\r\nCharacterSet=20932\r\n", "名,x\r\n日本\r\n".encode("euc-jp"))
PY
    max_len=65536
    ;;
*)
    echo "usage: $0 [archive|decode|text] [seconds] [workers]" >&2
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
