#!/usr/bin/env bash
# A reply nested without end (8 MiB of "[") is refused as a reply of an
# unexpected form by every command that reads a JSON reply, with memory a
# small multiple of the reply's size.
source "$(dirname "$0")/lib/sandbox.bash"

python_service deep <<'PY'
import socket, sys, threading, os
portfile = sys.argv[1]
body = b"[" * (8 << 20)
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 0)); s.listen(16)
open(portfile + ".tmp", "w").write(str(s.getsockname()[1])); os.rename(portfile + ".tmp", portfile)
def handle(c):
    data = b""
    while b"\r\n\r\n" not in data:
        more = c.recv(65536)
        if not more: return
        data += more
    c.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(body) + body)
    c.close()
while True:
    c, _ = s.accept()
    threading.Thread(target=handle, args=(c,), daemon=True).start()
PY
api="http://127.0.0.1:$port"
sandbox
bind "$api"
printf 'A=1\n' >.env

# Runs orv with the arguments; prints its status, then its peak memory in KiB.
measure() {
  python3 -c '
import resource, subprocess, sys
r = subprocess.run(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=open("err", "wb"))
print(r.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
' "$ORV_BINARY" "$@"
}

for c in "envs" "envs --json" "secrets list" "secrets list --json" "secrets push" "init --api-url $api"; do
  # shellcheck disable=SC2086
  read -r st kib < <(measure $c --allow-insecure)
  # 8 MiB of reply: a few copies of it, and the program itself.
  [ "$kib" -lt $((64 * 1024)) ] || fail "orv $c: peak memory $kib KiB for an 8 MiB reply"
  [ "$st" = 1 ] || fail "orv $c: status $st ($(cat err))"
  grep -q "nested deeper than 64 levels" err || fail "orv $c: $(cat err)"
done
echo "deep replies refused in little memory"
