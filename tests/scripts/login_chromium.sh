#!/usr/bin/env bash
# `orv login` with a real browser: headless Chromium is the BROWSER. It opens
# the stand-in service's sign-in page (auto-approve), follows it to the
# loopback callback, and the token lands in ~/.orv/token (0600, in a 0700
# directory). The browser is killed afterwards, whatever happened.
set -euo pipefail

: "${ORV_BINARY:?}" "${ORV_DEVSERVER:?orv-devserver was not built}"
chromium_bin="$(command -v chromium || true)"
[ -n "$chromium_bin" ] || { echo "chromium is not installed (scripts/bootstrap installs it)" >&2; exit 1; }

tmp="$(mktemp -d)"
server_pid=""
cleanup() {
  # The browser runs in a session of its own (orv starts it detached): end
  # its whole process group, then anything still using our profile directory.
  if [ -s "$tmp/browser.pid" ]; then
    bpid="$(cat "$tmp/browser.pid")"
    kill -TERM -- "-$bpid" 2>/dev/null || true
    sleep 0.5
    kill -KILL -- "-$bpid" 2>/dev/null || true
  fi
  for pid in $(pgrep -f -- "--user-data-dir=$tmp/profile" || true); do kill -KILL "$pid" 2>/dev/null || true; done
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for f in login.out login.err dom.html server.log; do
    [ -s "$tmp/$f" ] && { echo "--- $f" >&2; tail -n 20 "$tmp/$f" >&2; }
  done
  exit 1
}

mkdir -p "$tmp/home"
"$ORV_DEVSERVER" --port 0 --print-url --auto-approve --seed demo >"$tmp/server.url" 2>"$tmp/server.log" &
server_pid=$!
for _ in $(seq 200); do [ -s "$tmp/server.url" ] && break; sleep 0.05; done
api="$(head -n1 "$tmp/server.url")"
[ -n "$api" ] || fail "orv-devserver did not start"

cat >"$tmp/browser" <<EOF
#!/bin/sh
echo \$\$ >"$tmp/browser.pid"
exec "$chromium_bin" --headless --no-sandbox --disable-gpu --no-first-run \\
  --disable-background-networking --disable-component-update --disable-sync --disable-quic \\
  --user-data-dir="$tmp/profile" --dump-dom "\$1" >"$tmp/dom.html" 2>"$tmp/chromium.log"
EOF
chmod +x "$tmp/browser"

status=0
env -i PATH="$PATH" HOME="$tmp/home" BROWSER="$tmp/browser" \
  timeout 180 "$ORV_BINARY" login --api-url "$api" >"$tmp/login.out" 2>"$tmp/login.err" || status=$?
[ "$status" -eq 0 ] || fail "orv login exited with $status"

url_line="$(sed -n 3p "$tmp/login.out")"
case "$url_line" in
  "  $api/api/v1/auth/cli-callback?redirect=http://127.0.0.1:"*/callback) ;;
  *) fail "unexpected login address line: $url_line" ;;
esac
expected="$(printf 'Opening browser to log in...\nIf it does not open, visit:\n%s\nLogged in successfully.' "$url_line")"
[ "$(cat "$tmp/login.out")" = "$expected" ] || fail "unexpected output"
[ ! -s "$tmp/login.err" ] || fail "unexpected standard error"

token_file="$tmp/home/.orv/token"
[ -f "$token_file" ] || fail "no token file"
[ "$(stat -c %a "$tmp/home/.orv")" = 700 ] || fail "token directory mode $(stat -c %a "$tmp/home/.orv")"
[ "$(stat -c %a "$token_file")" = 600 ] || fail "token file mode $(stat -c %a "$token_file")"
token="$(cat "$token_file")"
[ -n "$token" ] || fail "empty token"
# The token is one the service issued, and it works.
code="$(curl -s -o /dev/null -w '%{http_code}' -H "Authorization: Bearer $token" "$api/api/v1/projects")"
[ "$code" = 200 ] || fail "the saved token gets $code from the service"
# Beside it: the origin it may be sent to, then the address the login used.
[ "$(cat "$tmp/home/.orv/token-origin")" = "${api}"$'\n'"${api}" ] ||
  fail "origin on record: $(cat "$tmp/home/.orv/token-origin")"

# The browser was shown the answer, although the server closed at once.
for _ in $(seq 100); do grep -q "Logged in. You can close this tab." "$tmp/dom.html" 2>/dev/null && break; sleep 0.1; done
grep -q "Logged in. You can close this tab." "$tmp/dom.html" || fail "the browser did not show the answer"

echo "login with headless Chromium: token saved, browser shown the answer"
