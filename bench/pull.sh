#!/usr/bin/env bash
# `orv secrets pull` of a 10,000-secret environment against curl downloading
# the same export to a file, in the same run, against orv-devserver on
# loopback. Target: within 1.1x of curl, and a peak RSS under twice the
# export's size plus 8 MB.
#
#   bench/pull.sh                    uses build/ (ORV_BUILD_DIR to change)
#   SECRETS=50000 RUNS=20 bench/pull.sh
set -euo pipefail
secrets="${SECRETS:-10000}"
runs="${RUNS:-30}"
source "$(dirname "$0")/_service.sh"

url="$export_url&format=dotenv"
"$orv" secrets pull --allow-insecure >"$tmp/orv.out" || { echo "bench: orv secrets pull failed" >&2; exit 1; }
curl -sf -H "Authorization: Bearer $token" "$url" -o "$tmp/curl.env" || { echo "bench: curl failed" >&2; exit 1; }
cmp -s .env "$tmp/curl.env" || { echo "bench: .env differs from the export" >&2; exit 1; }
size=$(wc -c <.env)
echo "$(cat "$tmp/orv.out") ($size bytes)"

hyperfine -N --warmup 3 --runs "$runs" --export-json "$tmp/result.json" \
  -n "curl -o" "curl -sf -o $tmp/curl.env -H 'Authorization: Bearer $token' $url" \
  -n "orv secrets pull" "$orv secrets pull --allow-insecure"

rss=$(peak_rss_kib "$orv" secrets pull --allow-insecure)
curl_rss=$(peak_rss_kib curl -sf -o "$tmp/curl.env" -H "Authorization: Bearer $token" "$url")
python3 - "$tmp/result.json" "$rss" "$curl_rss" "$size" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
c, o = r["curl -o"], r["orv secrets pull"]
rss, curl_rss, size = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
limit = (2 * size + 8 * 1024 * 1024) // 1024
print(f"curl -o           {c['mean']*1000:7.2f} ms ± {c['stddev']*1000:.2f}")
print(f"orv secrets pull  {o['mean']*1000:7.2f} ms ± {o['stddev']*1000:.2f}")
print(f"ratio orv/curl (mean) = {o['mean']/c['mean']:.2f}x, (median) = {o['median']/c['median']:.2f}x")
print(f"peak RSS: orv {rss} KiB (limit {limit} KiB = 2 x export + 8 MiB), curl {curl_rss} KiB")
PY
