#!/usr/bin/env bash
# `orv run -- true` against curl fetching the same JSON export followed by
# `env true`, in the same run, against orv-devserver on loopback. Target:
# within 1.1x.
#
#   bench/run.sh                     uses build/ (ORV_BUILD_DIR to change)
#   SECRETS=10000 bench/run.sh
set -euo pipefail
secrets="${SECRETS:-100}"
runs="${RUNS:-100}"
source "$(dirname "$0")/_service.sh"
export ORV_ALLOW_INSECURE=1

url="$export_url&format=json"
"$orv" run -- true || { echo "bench: orv run failed" >&2; exit 1; }
[ "$("$orv" run -- sh -c 'printf %s "$SECRET_00000"')" = "value-0-$(printf 'x%.0s' $(seq 40))" ] ||
  { echo "bench: orv run did not pass the secrets" >&2; exit 1; }

hyperfine -N --warmup 5 --runs "$runs" --export-json "$tmp/result.json" \
  -n "curl + env true" "sh -c \"curl -sf -o /dev/null -H 'Authorization: Bearer $token' '$url' && exec env true\"" \
  -n "orv run -- true" "$orv run -- true"

python3 - "$tmp/result.json" "$secrets" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
c, o = r["curl + env true"], r["orv run -- true"]
print(f"{sys.argv[2]} secrets")
print(f"curl + env true  {c['mean']*1000:7.2f} ms ± {c['stddev']*1000:.2f}")
print(f"orv run -- true  {o['mean']*1000:7.2f} ms ± {o['stddev']*1000:.2f}")
print(f"ratio orv/reference (mean) = {o['mean']/c['mean']:.2f}x, (median) = {o['median']/c['median']:.2f}x")
PY
