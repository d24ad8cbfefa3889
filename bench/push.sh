#!/usr/bin/env bash
# `orv secrets push` of a 10,000-line .env against curl POSTing the same import
# body (the same JSON orv sends, with the same headers), in the same run,
# against orv-devserver on loopback. Target: within 1.2x of curl.
#
#   bench/push.sh                    uses build/ (ORV_BUILD_DIR to change)
#   SECRETS=50000 RUNS=20 ROUNDS=5 bench/push.sh
set -euo pipefail
secrets="${SECRETS:-10000}"
runs="${RUNS:-20}"
rounds="${ROUNDS:-3}"
source "$(dirname "$0")/_service.sh"

url="$api/api/v1/projects/$project/secrets/import"
# The .env and the body orv makes of it: names in byte order, compact JSON.
python3 - "$tmp/app/.env" "$tmp/body.json" "$env" "$secrets" <<'PY'
import json, sys
env_path, body_path, env, n = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
pairs = {f"SECRET_{i:05d}": f"value-{i}-" + "y" * 40 for i in range(n)}
with open(env_path, "w") as f:
    for k, v in pairs.items():
        f.write(f'{k}="{v}"\n')
with open(body_path, "w") as f:
    json.dump({"env": env, "secrets": pairs}, f, separators=(",", ":"), sort_keys=True)
PY

# Both must work before they are timed.
"$orv" secrets push --allow-insecure >"$tmp/orv.out" || { echo "bench: orv secrets push failed" >&2; exit 1; }
curl -sf -o "$tmp/curl.out" -H "Authorization: Bearer $token" -H "Content-Type: application/json" \
  --data-binary "@$tmp/body.json" "$url" || { echo "bench: curl failed" >&2; exit 1; }
echo "$(cat "$tmp/orv.out") from $(wc -l <.env) lines, $(wc -c <.env) bytes; curl got: $(cat "$tmp/curl.out")"

# Several short rounds, each timing both commands back to back, so that a
# change in the machine's load during the run weighs on both sides alike.
for round in $(seq "$rounds"); do
  hyperfine -N --warmup 3 --runs "$runs" --export-json "$tmp/result-$round.json" \
    -n "curl POST" "curl -sf -o /dev/null -H 'Authorization: Bearer $token' -H 'Content-Type: application/json' --data-binary @$tmp/body.json $url" \
    -n "orv secrets push" "$orv secrets push --allow-insecure"
done

python3 - "$tmp"/result-*.json <<'PY'
import json, statistics, sys
ratios = []
for path in sys.argv[1:]:
    r = {x["command"]: x for x in json.load(open(path))["results"]}
    c, o = r["curl POST"], r["orv secrets push"]
    ratios.append(o["median"] / c["median"])
    print(f"round: curl POST {c['median']*1000:6.2f} ms, orv secrets push {o['median']*1000:6.2f} ms (medians), {ratios[-1]:.2f}x")
print(f"orv secrets push / curl POST, median of {len(ratios)} rounds: {statistics.median(ratios):.2f}x")
PY
