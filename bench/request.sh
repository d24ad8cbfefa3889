#!/usr/bin/env bash
# Compares `orv secrets list` with curl making the same request (same address,
# same bearer token, same reply) against the stand-in service on loopback, in
# the same run, with hyperfine. Prints the ratio orv / curl.
#
#   bench/request.sh                 uses build/ (ORV_BUILD_DIR to change)
#   SECRETS=200 RUNS=100 ROUNDS=5 bench/request.sh
#
# Environment: ORV_BUILD_DIR (default build), SECRETS (secrets in the listed
# environment, default 50), RUNS (runs per command and round, default 40),
# ROUNDS (default 3).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${ORV_BUILD_DIR:-$top/build}"
case "$build" in /*) ;; *) build="$top/$build" ;; esac
orv="${ORV_BINARY:-$build/orv}"
devserver="${ORV_DEVSERVER:-$build/orv-devserver}"
secrets="${SECRETS:-50}"
runs="${RUNS:-40}"
rounds="${ROUNDS:-3}"

for tool in hyperfine curl python3; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is needed (scripts/bootstrap installs it)" >&2; exit 1; }
done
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
secrets = {f"SECRET_{i:04d}": f"value-{i}-" + "x" * 24 for i in range(n)}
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
printf 'project = "%s"\ndefaultEnv = "%s"\napiURL = "%s"\n' "$project" "$env" "$api" >"$tmp/app/.orvfile"

url="$api/api/v1/projects/$project/secrets?env=$env"
cd "$tmp/app"
export HOME="$tmp/home"
unset ORV_ENV ORV_ALLOW_INSECURE http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY

# Both must work before they are timed.
HOME="$tmp/home" "$orv" secrets list --allow-insecure >"$tmp/orv.out" ||
  { echo "bench: orv secrets list failed" >&2; exit 1; }
curl -sf -H "Authorization: Bearer $token" "$url" -o "$tmp/curl.out" ||
  { echo "bench: curl request failed" >&2; exit 1; }
echo "orv listed $(grep -c SECRET_ "$tmp/orv.out" || true) of $secrets secrets; curl got $(wc -c <"$tmp/curl.out") bytes"

# Several short rounds, each timing both commands back to back, so that a
# change in the machine's load during the run weighs on both sides alike.
for round in $(seq "$rounds"); do
  hyperfine -N --warmup 5 --runs "$runs" --export-json "$tmp/result-$round.json" \
    -n curl "curl -sf -o /dev/null -H 'Authorization: Bearer $token' $url" \
    -n orv "$orv secrets list --allow-insecure"
done

python3 - "$tmp"/result-*.json <<'PY'
import json, statistics, sys
ratios = []
for path in sys.argv[1:]:
    r = {x["command"]: x for x in json.load(open(path))["results"]}
    c, o = r["curl"], r["orv"]
    ratios.append(o["median"] / c["median"])
    print(f"round: curl {c['median']*1000:6.2f} ms, orv {o['median']*1000:6.2f} ms (medians), orv/curl {ratios[-1]:.2f}x")
print(f"orv secrets list / curl, median of {len(ratios)} rounds: {statistics.median(ratios):.2f}x")
PY
