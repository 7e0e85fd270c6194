#!/usr/bin/env bash
# Runs the installed programs through their launchers on an X display (started by
# scripts/xvfb-run-test.sh): each window appears; the program runs from a copy in the user's own
# folder under XDG_DATA_HOME (or ~/.local/share), where its working files land; a changed copy
# is replaced, an unchanged one kept; a folder that is not the user's own, a relative HOME and
# a pipe or folder where a copy goes are refused; the installed tree is never written.
#   launcher_test.sh BUILD_DIR ARTIFACTS_DIR
set -euo pipefail
build=$1 artifacts=$2
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    chmod -R u+w "$work" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

"${CMAKE:-cmake}" --install "$build" --prefix "$work/prefix" >/dev/null
p=$work/prefix
snapshot() { (cd "$p" && find . -printf '%p %y %m %s %T@\n' | sort && find . -type f -exec md5sum {} + | sort); }
snapshot >"$work/before"
chmod -R a-w "$p"

# start LAUNCHER: runs it in the background with the environment given before it; the launcher
# replaces itself with the program, so $! is the program. Waits for its window.
started=
start() {
    local launcher=$1
    shift
    env "$@" "$p/bin/$launcher" >"$work/$launcher.log" 2>&1 &
    started=$!
    pids+=("$started")
    for _ in $(seq 150); do
        if xwininfo -name Form1 >/dev/null 2>&1; then return 0; fi
        kill -0 "$started" 2>/dev/null || fail "$launcher ended: $(cat "$work/$launcher.log")"
        sleep 0.1
    done
    fail "no window from $launcher: $(cat "$work/$launcher.log")"
}
stop() {
    kill "$started" 2>/dev/null || true
    wait "$started" 2>/dev/null || true
    for _ in $(seq 50); do xwininfo -name Form1 >/dev/null 2>&1 || return 0; sleep 0.1; done
    fail "the window stayed after its program ended"
}
same() { cmp -s "$1" "$2" || fail "$2 is not a copy of $1"; }

# One user, PostDelta: the window appears, the program runs from the user's copy, schema.ini
# lands beside that copy.
alice=$work/alice/.local/share
start postdelta XDG_DATA_HOME="$alice" HOME="$work/alice"
folder=$alice/postdelta
[ "$(readlink "/proc/$started/exe")" = "$folder/PostDelta" ] \
    || fail "PostDelta runs from $(readlink "/proc/$started/exe"), not from $folder"
for _ in $(seq 50); do [ -f "$folder/schema.ini" ] && break; sleep 0.1; done
[ -f "$folder/schema.ini" ] || fail "no schema.ini in $folder: $(ls -a "$folder")"
same "$p/libexec/postdelta/PostDelta" "$folder/PostDelta"
same "$p/libexec/postdelta/UNLHA32.DLL" "$folder/UNLHA32.DLL"
[ "$(stat -c %a "$folder")" = 700 ] || fail "$folder has mode $(stat -c %a "$folder")"
mkdir -p "$artifacts"
import -window root "$artifacts/install-launcher-postdelta.png" 2>/dev/null || true
stop

# The same user again after the copy of UNLHA32.DLL was changed: it is replaced, the unchanged
# program copy is kept as it is.
echo "not the library" >"$folder/UNLHA32.DLL"
inode=$(stat -c %i "$folder/PostDelta")
start postdelta XDG_DATA_HOME="$alice" HOME="$work/alice"
same "$p/libexec/postdelta/UNLHA32.DLL" "$folder/UNLHA32.DLL"
[ "$(stat -c %i "$folder/PostDelta")" = "$inode" ] || fail "an unchanged program copy was replaced"
stop
[ -z "$(find "$folder" -name '.*.??????')" ] || fail "temporary copies left in $folder"

# Another user, HttpGrab, with a relative XDG_DATA_HOME (ignored): the default folder below HOME.
bob=$work/bob
start httpgrab XDG_DATA_HOME=relative/data HOME="$bob"
[ "$(readlink "/proc/$started/exe")" = "$bob/.local/share/httpgrab/HttpGrab" ] \
    || fail "HttpGrab runs from $(readlink "/proc/$started/exe")"
same "$p/libexec/httpgrab/UNLHA32.DLL" "$bob/.local/share/httpgrab/UNLHA32.DLL"
stop
[ ! -e "$bob/.local/share/postdelta" ] && [ ! -e relative ] || fail "files outside bob's httpgrab folder"

# Folders that are not the user's own are refused, and nothing is started.
#   name        how the folder is prepared
refusals=(
    "writable   chmod 777 \$dir/postdelta"
    "symlink    ln -s $folder \$dir/postdelta"
    "group      cp -a $folder \$dir/postdelta && chmod 770 \$dir/postdelta"
)
if [ "$(id -u)" = 0 ]; then refusals+=("foreign    mkdir -m 700 \$dir/postdelta && chown nobody \$dir/postdelta"); fi
for r in "${refusals[@]}"; do
    read -r name how <<<"$r"
    dir=$work/$name
    mkdir -p "$dir"
    [ "$name" = writable ] && cp -a "$folder" "$dir/postdelta"
    eval "$how"
    status=0
    # A launcher that accepted the folder would start the program: cut short, it fails at once.
    XDG_DATA_HOME=$dir timeout 10 "$p/bin/postdelta" >"$work/$name.log" 2>&1 || status=$?
    [ "$status" = 1 ] || fail "$name: the launcher exited with $status: $(cat "$work/$name.log")"
    grep -q '^postdelta: ' "$work/$name.log" || fail "$name: no message: $(cat "$work/$name.log")"
done
# What is not a folder of the user's own, or not a file where a copy goes, is refused at once
# with a message, and nothing in the folder is changed or left behind.
#   name        environment (besides an unset XDG_DATA_HOME)     how $dir/postdelta is prepared
places=(
    "relhome    HOME=relative/home                                :"
    "optionhome HOME=-perm                                        :"
    "fifo       XDG_DATA_HOME=\$dir                                cp -a $folder \$dir/postdelta && rm \$dir/postdelta/UNLHA32.DLL && mkfifo \$dir/postdelta/UNLHA32.DLL"
    "folder     XDG_DATA_HOME=\$dir                                cp -a $folder \$dir/postdelta && rm \$dir/postdelta/PostDelta && mkdir \$dir/postdelta/PostDelta"
)
for r in "${places[@]}"; do
    read -r name environment how <<<"$r"
    dir=$work/$name
    mkdir -p "$dir"
    eval "$how"
    listing=$(cd "$dir" && find . | sort)
    status=0
    (cd "$dir" && eval "timeout 10 env -u XDG_DATA_HOME $environment \"\$p/bin/postdelta\"") >"$work/$name.log" 2>&1 \
        || status=$?
    [ "$status" = 1 ] || fail "$name: the launcher exited with $status: $(cat "$work/$name.log")"
    grep -q '^postdelta: ' "$work/$name.log" || fail "$name: no message: $(cat "$work/$name.log")"
    [ "$(cd "$dir" && find . | sort)" = "$listing" ] || fail "$name: the folder changed: $(cd "$dir" && find .)"
done
! xwininfo -name Form1 >/dev/null 2>&1 || fail "a refused launch opened a window"

chmod -R u+w "$p"
snapshot >"$work/after"
diff "$work/before" "$work/after" || fail "the installed tree changed"
echo "launchers OK"
