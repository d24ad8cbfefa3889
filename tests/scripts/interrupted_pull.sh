#!/usr/bin/env bash
# A pull ended from outside while the export arrives leaves no temporary file
# holding secrets behind (SIGINT, SIGTERM, SIGHUP, SIGQUIT), and .env as it
# was; and orv writes no core dump, which would hold the token and the
# secrets, while the program that `run` starts keeps the core-file limit it
# was given.
source "$(dirname "$0")/lib/sandbox.bash"

# A service that sends half of a long export and then nothing more.
python_service cut <<'PY'
import socket, sys, threading, time, os
portfile = sys.argv[1]
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 0)); s.listen(16)
open(portfile + ".tmp", "w").write(str(s.getsockname()[1])); os.rename(portfile + ".tmp", portfile)
def handle(c):
    c.recv(65536)
    body = b"SECRET=hunter2\n" * 1000
    c.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n" % (2 * len(body)) + body)
    time.sleep(3600)
while True:
    c, _ = s.accept()
    threading.Thread(target=handle, args=(c,), daemon=True).start()
PY
sandbox
bind "http://127.0.0.1:$port"
printf 'OLD=1\n' >.env

ulimit -c unlimited 2>/dev/null || ulimit -c "$(ulimit -H -c)"
declare -A numbers=([INT]=2 [TERM]=15 [HUP]=1 [QUIT]=3)
for sig in INT TERM HUP QUIT; do
  # Job control on, so that the background job keeps the default action of
  # SIGINT and SIGQUIT, as a command started from a terminal does.
  set -m
  "$ORV_BINARY" secrets pull --allow-insecure >/dev/null 2>"$tmp/err" &
  pid=$!
  set +m
  for _ in $(seq 200); do
    [ -n "$(find . -maxdepth 1 -name '.env.tmp*' -size +1k)" ] && break
    sleep 0.05
  done
  [ -n "$(find . -maxdepth 1 -name '.env.tmp*')" ] || fail "SIG$sig: the pull never started writing"
  kill -"$sig" "$pid"
  set +e; wait "$pid"; st=$?; set -e
  [ "$st" = $((128 + numbers[$sig])) ] || fail "SIG$sig: status $st, expected death by the signal"
  left="$(find . -maxdepth 1 -name '.env.tmp*')"
  [ -z "$left" ] || fail "SIG$sig left $left behind"
  [ "$(cat .env)" = "OLD=1" ] || fail "SIG$sig: .env changed"
  cores="$(find . "$tmp" -maxdepth 1 -name 'core*')"
  [ -z "$cores" ] || fail "SIG$sig: a core dump was written: $cores"
done

# The program that run starts gets the core-file limit back.
devserver '{"projects":[{"id":"p1","slug":"web","envs":[{"name":"dev","secrets":{"A":"1"}}]}],"tokens":[{"token":"tok"}]}'
bind "$api"
want="$(ulimit -c)"
# AddressSanitizer sets the soft limit to 0 as it starts, before orv records
# the limit it was given; it is told not to for this one run.
got="$(ASAN_OPTIONS="${ASAN_OPTIONS:-}:disable_coredump=0" ORV_ALLOW_INSECURE=1 "$ORV_BINARY" run -- sh -c 'ulimit -c')"
[ "$got" = "$want" ] || fail "run's program got core-file limit $got, expected $want"
echo "no temporary file or core dump left by an interrupted pull"
