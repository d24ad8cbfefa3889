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
secrets="${SECRETS:-50}"
runs="${RUNS:-40}"
rounds="${ROUNDS:-3}"
source "$(dirname "$0")/_service.sh"

url="$api/api/v1/projects/$project/secrets?env=$env"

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
