#!/usr/bin/env bash
# The cache of the last secrets (ORV_FALLBACK, ORV_OFFLINE), against
# orv-devserver on loopback with 50 secrets, in one run:
#   1. ORV_OFFLINE=1 orv run -- true against a C hello-world built here,
#      ROUNDS rounds (default 5) of RUNS runs each (default 100); the median
#      round counts. Target: within 3x.
#   2. ORV_FALLBACK set and the service's port closed (connection refused,
#      the copy used) against the online run with neither variable set.
#      Target: within 1.2x.
#   3. A service that accepts the connection and never answers, ORV_FALLBACK
#      set: seconds until the copy is used. Target: within 2.5 s.
#
#   bench/fallback.sh                uses build/ (ORV_BUILD_DIR to change)
set -euo pipefail
secrets="${SECRETS:-50}"
runs="${RUNS:-100}"
rounds="${ROUNDS:-5}"
source "$(dirname "$0")/_service.sh"
export ORV_ALLOW_INSECURE=1
unset ORV_FALLBACK ORV_OFFLINE XDG_CACHE_HOME

cat >"$tmp/hello.c" <<'C'
#include <stdio.h>
int main(void) { puts("hello, world"); return 0; }
C
"${CC:-cc}" -O2 -o "$tmp/hello" "$tmp/hello.c"

# The copy, from one online run with ORV_FALLBACK set.
ORV_FALLBACK=1h "$orv" run -- true || { echo "bench: orv run failed" >&2; exit 1; }
[ "$(ORV_OFFLINE=1 "$orv" run -- sh -c 'printf %s "$SECRET_00049"' 2>/dev/null)" = "value-49-$(printf 'x%.0s' $(seq 40))" ] ||
  { echo "bench: the offline run did not pass the secrets" >&2; exit 1; }

# Both started the same way, with ORV_OFFLINE=1 in the environment, in
# several short rounds timed back to back, so that a change in the machine's
# load falls on both; the ratio is the median of the rounds'.
for round in $(seq "$rounds"); do
  ORV_OFFLINE=1 hyperfine -N --warmup 10 --runs "$runs" --export-json "$tmp/offline-$round.json" \
    -n "C hello-world" "$tmp/hello" \
    -n "ORV_OFFLINE=1 orv run -- true" "$orv run -- true" >/dev/null
done
hyperfine -N --warmup 5 --runs "$runs" --export-json "$tmp/online.json" \
  -n "online orv run -- true" "$orv run -- true" >/dev/null

kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=""
hyperfine -N --warmup 5 --runs "$runs" --export-json "$tmp/closed.json" \
  -n "port closed, ORV_FALLBACK=1h" "env ORV_FALLBACK=1h $orv run -- true" >/dev/null

# A listener on the service's port that never accepts: connections complete,
# requests go out, no answer comes.
port="${api##*:}"
python3 - "$port" "$tmp/silent.ready" <<'PY' &
import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(64)
open(sys.argv[2], "w").close()
time.sleep(600)
PY
silent_pid=$!
trap 'kill $silent_pid 2>/dev/null || true; cleanup' EXIT
for _ in $(seq 200); do [ -e "$tmp/silent.ready" ] && break; sleep 0.05; done
hyperfine -N --runs 5 --export-json "$tmp/hanging.json" \
  -n "never answering, ORV_FALLBACK=1h" "env ORV_FALLBACK=1h $orv run -- true" >/dev/null

python3 - "$tmp" "$rounds" <<'PY'
import json, statistics, sys
t, rounds = sys.argv[1], int(sys.argv[2])
def load(name):
    return {r["command"]: r for r in json.load(open(f"{t}/{name}.json"))["results"]}
on, closed, hang = load("online"), load("closed"), load("hanging")
# The offline round whose ratio is the median of all rounds' stands for them.
offs = sorted((load(f"offline-{i}") for i in range(1, rounds + 1)),
              key=lambda o: o["ORV_OFFLINE=1 orv run -- true"]["median"] / o["C hello-world"]["median"])
for o in offs:
    h, r = o["C hello-world"]["median"], o["ORV_OFFLINE=1 orv run -- true"]["median"]
    print(f"offline round: C hello-world {h*1000:5.2f} ms, orv {r*1000:5.2f} ms, {r/h:4.2f}x")
off = offs[len(offs) // 2]
hello = off["C hello-world"]["median"]
offline = off["ORV_OFFLINE=1 orv run -- true"]["median"]
online = on["online orv run -- true"]["median"]
fallback = closed["port closed, ORV_FALLBACK=1h"]["median"]
slowest = hang["never answering, ORV_FALLBACK=1h"]["max"]
ok = True
def row(name, value, ref, target):
    global ok
    ratio = value / ref
    ok = ok and ratio <= target
    print(f"{name:<44} {value*1000:8.2f} ms  {ratio:5.2f}x  (target {target}x)")
print(f"{'C hello-world':<44} {hello*1000:8.2f} ms")
row("ORV_OFFLINE=1 orv run -- true", offline, hello, 3.0)
print(f"{'online orv run -- true':<44} {online*1000:8.2f} ms")
row("port closed, ORV_FALLBACK=1h", fallback, online, 1.2)
print(f"{'never answering, ORV_FALLBACK=1h (slowest)':<44} {slowest:8.2f} s   (target 2.5 s)")
ok = ok and slowest <= 2.5
print("targets:", "met" if ok else "NOT met")
PY
