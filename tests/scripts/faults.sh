#!/usr/bin/env bash
# Faults from the outside: a service that never answers (orv waits; Ctrl-C
# ends it at once), one that answers garbage or closes mid-body, orv killed
# with SIGKILL in the middle of a pull, and a stray temporary file from such
# a kill, which the next pull ignores.
source "$(dirname "$0")/lib/sandbox.bash"

# A misbehaving service: MODE is silent (accept, read, never answer), garbage
# (a line that is no HTTP), or cut (a 200 with a long Content-Length, half the
# body, then silence until killed).
serve() {
  python3 - "$1" "$tmp/port.$1" >/dev/null 2>&1 <<'PY' &
import socket, sys, threading, time
mode, portfile = sys.argv[1], sys.argv[2]
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 0)); s.listen(16)
open(portfile + ".tmp", "w").write(str(s.getsockname()[1])); import os; os.rename(portfile + ".tmp", portfile)
def handle(c):
    c.recv(65536)
    if mode == "garbage":
        c.sendall(b"this is not HTTP\r\n\r\n"); c.close(); return
    if mode == "cut":
        body = b"A=1\nB=2\n" * 1000
        c.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n" % (2 * len(body)) + body)
    time.sleep(3600)
while True:
    c, _ = s.accept()
    threading.Thread(target=handle, args=(c,), daemon=True).start()
PY
  pids+=($!)
  for _ in $(seq 200); do [ -s "$tmp/port.$1" ] && break; sleep 0.05; done
  port="$(cat "$tmp/port.$1")"
}

sandbox

# 1. Never answers: orv keeps waiting; SIGINT (Ctrl-C) ends it promptly, printing nothing.
serve silent
bind "http://127.0.0.1:$port"
# Job control on, so that the background job keeps SIGINT's default action as
# a job started from a terminal would.
set -m
"$ORV_BINARY" secrets list --allow-insecure >"$tmp/out" 2>"$tmp/err" &
pid=$!
set +m
sleep 1
kill -0 "$pid" 2>/dev/null || fail "orv gave up on a silent service instead of waiting"
kill -INT "$pid"
for _ in $(seq 40); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$pid" 2>/dev/null && fail "orv did not end on SIGINT"
set +e; wait "$pid"; st=$?; set -e
[ "$st" = 130 ] || fail "orv ended with $st on SIGINT, expected death by SIGINT (130)"
[ ! -s "$tmp/out" ] || fail "orv printed on stdout after SIGINT"

# 2. Garbage instead of HTTP: the cannot-connect report, status 1.
serve garbage
bind "http://127.0.0.1:$port"
set +e; err="$("$ORV_BINARY" secrets list --allow-insecure 2>&1 >/dev/null)"; st=$?; set -e
[ "$st" = 1 ] || fail "garbage reply: status $st"
[ "$err" = "cannot connect to Orv API at http://127.0.0.1:$port" ] || fail "garbage reply: $err"

# 3. SIGKILL in the middle of a pull (the body half sent): .env is the old one,
#    whole, and at most one stray temporary file is left.
printf 'OLD=1\n' >.env
serve cut
bind "http://127.0.0.1:$port"
"$ORV_BINARY" secrets pull --allow-insecure >/dev/null 2>&1 &
pid=$!
sleep 1
kill -KILL "$pid"; wait "$pid" 2>/dev/null || true
[ "$(cat .env)" = "OLD=1" ] || fail ".env changed by a killed pull"
n="$(find . -maxdepth 1 -name '.env.tmp*' | wc -l)"
[ "$n" -le 1 ] || fail "$n temporary files after a killed pull"

# 4. A stray temporary file from such a kill does not disturb the next pull.
printf 'PARTIAL=' >.env.tmp4242
devserver '{"projects":[{"id":"p1","slug":"web","envs":[{"name":"dev","secrets":{"NEW":"2"}}]}],"tokens":[{"token":"tok"}]}'
bind "$api"
out="$("$ORV_BINARY" secrets pull --allow-insecure)"
[ "$out" = "Pulled 1 secrets to .env" ] || fail "pull after a stray temp file: $out"
[ "$(cat .env)" = "NEW=2" ] || fail "pull after a stray temp file wrote: $(cat .env)"
[ "$(cat .env.tmp4242)" = "PARTIAL=" ] || fail "the stray temporary file was touched"
echo "faults handled"
