# Sourced by bench/request.sh, bench/pull.sh and bench/run.sh: starts orv-devserver on loopback
# with one environment of $secrets secrets and a bound working directory, and
# sets $tmp, $api, $token, $project, $env, $orv, $export_url (without format).
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${ORV_BUILD_DIR:-$top/build}"
case "$build" in /*) ;; *) build="$top/$build" ;; esac
orv="${ORV_BINARY:-$build/orv}"
devserver="${ORV_DEVSERVER:-$build/orv-devserver}"

for tool in hyperfine curl python3; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is needed (scripts/bootstrap installs it)" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "bench: GNU time is needed (scripts/bootstrap installs it)" >&2; exit 1; }
for bin in "$orv" "$devserver"; do
  [ -x "$bin" ] || { echo "bench: $bin not built (cmake --build build)" >&2; exit 1; }
done

tmp="$(mktemp -d)"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT INT TERM

token="bench-token-0123456789abcdef"
project="prj_bench"
env="development"
python3 - "$tmp/seed.json" "$token" "$project" "$env" "$secrets" <<'PY'
import json, sys
path, token, project, env, n = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
secrets = {f"SECRET_{i:05d}": f"value-{i}-" + "x" * 40 for i in range(n)}
doc = {"projects": [{"id": project, "slug": "bench", "envs": [{"name": env, "secrets": secrets}]}],
       "tokens": [{"token": token}]}
with open(path, "w") as f:
    json.dump(doc, f)
PY

"$devserver" --port 0 --print-url --seed "$tmp/seed.json" >"$tmp/server.out" 2>"$tmp/server.err" &
server_pid=$!
for _ in $(seq 200); do [ -s "$tmp/server.out" ] && break; sleep 0.05; done
api="$(head -n1 "$tmp/server.out")"
[ -n "$api" ] || { echo "bench: orv-devserver printed no address" >&2; cat "$tmp/server.err" >&2; exit 1; }

mkdir -p "$tmp/home/.orv" "$tmp/app"
printf '%s' "$token" >"$tmp/home/.orv/token"
chmod 700 "$tmp/home/.orv"
chmod 600 "$tmp/home/.orv/token"
# The token is recorded as issued by this service (origin, then address), as a login keeps it.
printf '%s\n%s' "$api" "$api" >"$tmp/home/.orv/token-origin"
chmod 600 "$tmp/home/.orv/token-origin"
printf 'project = "%s"\ndefaultEnv = "%s"\napiURL = "%s"\n' "$project" "$env" "$api" >"$tmp/app/.orvfile"

export_url="$api/api/v1/projects/$project/secrets/export?env=$env"
cd "$tmp/app"
export HOME="$tmp/home"
unset ORV_ENV ORV_ALLOW_INSECURE CI http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY

# Peak resident set size in KiB of one run of a command (argv words). GNU time
# forks from a process much smaller than the command, so the peak it reports
# is the command's own (a fork from python would report python's).
peak_rss_kib() {
  local out
  out=$(/usr/bin/time -f '%M' "$@" 2>&1 >/dev/null) || { echo "bench: command failed: $*" >&2; return 1; }
  printf '%s\n' "$out" | tail -n1
}
