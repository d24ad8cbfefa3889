#!/usr/bin/env bash
# `orv secrets get NAME` and `orv secrets export` against curl printing the same
# export to standard output, in the same run, against orv-devserver on
# loopback: get beside curl of the JSON export it reads, export (dotenv) and
# export --format shell beside curl of the dotenv and JSON exports. Target:
# within 1.1x of curl.
#
#   bench/stdout.sh                  uses build/ (ORV_BUILD_DIR to change)
#   SECRETS=10000 RUNS=20 ROUNDS=5 bench/stdout.sh
set -euo pipefail
secrets="${SECRETS:-50}"
runs="${RUNS:-30}"
rounds="${ROUNDS:-3}"
source "$(dirname "$0")/_service.sh"

json_url="$export_url&format=json"
dotenv_url="$export_url&format=dotenv"
auth="Authorization: Bearer $token"
"$orv" secrets get SECRET_00000 --allow-insecure >"$tmp/get.out" || { echo "bench: orv secrets get failed" >&2; exit 1; }
[ "$(cat "$tmp/get.out")" = "value-0-$(printf 'x%.0s' $(seq 40))" ] || { echo "bench: orv secrets get printed something else" >&2; exit 1; }
"$orv" secrets export --allow-insecure >"$tmp/orv.env"
curl -sf -H "$auth" "$dotenv_url" >"$tmp/curl.env"
cmp -s "$tmp/orv.env" "$tmp/curl.env" || { echo "bench: export differs from curl's" >&2; exit 1; }
"$orv" secrets export --format shell --allow-insecure >/dev/null || { echo "bench: shell export failed" >&2; exit 1; }
echo "$secrets secrets, export $(wc -c <"$tmp/curl.env") bytes"

for round in $(seq "$rounds"); do
  hyperfine -N --warmup 3 --runs "$runs" --export-json "$tmp/result-$round.json" \
    -n "curl json" "curl -sf -H '$auth' $json_url" \
    -n "orv secrets get" "$orv secrets get SECRET_00000 --allow-insecure" \
    -n "curl dotenv" "curl -sf -H '$auth' $dotenv_url" \
    -n "orv secrets export" "$orv secrets export --allow-insecure" \
    -n "orv secrets export --format shell" "$orv secrets export --format shell --allow-insecure"
done

python3 - "$tmp"/result-*.json <<'PY'
import json, statistics, sys
pairs = [("orv secrets get", "curl json"), ("orv secrets export", "curl dotenv"),
         ("orv secrets export --format shell", "curl json")]
ratios = {p: [] for p in pairs}
for path in sys.argv[1:]:
    r = {x["command"]: x for x in json.load(open(path))["results"]}
    parts = []
    for o, c in pairs:
        ratios[(o, c)].append(r[o]["median"] / r[c]["median"])
        parts.append(f"{o} {r[o]['median']*1000:.2f} ms / {c} {r[c]['median']*1000:.2f} ms = {ratios[(o, c)][-1]:.2f}x")
    print("round: " + "; ".join(parts))
for (o, c), rs in ratios.items():
    print(f"{o} / {c}, median of {len(rs)} rounds: {statistics.median(rs):.2f}x (target 1.10x)")
PY
