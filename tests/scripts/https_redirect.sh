#!/usr/bin/env bash
# An https service that sends orv on to plain http: orv stops there and sends
# nothing over plain http. The service's certificate is made for this run and
# trusted only inside a mount namespace of orv's own, where it stands in for
# the system's certificate store (so this needs root and unshare; else skipped).
source "$(dirname "$0")/lib/sandbox.bash"

[ "$(id -u)" = 0 ] && command -v unshare >/dev/null && command -v openssl >/dev/null || {
  echo "skipped: needs root, unshare and openssl"; exit 77; }
unshare -m true 2>/dev/null || { echo "skipped: no mount namespaces here"; exit 77; }

sandbox

# The certificate, as the whole of a certificate store (file and directory).
mkdir -p "$tmp/store"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
  -keyout "$tmp/tls.key" -out "$tmp/store/ca-certificates.crt" >/dev/null 2>&1
openssl rehash "$tmp/store" >/dev/null 2>&1 || true

python3 "$ORV_SOURCE_DIR/tests/support/tls_redirect_server.py" "$tmp/store/ca-certificates.crt" "$tmp/tls.key" \
  >"$tmp/tls.out" 2>"$tmp/tls.err" &
pids+=($!)
for _ in $(seq 200); do [ -s "$tmp/tls.out" ] && break; sleep 0.05; done
api="https://127.0.0.1:$(head -n1 "$tmp/tls.out")"

# The plain http service, which counts what reaches it.
python_service plain <<'PY'
import http.server, sys
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        open(sys.argv[1] + ".hits", "a").write(self.path + "\n")
        self.send_response(200); self.send_header("Content-Length", "2"); self.end_headers(); self.wfile.write(b"{}")
    def log_message(self, *a): pass
s = http.server.HTTPServer(("127.0.0.1", 0), H)
open(sys.argv[1], "w").write(str(s.server_address[1]))
s.serve_forever()
PY
plain_port="$port"

bind "$api"  # and the token is recorded as the https service's

# orv with the certificate store of this test.
orv_trusting() {
  unshare -m sh -c 'mount --bind "$0" /etc/ssl/certs && exec "$@"' "$tmp/store" env ORV_DEBUG=1 "$ORV_BINARY" "$@"
}

out="$(orv_trusting secrets list --env development 2>&1)" || fail "the https service itself: $out"
case "$out" in *OVER_TLS*) ;; *) fail "the https service's listing: $out" ;; esac

if out="$(orv_trusting secrets list --env "plain-$plain_port" 2>"$tmp/err")"; then fail "followed to plain http: $out"; fi
want="cannot connect to Orv API at $api
refused a redirect to another origin: http://127.0.0.1:$plain_port/api/v1/projects/p1/secrets?env=development"
[ "$(cat "$tmp/err")" = "$want" ] || fail "stderr: $(cat "$tmp/err")"
[ ! -e "$tmp/port.plain.hits" ] || fail "plain http got: $(cat "$tmp/port.plain.hits")"
echo ok
