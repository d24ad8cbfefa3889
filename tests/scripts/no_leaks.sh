#!/usr/bin/env bash
# A full session against the stand-in service: login, init, envs, set, list,
# pull, push, run, logout. No secret value and no token may appear in anything
# orv prints, and the token file and .env are never readable by others.
set -euo pipefail
tmp="$(mktemp -d)"
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

secret_a="s3cr3t-alpha-$RANDOM$RANDOM"
secret_b="s3cr3t-bravo-$RANDOM$RANDOM"
secret_c="s3cr3t-charlie-$RANDOM$RANDOM"
cat >"$tmp/seed.json" <<JSON
{"projects":[{"id":"p1","slug":"web","envs":[{"name":"development","secrets":{"ALPHA":"$secret_a"}}]}],"tokens":[]}
JSON
"$ORV_DEVSERVER" --port 0 --print-url --auto-approve --seed "$tmp/seed.json" >"$tmp/server.out" 2>"$tmp/server.log" &
server_pid=$!
for _ in $(seq 200); do [ -s "$tmp/server.out" ] && break; sleep 0.05; done
api="$(head -n1 "$tmp/server.out")"

mkdir -p "$tmp/home" "$tmp/app"
cat >"$tmp/browser" <<'SH'
#!/bin/sh
exec curl -s -L -o /dev/null "$1"
SH
chmod +x "$tmp/browser"
export HOME="$tmp/home" BROWSER="$tmp/browser"
unset ORV_ENV ORV_ALLOW_INSECURE
cd "$tmp/app"
umask 022  # a permissive umask: the files must still be owner-only

log="$tmp/outputs"
: >"$log"
orv() { "$ORV_BINARY" "$@" >>"$log" 2>&1; }
modes_ok() {
  for f in "$HOME/.orv/token" .env; do
    [ -e "$f" ] || continue
    m="$(stat -c %a "$f")"
    [ "$m" = 600 ] || fail "$f has mode $m after orv $*"
  done
  [ ! -d "$HOME/.orv" ] || [ "$(stat -c %a "$HOME/.orv")" = 700 ] || fail "~/.orv is not owner-only after orv $*"
}

orv login --api-url "$api"; modes_ok login
token="$(cat "$HOME/.orv/token")"
[ -n "$token" ] || fail "no token saved"
orv init --api-url "$api" --allow-insecure; modes_ok init
orv envs --allow-insecure; modes_ok envs
orv secrets set --allow-insecure "BRAVO=$secret_b"; modes_ok set
orv secrets list --allow-insecure; modes_ok list
orv secrets pull --allow-insecure; modes_ok pull
grep -q "$secret_b" .env || fail ".env lacks the pulled secret"
echo "CHARLIE=$secret_c" >>.env
chmod 600 .env
orv secrets push --allow-insecure; modes_ok push
ORV_ALLOW_INSECURE=1 "$ORV_BINARY" run -- sh -c '[ -n "$ALPHA" ] && [ -n "$CHARLIE" ]' >>"$log" 2>&1 ||
  fail "run did not inject the secrets"
# A failing service call and a bad argument print nothing secret either.
orv secrets set "=nokey" || true
orv logout --api-url "$api" --allow-insecure; modes_ok logout

for s in "$secret_a" "$secret_b" "$secret_c" "$token"; do
  if grep -qF -- "$s" "$log"; then fail "a secret or the token appears in orv's output"; fi
  if grep -qF -- "$s" "$tmp/server.log"; then fail "a secret or the token appears in the service's log"; fi
done
grep -q "Logged out." "$log" || fail "the session did not run to the end: $(cat "$log")"
echo "no secret or token in any output; files owner-only"
