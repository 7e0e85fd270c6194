#!/usr/bin/env bash
# Installs the build into a temporary prefix, moves the tree elsewhere (nothing in it may depend
# on where it was installed) and checks it: the layout, the run paths, lzhtool run from there
# (pack, list, test, extract, compare; --help, --version, exit status, where its output goes),
# the manual page and --help against the library's README, the menu entries and the metainfo.
#   install_tree_test.sh BUILD_DIR SOURCE_DIR GUI(0|1)
set -euo pipefail
build=$1 source=$2 gui=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

"${CMAKE:-cmake}" --install "$build" --prefix "$work/installed" >/dev/null
mv "$work/installed" "$work/moved"
p=$work/moved

# --- layout and run paths ---
files=(bin/lzhtool bin/lzhsfx share/man/man1/lzhtool.1.gz share/man/man1/lzhsfx.1.gz
       share/doc/postdelta/copyright share/doc/postdelta/changelog.gz)
if [ "$gui" = 1 ]; then
    for app in PostDelta HttpGrab; do
        low=${app,,}
        files+=("bin/$low" "libexec/$low/$app" "libexec/$low/UNLHA32.DLL" "share/man/man1/$low.1.gz"
                "share/applications/org.example.$app.desktop"
                "share/metainfo/org.example.$app.metainfo.xml"
                "share/icons/hicolor/32x32/apps/org.example.$app.png"
                "share/icons/hicolor/scalable/apps/org.example.$app.svg")
    done
fi
for f in "${files[@]}"; do
    [ -f "$p/$f" ] || fail "$f is not installed"
done
for f in bin/lzhtool bin/lzhsfx bin/postdelta bin/httpgrab libexec/postdelta/PostDelta libexec/httpgrab/HttpGrab; do
    [ -e "$p/$f" ] || continue
    [ -x "$p/$f" ] || fail "$f is not executable"
done
while IFS= read -r -d '' f; do
    head -c 4 "$f" | grep -q $'^\x7fELF' || continue
    dyn=$(readelf -d "$f")
    ! grep -qF "$build" <<<"$dyn" || fail "${f#$p/} keeps a run path into the build folder"
    if grep -Eq '\((RPATH|RUNPATH)\)' <<<"$dyn"; then
        grep -E '\((RPATH|RUNPATH)\)' <<<"$dyn" | grep -q 'path: \[\$ORIGIN\]$' \
            || fail "${f#$p/} has a run path other than \$ORIGIN: $(grep -E 'R(UN)?PATH' <<<"$dyn")"
    fi
done < <(find "$p" -type f -print0)
if [ "$gui" = 1 ]; then
    readelf -d "$p/libexec/postdelta/PostDelta" | grep -q 'RUNPATH.*\[\$ORIGIN\]' || fail "PostDelta has no \$ORIGIN run path"
    cmp -s "$p/libexec/postdelta/UNLHA32.DLL" "$p/libexec/httpgrab/UNLHA32.DLL" || fail "the two UNLHA32.DLL differ"
fi

# --- the installed lzhtool: pack, list, test, extract, compare ---
tool=$p/bin/lzhtool
mkdir -p "$work/src/sub/deeper" "$work/src/empty"
printf 'one\n' >"$work/src/one.txt"
printf '\xe4\xbd\x8f\xe6\x89\x80\n' >"$work/src/sub/住所.csv"
seq 1 20000 >"$work/src/sub/deeper/numbers.txt"
: >"$work/src/sub/zero"
run() {  # run NAME EXPECTED_STATUS ARGS...: stdout in $work/NAME.out, stderr in $work/NAME.err
    local name=$1 want=$2 got=0
    shift 2
    "$tool" "$@" >"$work/$name.out" 2>"$work/$name.err" || got=$?
    [ "$got" = "$want" ] || fail "lzhtool $* exited with $got, not $want: $(cat "$work/$name.err" "$work/$name.out")"
}
run pack 0 a -r2 -x1 "$work/a.lzh" "$work/src/" '*'
grep -q 'members packed into' "$work/pack.out" || fail "no summary from a: $(cat "$work/pack.out")"
[ ! -s "$work/pack.err" ] || fail "a wrote to standard error: $(cat "$work/pack.err")"
run list 0 l "$work/a.lzh"
for name in one.txt sub/住所.csv sub/deeper/numbers.txt sub/zero; do
    grep -qF "$name" "$work/list.out" || fail "the listing does not name $name: $(cat "$work/list.out")"
done
grep -q -- '-lh5-' "$work/list.out" || fail "numbers.txt was not compressed: $(cat "$work/list.out")"
[ ! -s "$work/list.err" ] || fail "l wrote to standard error: $(cat "$work/list.err")"
run test 0 t "$work/a.lzh"
run extract 0 x "$work/a.lzh" "$work/dest/"
diff -r "$work/src" "$work/dest" >/dev/null || fail "the extracted tree differs from the packed one"
run print 0 p "$work/a.lzh" one.txt
[ "$(cat "$work/print.out")" = one ] || fail "p printed $(cat "$work/print.out")"
grep -q 'members printed' "$work/print.err" || fail "p's report is not on standard error"

# --- failures: exit status is the error number, messages on standard error ---
#   name        status  arguments
cases=(
    "missing     2       l $work/none.lzh"
    "not-lzh     3       t $work/src/one.txt"
    "no-match    10      x $work/a.lzh $work/dest2/ nothing.txt"
    "bad-switch  1       l -q9 $work/a.lzh"
    "bad-command 1       w $work/a.lzh"
    "no-args     1"
)
for c in "${cases[@]}"; do
    read -r name status args <<<"$c"
    # shellcheck disable=SC2086
    run "$name" "$status" $args
    [ -s "$work/$name.err" ] || fail "$name: no message on standard error"
    ! grep -q '^Error' "$work/$name.out" || fail "$name: an error line on standard output"
done
grep -q '^usage: lzhtool' "$work/no-args.err" || fail "no usage without arguments"
[ ! -e "$work/dest2/one.txt" ] || fail "x extracted a member that was not asked for"

# --- -h, --help and --version; the switches, commands and error numbers come from the README ---
run help 0 --help
run help-short 0 -h
cmp -s "$work/help.out" "$work/help-short.out" || fail "-h and --help show different texts"
run version 0 --version
[ ! -s "$work/help.err" ] && [ ! -s "$work/version.err" ] || fail "--help or --version wrote to standard error"
grep -Eq '^lzhtool [0-9]+\.[0-9]+' "$work/version.out" || fail "--version printed $(cat "$work/version.out")"
# Output that cannot be written is a failure (7), also when it is larger than the output buffer.
for args in --help --version "l $work/a.lzh"; do
    got=0
    # shellcheck disable=SC2086
    "$tool" $args >/dev/full 2>/dev/null || got=$?
    [ "$got" = 7 ] || fail "lzhtool $args to a full device exited with $got, not 7"
done
readme=$source/platform/unlha32/README.md
man=$(zcat "$p/share/man/man1/lzhtool.1.gz" | sed -e 's/\\-/-/g' -e 's/\\f[BIR]//g' -e 's/\\&//g' -e 's/\\e/\\/g')
grep -q '^\.TH LZHTOOL 1' <<<"$man" || fail "the manual page has no title line"
for section in NAME SYNOPSIS DESCRIPTION 'COMMAND LINE' 'EXIT STATUS' EXAMPLES; do
    grep -q "^\.SH $section" <<<"$man" || fail "the manual page has no section $section"
done
# Every row of the README's command, switch and error tables: its first cell in both.
rows=$(awk '/^## Command line/,/^### Names in archives/' "$readme" | grep '^| `' | cut -d'|' -f2)
rows+=$'\n'$(awk '/^## Error numbers/,/^The report/' "$readme" | grep -E '^\| [0-9]+ ' | cut -d'|' -f2)
[ "$(wc -l <<<"$rows")" -gt 25 ] || fail "the README's tables were not found: $rows"
while IFS= read -r cell; do
    cell=$(sed -e 's/`//g' -e 's/^ *//' -e 's/ *$//' <<<"$cell")
    grep -qF -- "$cell" <<<"$man" || fail "the manual page lacks the README's \"$cell\""
    grep -qF -- "$cell" "$work/help.out" || fail "--help lacks the README's \"$cell\""
done <<<"$rows"
# Each command's usage with its arguments, in the help and in the page's synopsis.
usages=$(awk '/^## Command line/,/^### Switches/' "$readme" | grep '^| `' | cut -d'|' -f3 | sed -e 's/`//g' -e 's/^ *//' -e 's/ *$//')
[ "$(wc -l <<<"$usages")" -eq 7 ] || fail "the README's command usages were not found: $usages"
synopsis=$(sed -n '/^\.SH SYNOPSIS/,/^\.SH DESCRIPTION/p' <<<"$man")
while IFS= read -r usage; do
    grep -qF -- "  lzhtool $usage" "$work/help.out" || fail "--help lacks the usage \"lzhtool $usage\""
    grep -qxF -- "lzhtool $usage" <<<"$synopsis" || fail "the manual page's synopsis lacks \"lzhtool $usage\""
done <<<"$usages"
# Both speak of what a user chooses, not of the sources or the header ids behind it.
for text in "$man" "$(cat "$work/help.out")"; do
    ! grep -nE '\.cpp|\.h\b|kNameRules|ext 0x|\(0x[0-9A-F]{2}' <<<"$text" || fail "the help or the manual page speaks of internals"
done
if command -v man >/dev/null; then
    MANWIDTH=80 man -l "$p/share/man/man1/lzhtool.1.gz" 2>"$work/man.err" | grep -q 'EXIT STATUS' \
        || fail "man cannot show the page: $(cat "$work/man.err")"
fi

# --- menu entries and metainfo ---
if [ "$gui" = 1 ]; then
    if command -v desktop-file-validate >/dev/null; then
        desktop-file-validate "$p"/share/applications/org.example.{PostDelta,HttpGrab}.desktop \
            || fail "desktop-file-validate"
    else
        echo "desktop-file-validate is not installed: menu entries not validated"
    fi
    for app in PostDelta HttpGrab; do
        entry=$p/share/applications/org.example.$app.desktop
        grep -q '^Name\[ja\]=' "$entry" || fail "$app's entry has no Japanese name"
        grep -q "^Exec=${app,,}\$" "$entry" || fail "$app's entry does not start its launcher"
        grep -q "^Icon=org.example.$app\$" "$entry" || fail "$app's entry names another icon"
    done
    if command -v appstreamcli >/dev/null; then
        appstreamcli validate-tree --no-net "$p" || fail "appstreamcli validate-tree"
    else
        echo "appstreamcli is not installed: metainfo not validated"
    fi
fi
echo "installed tree OK"
