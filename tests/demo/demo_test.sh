#!/usr/bin/env bash
# Runs one demonstration script without a display on the given build and checks what its user
# sees: exit status 0, every line on the terminal a stage line of the script ("NAME: ..."), the
# screenshot saved as artifacts/SHOT (a PNG written by this run), and the program's downloads
# (see the CMakeLists beside this file).
#   demo_test.sh SOURCE BUILD run-postdelta|run-httpgrab ARGUMENT(- for none) SHOT
set -euo pipefail
source=$1 build=$2 script=$3 argument=$4 shot=$5
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
args=()
[ "$argument" = - ] || args=("$argument")
png=$source/artifacts/$shot
rm -f "$png"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
env -u DISPLAY -u WAYLAND_DISPLAY BUILD_DIR="$build" PREBUILT=1 \
    bash "$source/scripts/$script.sh" "${args[@]}" >"$out" 2>&1 </dev/null || status=$?
cat "$out"
log=$build/$script.log
[ "$status" = 0 ] || fail "$script exited with $status; its log: $(cat "$log")"
! grep -v "^$script: " "$out" || fail "lines on the terminal that are no stage of $script (above)"
# The program ran with a runtime folder of its own: Qt had nothing to say about one.
! grep 'XDG_RUNTIME_DIR' "$log" || fail "the program had no runtime folder of its own (above)"
[ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "no PNG screenshot at $png"

# The requests the sample server answered, from its log in the run's log file.
answered() { grep -c "\"GET $1 HTTP/1.1\" $2 " "$log" || true; }
yymm=$(date -d "$(date +%Y-%m-15) -1 month" +%y%m)
case $script in
run-postdelta)
    left=$(ls -A "$build/run/postdelta" | tr '\n' ' ')
    [ "$left" = "PostDelta UNLHA32.DLL schema.ini " ] || fail "after 閉じる the folder holds $left"
    if [ "$argument" = --zip-only ]; then
        [ "$(answered "/zipcode/dl/kogaki/lzh/add_$yymm.lzh" 404)" = 1 ] || fail "the LZH folder was not asked first: $(cat "$log")"
        folder=zip
    else
        folder=lzh
    fi
    for kind in add del; do
        [ "$(answered "/zipcode/dl/kogaki/$folder/${kind}_$yymm.$folder" 200)" = 1 ] \
            || fail "${kind}_$yymm.$folder was not downloaded once: $(cat "$log")"
    done
    ;;
run-httpgrab)
    app=$build/run/httpgrab
    cmp "$app/Zelvion.zip" "$source/tools/sample-site/Brannock/ZipExe/Zelvion.zip" || fail "Button1's archive"
    cmp "$app/URLText.Txt" "$source/tools/sample-site/index.htm" || fail "Button2's page"
    cmp "$app/title02.gif" "$source/tools/sample-site/Trendal/Image/title02.gif" || fail "Button3's image"
    ;;
*) fail "unknown demonstration $script" ;;
esac
echo "$script ${args[*]}: OK"
