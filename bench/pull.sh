#!/usr/bin/env bash
# `orv secrets pull` of a 10,000-secret environment against curl downloading
# the same export to a file, in the same run, against orv-devserver on
# loopback. Targets: within 1.05x of curl with the flush to disk left out of
# both (its cost is shown beside), and a peak RSS within curl's plus 2 MiB.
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

# The flush to stable storage before the rename is a deliberate durability
# cost that curl -o does not pay: the comparison leaves it out of both, with
# fsync() made a no-op by a preloaded shim. Every command starts through
# env(1) so that each pays the same extra exec; the pull with its flush is
# timed beside, for the record.
printf 'int fsync(int fd) { (void)fd; return 0; }\nint fdatasync(int fd) { (void)fd; return 0; }\n' >"$tmp/noflush.c"
cc -shared -fPIC -o "$tmp/noflush.so" "$tmp/noflush.c" || { echo "bench: cannot build the fsync shim" >&2; exit 1; }
noflush="LD_PRELOAD=$tmp/noflush.so"

# Several short rounds, each timing the commands back to back, so that a
# change in the machine's load during the run weighs on all sides alike.
for round in $(seq "$rounds"); do
  hyperfine -N --warmup 3 --runs "$runs" --export-json "$tmp/result-$round.json" \
    -n "curl -o" "env $noflush curl -sf -o $tmp/curl.env -H 'Authorization: Bearer $token' $url" \
    -n "orv secrets pull without flush" "env $noflush $orv secrets pull --allow-insecure" \
    -n "orv secrets pull" "env $orv secrets pull --allow-insecure"
done

rss=$(peak_rss_kib "$orv" secrets pull --allow-insecure)
curl_rss=$(peak_rss_kib curl -sf -o "$tmp/curl.env" -H "Authorization: Bearer $token" "$url")
python3 - "$rss" "$curl_rss" "$tmp"/result-*.json <<'PY'
import json, statistics, sys
rss, curl_rss = int(sys.argv[1]), int(sys.argv[2])
ratios, flush = [], []
for path in sys.argv[3:]:
    r = {x["command"]: x for x in json.load(open(path))["results"]}
    c, n, o = r["curl -o"], r["orv secrets pull without flush"], r["orv secrets pull"]
    ratios.append(n["median"] / c["median"])
    flush.append(o["median"] - n["median"])
    print(f"round: curl -o {c['median']*1000:6.2f} ms, orv secrets pull without flush {n['median']*1000:6.2f} ms, "
          f"{ratios[-1]:.2f}x; with its flush {o['median']*1000:6.2f} ms (medians)")
print(f"orv secrets pull / curl -o, both without flush, median of {len(ratios)} rounds: {statistics.median(ratios):.2f}x")
print(f"  the flush to disk adds {statistics.median(flush)*1000:.1f} ms (median of rounds; record only)")
limit = curl_rss + 2048
print(f"peak RSS: orv {rss} KiB, curl {curl_rss} KiB (limit curl + 2 MiB = {limit} KiB)")
PY
