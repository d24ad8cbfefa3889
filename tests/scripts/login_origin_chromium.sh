#!/usr/bin/env bash
# The login callback takes a token only from the login, with headless
# Chromium as the browser. While `orv login` waits, the browser first opens a
# page of another loopback origin that posts a token to the callback (fetch
# with text/plain, which needs no preflight, and a form), and loads it as an
# image, a script and a frame. Every one of those is refused and the login
# keeps waiting; then the real sign-in goes through:
#   1. the stand-in service's sign-in page redirects the browser to the callback;
#   2. a service whose own page POSTs the token to the callback from its origin.
set -euo pipefail

: "${ORV_BINARY:?}" "${ORV_DEVSERVER:?orv-devserver was not built}"
chromium_bin="$(command -v chromium || true)"
[ -n "$chromium_bin" ] || { echo "chromium is not installed (scripts/bootstrap installs it)" >&2; exit 1; }

tmp="$(mktemp -d)"
pids=()
cleanup() {
  for f in "$tmp"/browser*.pid; do
    [ -s "$f" ] || continue
    kill -KILL -- "-$(cat "$f")" 2>/dev/null || true
  done
  for pid in $(pgrep -f -- "--user-data-dir=$tmp/profile" || true); do kill -KILL "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$tmp" 2>/dev/null || { sleep 1; rm -rf "$tmp"; }
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for f in login.out login.err hostile.html pages.log server.log chromium.log; do
    [ -s "$tmp/$f" ] && { echo "--- $f" >&2; tail -n 20 "$tmp/$f" >&2; }
  done
  exit 1
}

# Two origins of our own: the hostile page's, and a service whose sign-in page
# posts the token from its own origin. Each prints its port.
cat >"$tmp/pages.py" <<'PY'
import http.server, json, sys, urllib.parse

role = sys.argv[1]

class Page(http.server.BaseHTTPRequestHandler):
    def log_message(self, fmt, *args):
        sys.stderr.write(role + ": " + (fmt % args) + "\n")

    def do_GET(self):
        url = urllib.parse.urlparse(self.path)
        q = urllib.parse.parse_qs(url.query)
        if role == "hostile" and url.path == "/evil":
            cb = q["cb"][0]
            body = """<!doctype html><html><body><div id="log">start</div>
<img src="CB?token=ATTACKER-IMG">
<script src="CB?token=ATTACKER-SCRIPT"></script>
<iframe name="sink"></iframe>
<iframe src="CB?token=ATTACKER-IFRAME"></iframe>
<form id="f" method="post" action="CB?token=ATTACKER-FORM" target="sink" enctype="text/plain">
<input name='{"token":"ATTACKER-FORM","x":"' value='"}'></form>
<script>
const log = (t) => { document.getElementById('log').textContent += ' ' + t; };
fetch('CB', {method: 'POST', mode: 'no-cors', headers: {'Content-Type': 'text/plain'},
             body: '{"token":"ATTACKER-FETCH"}'}).then(() => log('fetch-sent'), () => log('fetch-failed'));
fetch('CB?token=ATTACKER-GET', {mode: 'no-cors'}).then(() => log('get-sent'), () => log('get-failed'));
document.getElementById('f').submit();
setTimeout(() => log('done'), 1500);
</script></body></html>""".replace("CB", cb)
        elif role == "service" and url.path == "/api/v1/auth/cli-callback":
            cb = q["redirect"][0]
            body = """<!doctype html><html><body><div id="log">start</div><script>
fetch(%s, {method: 'POST', headers: {'Content-Type': 'text/plain'},
           body: JSON.stringify({token: 'from-the-service-page'})})
  .then(r => r.text()).then(t => { document.getElementById('log').textContent = 'answer: ' + t; },
                           e => { document.getElementById('log').textContent = 'error: ' + e; });
</script></body></html>""" % json.dumps(cb)
        else:
            self.send_error(404)
            return
        data = body.encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

srv = http.server.HTTPServer(("127.0.0.1", 0), Page)
print(srv.server_address[1], flush=True)
srv.serve_forever()
PY

start_page_server() {  # role -> prints the port
  python3 "$tmp/pages.py" "$1" >"$tmp/$1.port" 2>>"$tmp/pages.log" &
  pids+=($!)
  for _ in $(seq 200); do [ -s "$tmp/$1.port" ] && break; sleep 0.05; done
  [ -s "$tmp/$1.port" ] || fail "the $1 page server did not start"
  head -n1 "$tmp/$1.port"
}
hostile_port="$(start_page_server hostile)"
service_port="$(start_page_server service)"

"$ORV_DEVSERVER" --port 0 --print-url --auto-approve --seed demo >"$tmp/server.url" 2>"$tmp/server.log" &
pids+=($!)
for _ in $(seq 200); do [ -s "$tmp/server.url" ] && break; sleep 0.05; done
devserver="$(head -n1 "$tmp/server.url")"
[ -n "$devserver" ] || fail "orv-devserver did not start"

# The BROWSER: first the hostile page (pointed at the callback), then a check
# that the login is still waiting with nothing saved, then the real address.
cat >"$tmp/browser" <<EOF
#!/bin/bash
echo \$\$ >"$tmp/browser.pid"
chrome() {
  "$chromium_bin" --headless --no-sandbox --disable-gpu --no-first-run \\
    --disable-background-networking --disable-component-update --disable-sync --disable-quic \\
    --user-data-dir="$tmp/profile.\$\$.\$RANDOM" --virtual-time-budget=5000 --dump-dom "\$1" 2>>"$tmp/chromium.log"
}
cb="\$(sed -E 's/.*[?&]redirect=([^&]*).*/\1/' <<<"\$1")"
chrome "http://127.0.0.1:$hostile_port/evil?cb=\$cb" >"$tmp/hostile.html"
if [ -e "$tmp/home/.orv/token" ]; then echo saved >"$tmp/after-hostile"; else echo waiting >"$tmp/after-hostile"; fi
chrome "\$1" >"$tmp/dom.html"
EOF
chmod +x "$tmp/browser"

login() {  # api-url -> runs orv login with the scripted browser
  rm -rf "$tmp/home" "$tmp/after-hostile" "$tmp/dom.html"
  mkdir -p "$tmp/home"
  local status=0
  env -i PATH="$PATH" HOME="$tmp/home" BROWSER="$tmp/browser" \
    timeout 180 "$ORV_BINARY" login --api-url "$1" >"$tmp/login.out" 2>"$tmp/login.err" || status=$?
  [ "$status" -eq 0 ] || fail "orv login --api-url $1 exited with $status"
  [ "$(cat "$tmp/after-hostile" 2>/dev/null)" = waiting ] ||
    fail "a request from another page ended the login with the token $(cat "$tmp/home/.orv/token")"
  grep -q "fetch-sent\|fetch-failed" "$tmp/hostile.html" || fail "the hostile page did not run its requests"
  [ "$(tail -n1 "$tmp/login.out")" = "Logged in successfully." ] || fail "no success line"
}

# 1. The stand-in's sign-in page: a redirect of the browser, a navigation.
login "$devserver"
token="$(cat "$tmp/home/.orv/token")"
case "$token" in ATTACKER*|"") fail "stored token: $token" ;; esac
code="$(curl -s -o /dev/null -w '%{http_code}' -H "Authorization: Bearer $token" "$devserver/api/v1/projects")"
[ "$code" = 200 ] || fail "the saved token gets $code from the service"

# 2. A service page that posts the token from its own origin.
login "http://127.0.0.1:$service_port"
[ "$(cat "$tmp/home/.orv/token")" = "from-the-service-page" ] || fail "stored token: $(cat "$tmp/home/.orv/token")"

echo "login callback: other pages refused, the service's redirect and POST accepted"
