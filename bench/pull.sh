#!/usr/bin/env bash
# `orv secrets pull` of a 10,000-secret environment against curl downloading
# the same export to a file, in the same run, against orv-devserver on
# loopback. Target: within 1.1x of curl, and a peak RSS under twice the
# export's size plus 8 MB.
#
#   bench/pull.sh                    uses build/ (ORV_BUILD_DIR to change)
#   SECRETS=50000 RUNS=20 ROUNDS=5 bench/pull.sh
set -euo pipefail
secrets="${SECRETS:-10000}"
runs="${RUNS:-20}"
rounds="${ROUNDS:-3}"
source "$(dirname "$0")/_service.sh"

url="$export_url&format=dotenv"
"$orv" secrets pull --allow-insecure >"$tmp/orv.out" || { echo "bench: orv secrets pull failed" >&2; exit 1; }
curl -sf -H "Authorization: Bearer $token" "$url" -o "$tmp/curl.env" || { echo "bench: curl failed" >&2; exit 1; }
cmp -s .env "$tmp/curl.env" || { echo "bench: .env differs from the export" >&2; exit 1; }
size=$(wc -c <.env)
echo "$(cat "$tmp/orv.out") ($size bytes)"

# For the record only: the same pull with fsync() turned into a no-op by a
# preloaded shim (started through env(1), one exec more), which shows what the
# flush to stable storage costs on this machine's disk.
printf 'int fsync(int fd) { (void)fd; return 0; }\n' >"$tmp/nofsync.c"
nofsync=""
if cc -shared -fPIC -o "$tmp/nofsync.so" "$tmp/nofsync.c" 2>/dev/null; then nofsync="$tmp/nofsync.so"; fi

# Several short rounds, each timing the commands back to back, so that a
# change in the machine's load during the run weighs on all sides alike.
for round in $(seq "$rounds"); do
  extra=()
  [ -n "$nofsync" ] && extra=(-n "orv secrets pull without fsync" "env LD_PRELOAD=$nofsync $orv secrets pull --allow-insecure")
  hyperfine -N --warmup 3 --runs "$runs" --export-json "$tmp/result-$round.json" \
    -n "curl -o" "curl -sf -o $tmp/curl.env -H 'Authorization: Bearer $token' $url" \
    -n "orv secrets pull" "$orv secrets pull --allow-insecure" "${extra[@]}"
done

rss=$(peak_rss_kib "$orv" secrets pull --allow-insecure)
curl_rss=$(peak_rss_kib curl -sf -o "$tmp/curl.env" -H "Authorization: Bearer $token" "$url")
python3 - "$rss" "$curl_rss" "$size" "$tmp"/result-*.json <<'PY'
import json, statistics, sys
rss, curl_rss, size = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
ratios, unsynced = [], []
for path in sys.argv[4:]:
    r = {x["command"]: x for x in json.load(open(path))["results"]}
    c, o = r["curl -o"], r["orv secrets pull"]
    ratios.append(o["median"] / c["median"])
    line = f"round: curl -o {c['median']*1000:6.2f} ms, orv secrets pull {o['median']*1000:6.2f} ms (medians), {ratios[-1]:.2f}x"
    if "orv secrets pull without fsync" in r:
        n = r["orv secrets pull without fsync"]
        unsynced.append(n["median"] / c["median"])
        line += f"; without fsync {n['median']*1000:6.2f} ms, {unsynced[-1]:.2f}x"
    print(line)
print(f"orv secrets pull / curl -o, median of {len(ratios)} rounds: {statistics.median(ratios):.2f}x")
if unsynced:
    print(f"  the same without fsync (record only): {statistics.median(unsynced):.2f}x")
limit = (2 * size + 8 * 1024 * 1024) // 1024
print(f"peak RSS: orv {rss} KiB (limit {limit} KiB = 2 x export + 8 MiB), curl {curl_rss} KiB")
PY
