#!/bin/sh
# Writes the seed corpus of one fuzz target into a folder:
#   tools/fuzz/seeds.sh archive|decode|text FOLDER
# archive: every archive of the shared LZH corpus under 300 KiB; decode: the corpus's raw
# streams behind their method byte (index into decode_fuzz.cpp's kMethods) and the output size
# 18092; text: the register's change lists (tests/data/postal) under the start-up schema, the
# head of the whole register when the shared fixtures are there, and small tables in the other
# layouts. Exit status 77 when the target's seeds need the shared fixtures and they are absent.
set -eu
target=$1
out=$2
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
# Named without the ".." of its default place, as the other tests that skip name it.
fixtures=$(realpath -m "$SHARED_FIXTURES")
mkdir -p "$out"
needs_fixtures() {
    if [ ! -d "$fixtures" ]; then
        echo "needs the shared fixtures folder $fixtures, which is absent"
        exit 77
    fi
    if [ ! -d "$fixtures/lzh-corpus" ]; then
        echo "needs $fixtures/lzh-corpus of the shared fixtures, which is absent"
        exit 77
    fi
}
case $target in
archive)
    needs_fixtures
    find "$fixtures/lzh-corpus/archives" -type f -size -300k -exec cp {} "$out/" \;
    ;;
decode)
    needs_fixtures
    i=0
    for m in lh0 lh1 lh5 lh6 lh7 lz5 lzs; do
        printf "\\$(printf %03o $i)\\254\\106\\000" >"$out/$m"
        cat "$fixtures/lzh-corpus/compressed/$m.bin" >>"$out/$m"
        i=$((i + 1))
    done
    ;;
text)
    kenall=$out/.kenall-head.csv
    : >"$kenall"
    unzip -p "$fixtures/postal/ken_all.zip" KEN_ALL.CSV 2>/dev/null | head -c 20000 >"$kenall" || true
    python3 - "$root/tests/data/postal" "$kenall" "$out" <<'PY'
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
if read(kenall):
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
    rm -f "$kenall"
    ;;
*)
    echo "usage: $0 archive|decode|text FOLDER" >&2
    exit 2
    ;;
esac
