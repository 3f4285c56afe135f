#!/usr/bin/env bash
# The demo of `make run`: serves the bundled site examples/demo-site with
# quillmere-serve on a loopback port, mirrors it with quillmere on
# examples/demo.cfg, and says where the mirror and its maps are. The server
# is stopped by its process id however the run ends: finished, failed or
# interrupted.
#
# The port is the same in every run while it is free (8765), so that the
# mirror keeps one directory for the server (demo-mirror/127.0.0.1_8765/)
# and a second run asks only for what changed since the first. When it is
# taken the server gets a free port, and the mirror a new directory.
#
# Everything it writes is below the working directory: the mirror where
# demo.cfg's localpath says (./demo-mirror), and the files of one run (the
# port file, the second configuration file with the starting URL, the
# server's log) in ./build, or in $QUILLMERE_DEMO_STATE.
#
# Environment:
#   QUILLMERE_BIN          the program (default: build/release/quillmere of this clone)
#   QUILLMERE_SERVE_BIN    the server (default: build/release/quillmere-serve of this clone)
#   QUILLMERE_DEMO_SLEEP   seconds of pause before each request, instead of demo.cfg's
#   QUILLMERE_DEMO_STATE   where the files of one run go (default: build)
#   QUILLMERE_DEMO_PORT    the server's port when free (default: 8765; 0: any free port)
set -euo pipefail

# Names below the working directory are given relative to it, so that from
# the clone (as make runs it) the program's lines read examples/demo.cfg.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
here=${here#"$PWD/"}
[ "$here" = "$PWD" ] && here=.
bin=${QUILLMERE_BIN:-$here/build/release/quillmere}
serve=${QUILLMERE_SERVE_BIN:-$here/build/release/quillmere-serve}
state=${QUILLMERE_DEMO_STATE:-build}
site=$here/examples/demo-site
config=$here/examples/demo.cfg
sleep_seconds=${QUILLMERE_DEMO_SLEEP:-}
wanted_port=${QUILLMERE_DEMO_PORT:-8765}

# How long the server may take to announce its port, and a process to end
# after SIGTERM before it is killed.
readonly start_wait_steps=200 # of 0.05 s: 10 s
readonly stop_wait_steps=100  # of 0.05 s: 5 s

fail() {
    echo "run-demo: $*" >&2
    exit 1
}

for program in "$bin" "$serve"; do
    [ -x "$program" ] || fail "$program is not built (make build builds it)"
done
if [ -n "$sleep_seconds" ] && ! [[ $sleep_seconds =~ ^[0-9]+$ ]]; then
    fail "QUILLMERE_DEMO_SLEEP is a whole number of seconds, not '$sleep_seconds'"
fi
if ! [[ $wanted_port =~ ^[0-9]{1,5}$ ]] || ((10#$wanted_port > 65535)); then
    fail "QUILLMERE_DEMO_PORT is a port number (0 for any free port), not '$wanted_port'"
fi

# demo.cfg is the one place that names the mirror and the demo's password;
# the server gets the same credentials as the program.
setting() { # keyword: the value of its last line in demo.cfg
    awk -v key="$1" 'BEGIN { key = tolower(key) }
        { word = tolower($1); sub(/:$/, "", word) }
        word == key { sub(/^[ \t]*[^ \t]+[ \t]*/, ""); sub(/[ \t\r]+$/, ""); value = $0 }
        END { print value }' "$config"
}
mirror=$(setting localpath)
authorize=$(setting authorize)
realm=${authorize% *}
realm=${realm#\"}
realm=${realm%\"}
credentials=$(printf '%s' "${authorize##* }" | base64 -d) || fail "the Authorize line of $config is not Base64"
[ -n "$mirror" ] && [ -n "$realm" ] && [[ $credentials == *:* ]] || fail "$config lacks its localpath or Authorize line"

mkdir -p "$state/demo-home"
home=$(cd "$state/demo-home" && pwd)
port_file=$state/demo-serve.port
start_config=$state/demo-start.cfg
server_log=$state/demo-serve.log

server_pid=
run_pid=

# Sends SIGTERM to a child and waits for its end, at most 5 seconds; then
# SIGKILL. Its statuses are of no interest here, so none of them may end the
# script (set -e). The wait polls instead of racing a timer: a timer in a
# subshell carries this script's traps until it has become sleep, and one
# stopped before that ran the cleanup below in the subshell, on processes
# that were not its children ("wait_for: No record of process"). The shell
# collects an ended child at each sleep, so kill -0 fails once it has ended.
stop_process() {
    local pid=$1 step
    kill -TERM "$pid" 2>/dev/null || :
    for ((step = 0; step < stop_wait_steps; ++step)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    if kill -0 "$pid" 2>/dev/null; then
        echo "run-demo: process $pid did not end on SIGTERM; killing it" >&2
        kill -KILL "$pid" 2>/dev/null || :
    fi
    wait "$pid" 2>/dev/null || :
}

# A second Ctrl-C while the children are being stopped is ignored: it
# would end the script and leave them running (a background child of a
# script starts with SIGINT ignored).
cleanup() {
    local status=$?
    set +e
    trap '' INT TERM
    [ -n "$run_pid" ] && stop_process "$run_pid"
    [ -n "$server_pid" ] && stop_process "$server_pid"
    exit "$status"
}
interrupted() {
    echo "run-demo: interrupted" >&2
    exit "$1"
}
trap cleanup EXIT
trap 'interrupted 130' INT
trap 'interrupted 143' TERM

# Starts the server on the given port (0: any free one) and sets server_pid
# and port; fails when it has not announced its port in time.
start_server() {
    rm -f "$port_file"
    "$serve" --verbose --port "$1" --port-file "$port_file" --auth /private/ "$realm" "$credentials" "$site" \
        2>"$server_log" &
    server_pid=$!
    port=
    local step
    for ((step = 0; step < start_wait_steps; ++step)); do
        [ -s "$port_file" ] && { read -r port <"$port_file"; break; }
        kill -0 "$server_pid" 2>/dev/null || break
        sleep 0.05
    done
    [ -n "$port" ] && return 0
    stop_process "$server_pid"
    server_pid=
    return 1
}

if ! start_server "$wanted_port"; then
    if [ "$wanted_port" != 0 ] && start_server 0; then
        echo "run-demo: note: port $wanted_port is taken; the demo server has port $port, so the mirror gets a new directory" >&2
    else
        cat "$server_log" >&2
        fail "the demo server did not start"
    fi
fi

{
    echo "# Written by scripts/run-demo.sh for one run of the demo, with the port of its server."
    if [ -n "$sleep_seconds" ]; then echo "sleep $sleep_seconds"; fi
    echo "add http://127.0.0.1:$port/"
} >"$start_config"

for name in .quillmererc quillmere.cfg quillmer.cfg; do
    if [ -e "$name" ]; then echo "run-demo: note: ./$name is read too, as in every run from this directory" >&2; fi
done

echo "Demo server: http://127.0.0.1:$port/ serving $site (process $server_pid, log $server_log)"
echo "Running: $bin $config $start_config"

# The program reads configuration files from $HOME and $ETC as well; an empty
# home of its own keeps a personal one (a proxy, more "add" lines) out of the
# demo. It runs in the background so that a signal to this script reaches
# the trap at once; its standard input stays the terminal for the keys.
env -u ETC HOME="$home" "$bin" "$config" "$start_config" <&0 &
run_pid=$!
status=0
wait "$run_pid" || status=$?
run_pid=

stop_process "$server_pid"
server_pid=

# 69 is a run that went to its end and met broken links; the demo site has
# one on purpose (gone.html), so that the maps show how one is reported.
broken=no
if [ "$status" -eq 69 ]; then
    broken=yes
    status=0
fi
if [ "$status" -ne 0 ]; then
    echo "run-demo: quillmere ended with status $status" >&2
    exit "$status"
fi
for map in "$mirror/locindex.html" "$mirror/mapindex.html"; do
    [ -s "$map" ] || fail "the run ended without writing $map"
done
echo
echo "The mirror:     $mirror"
echo "The local map:  $mirror/locindex.html (links into the mirror)"
echo "The remote map: $mirror/mapindex.html (links to the demo server's URLs)"
echo "What the server was asked: $server_log"
if [ "$broken" = yes ]; then
    echo "Broken links: marked [broken] in the local map (quillmere ended with status 69)"
fi
# What a second run on the same port saves: the images it did not fetch again.
unchanged=$(grep -c '" 304 ' "$server_log" || :)
if [ "$unchanged" -gt 0 ]; then
    echo "Unchanged since the last run: $unchanged files (the server answered 304 Not Modified)"
fi
