# What the two run scripts share (sourced, not run): one line on the terminal per stage, and the
# installing and building of only what a demonstration runs, their output kept in a log.
. scripts/configure.sh

# stage NAME TEXT: the line that says what the script is doing now.
stage() { printf '%s: %s\n' "$1" "$2"; }

# demo_build NAME DIR WHAT TARGET...: installs what is missing and builds the targets into DIR
# (configured as scripts/build.sh configures build/, and only when it is not configured yet, so
# that a later test run reuses the same build). The output goes to DIR/NAME.log, which the run
# scripts then also give the sample server's log; when a step fails, its last lines are shown and
# the script ends.
# With PREBUILT=1 nothing is installed or built: the targets' programs must be in DIR/bin already.
demo_build() {
    local name=$1 dir=$2 what=$3
    shift 3
    mkdir -p "$dir"
    local log=$dir/$name.log
    : >"$log"
    if [ "${PREBUILT:-0}" = 1 ]; then
        stage "$name" "running $what as built in $dir/bin (PREBUILT=1: nothing installed or built)"
        return 0
    fi
    stage "$name" "installing what is missing (scripts/install-deps.sh)"
    if ! bash scripts/install-deps.sh >>"$log" 2>&1; then
        tail -n 30 "$log" >&2
        stage "$name" "installing failed; the whole output is in $log" >&2
        exit 1
    fi
    local targets=() t
    for t in "$@"; do targets+=(--target "$t"); done
    stage "$name" "building $what into $dir/bin (output in $log)"
    if ! { configure_once "$dir" && cmake --build "$dir" -j"$(nproc)" "${targets[@]}"; } >>"$log" 2>&1; then
        tail -n 30 "$log" >&2
        stage "$name" "building failed; the whole output is in $log" >&2
        exit 1
    fi
}

# demo_work: a work folder of the script's own in $work, removed at the end, with the sample
# server (server_pid, once start_sample_server has started it) stopped, however the script ends.
demo_work() {
    work=$(mktemp -d)
    server_pid=
    trap demo_cleanup EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
}
demo_cleanup() {
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}

# start_sample_server NAME LOG WORK [ARGUMENT...]: starts tools/sample_server.py on a free
# loopback port with the arguments, its log going to LOG, and sets server_pid and hostport (the
# 127.0.0.1:PORT its first line names); the script ends when the server has not said where it
# listens within a minute. WORK is a folder of the script's own, for the server's first line.
start_sample_server() {
    local name=$1 log=$2 work=$3
    shift 3
    mkfifo "$work/server.out"
    python3 tools/sample_server.py --port 0 "$@" >"$work/server.out" 2>>"$log" &
    server_pid=$!
    exec 3<"$work/server.out"
    local first=
    read -r -t 60 first <&3 || true
    if [[ ! "$first" =~ ^listening\ on\ (127\.0\.0\.1:[0-9]+)$ ]]; then
        stage "$name" "the sample server did not start; its log is in $log" >&2
        exit 1
    fi
    hostport=${BASH_REMATCH[1]}
}

# private_runtime_dir DIR: a runtime folder of the script's own (mode 0700, as the desktop's
# XDG_RUNTIME_DIR is), for a program run under Xvfb outside a desktop session.
private_runtime_dir() {
    mkdir -m 0700 "$1"
    export XDG_RUNTIME_DIR=$1
}

# on_own_display COMMAND...: runs the command on a virtual X display of its own, whose number the
# X server picks itself, so that two runs at once (or a test suite beside) never race for one.
on_own_display() {
    bash scripts/xvfb-run-test.sh "$@"
}
