# Sourced by the script tests: a throw-away directory removed on exit, a home
# holding the token "tok", a working directory, and the stand-in service or a
# small misbehaving one written in Python.
#
#   source "$(dirname "$0")/lib/sandbox.bash"
#   sandbox                      # $tmp, HOME=$tmp/home, cd $tmp/app
#   devserver "$seed_json"       # sets $api
#   bind "$api"                  # .orvfile for project p1, environment dev, and
#                                # the token recorded as issued by $api
set -euo pipefail
tmp="$(mktemp -d)"
pids=()
cleanup_hooks=()
cleanup() {
  for h in "${cleanup_hooks[@]}"; do eval "$h" || true; done
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

sandbox() {
  mkdir -p "$tmp/home/.orv" "$tmp/app"
  printf 'tok' >"$tmp/home/.orv/token"
  chmod 700 "$tmp/home/.orv"; chmod 600 "$tmp/home/.orv/token"
  export HOME="$tmp/home"
  unset ORV_ENV ORV_ALLOW_INSECURE
  cd "$tmp/app"
}

# bind API_URL: the project file names API_URL, and the sandbox's token is
# recorded as issued there (origin line, then the address), as a login keeps it.
bind() {
  printf 'project = "p1"\ndefaultEnv = "dev"\napiURL = "%s"\n' "$1" >.orvfile
  printf '%s\n%s' "$1" "$1" >"$HOME/.orv/token-origin"
  chmod 600 "$HOME/.orv/token-origin"
}

# devserver SEED_JSON: starts orv-devserver seeded with the document; sets api.
devserver() {
  printf '%s\n' "$1" >"$tmp/seed.json"
  : >"$tmp/dev.url"
  "$ORV_DEVSERVER" --port 0 --print-url --seed "$tmp/seed.json" >"$tmp/dev.url" 2>"$tmp/dev.log" &
  pids+=($!)
  for _ in $(seq 200); do [ -s "$tmp/dev.url" ] && break; sleep 0.05; done
  api="$(head -n1 "$tmp/dev.url")"
}

# python_service NAME < SCRIPT: runs the Python script, which listens on a
# loopback port of its own and writes the port number to the file named by
# its first argument; sets port.
python_service() {
  local portfile="$tmp/port.$1"
  python3 - "$portfile" <&0 >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 200); do [ -s "$portfile" ] && break; sleep 0.05; done
  port="$(cat "$portfile")"
}
