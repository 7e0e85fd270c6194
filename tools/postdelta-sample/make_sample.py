#!/usr/bin/env python3
"""Writes PostDelta's sample change lists of a given month (yymm) into a folder.

The lists have the register's published layout: 15 comma-separated fields (local government
code, old code, postal code, three kana names, prefecture, municipality, town area, six flags),
Shift_JIS (code page 932) with half-width kana, CR LF after every line. The rows are our own
sample data for the demo, not an excerpt of the register. With --lzh and --zip each list is also
packed alone into its month's archive, as the download folders serve them: the demo script and
PostDelta's window tests serve these.
"""
import argparse
import pathlib
import subprocess
import zipfile

ADDED = [
    ("13101", "100  ", "1000099", "ﾄｳｷｮｳﾄ", "ﾁﾖﾀﾞｸ", "ｻﾝﾌﾟﾙﾁｮｳ", "東京都", "千代田区", "サンプル町", 0, 0, 0, 0, 1, 0),
    ("27128", "540  ", "5400099", "ｵｵｻｶﾌ", "ｵｵｻｶｼﾁｭｳｵｳｸ", "ﾐﾅﾄﾏﾁ", "大阪府", "大阪市中央区", "港町", 0, 0, 1, 0, 1, 0),
    ("01101", "064  ", "0640999", "ﾎｯｶｲﾄﾞｳ", "ｻｯﾎﾟﾛｼﾁｭｳｵｳｸ", "ﾐﾄﾞﾘｶﾞｵｶ", "北海道", "札幌市中央区", "緑ケ丘", 0, 0, 1, 0, 1, 0),
    ("40133", "810  ", "8100099", "ﾌｸｵｶｹﾝ", "ﾌｸｵｶｼﾁｭｳｵｳｸ", "ﾊﾏﾉﾏﾁ(1ﾁｮｳﾒ)", "福岡県", "福岡市中央区", "浜の町（１丁目）", 1, 0, 1, 0, 1, 0),
    ("04100", "980  ", "9800099", "ﾐﾔｷﾞｹﾝ", "ｾﾝﾀﾞｲｼｱｵﾊﾞｸ", "ｷﾀﾔﾏ", "宮城県", "仙台市青葉区", "北山", 0, 0, 0, 0, 1, 0),
    ("47201", "900  ", "9000099", "ｵｷﾅﾜｹﾝ", "ﾅﾊｼ", "ｻﾝｺﾞﾁｮｳ", "沖縄県", "那覇市", "珊瑚町", 0, 0, 0, 0, 1, 0),
]
ABOLISHED = [
    ("13101", "100  ", "1000098", "ﾄｳｷｮｳﾄ", "ﾁﾖﾀﾞｸ", "ﾌﾙﾏﾁ", "東京都", "千代田区", "古町", 0, 0, 0, 0, 2, 0),
    ("23100", "460  ", "4600098", "ｱｲﾁｹﾝ", "ﾅｺﾞﾔｼﾅｶｸ", "ｷｭｳｴｷﾏｴ", "愛知県", "名古屋市中区", "旧駅前", 0, 0, 1, 0, 2, 0),
    ("34100", "730  ", "7300098", "ﾋﾛｼﾏｹﾝ", "ﾋﾛｼﾏｼﾅｶｸ", "ﾓﾄﾏﾁ", "広島県", "広島市中区", "元町", 0, 0, 0, 0, 2, 0),
    ("26100", "600  ", "6000098", "ｷｮｳﾄﾌ", "ｷｮｳﾄｼｼﾓｷﾞｮｳｸ", "ﾌﾙｶﾜﾁｮｳ", "京都府", "京都市下京区", "古川町", 0, 0, 0, 0, 2, 0),
    ("15100", "950  ", "9500098", "ﾆｲｶﾞﾀｹﾝ", "ﾆｲｶﾞﾀｼｷﾀｸ", "ﾐﾅﾄｶﾞﾊﾗ", "新潟県", "新潟市北区", "湊ケ原", 0, 0, 0, 0, 2, 0),
]


def line(row):
    # The local government code goes unquoted, the other texts in quotes, the flags as numbers.
    code, *rest = row
    return ",".join([code] + [f'"{v}"' if isinstance(v, str) else str(v) for v in rest])


def write(path, rows):
    path.write_bytes("".join(line(r) + "\r\n" for r in rows).encode("cp932"))


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("yymm", help="the month of the lists, e.g. 2611")
    ap.add_argument("folder", type=pathlib.Path)
    ap.add_argument("--lzh", nargs=2, metavar=("LZHTOOL", "FOLDER"),
                    help="also pack each list alone into FOLDER/add_yymm.lzh and del_yymm.lzh with LZHTOOL")
    ap.add_argument("--zip", metavar="FOLDER", type=pathlib.Path,
                    help="also pack each list alone, deflated, into FOLDER/add_yymm.zip and del_yymm.zip")
    a = ap.parse_args()
    a.folder.mkdir(parents=True, exist_ok=True)
    write(a.folder / f"ADD_{a.yymm}.CSV", ADDED)
    write(a.folder / f"DEL_{a.yymm}.CSV", ABOLISHED)
    for kind in ("add", "del"):
        name = f"{kind.upper()}_{a.yymm}.CSV"
        if a.lzh:
            lzhtool, folder = a.lzh[0], pathlib.Path(a.lzh[1])
            folder.mkdir(parents=True, exist_ok=True)
            subprocess.run([lzhtool, "a", str(folder / f"{kind}_{a.yymm}.lzh"), str(a.folder) + "/", name],
                           check=True, stdout=subprocess.DEVNULL)
        if a.zip:
            a.zip.mkdir(parents=True, exist_ok=True)
            with zipfile.ZipFile(a.zip / f"{kind}_{a.yymm}.zip", "w") as z:
                z.write(a.folder / name, name, zipfile.ZIP_DEFLATED)


if __name__ == "__main__":
    main()
