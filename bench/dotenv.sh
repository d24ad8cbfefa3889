#!/usr/bin/env bash
# The .env reader, for the record (no target): timed with hyperfine in the
# same run as
#   - `wc -l` reading the same 100,000-line file (about 5 MB), the floor of
#     any line reader;
#   - python3-dotenv on a 10,000-line file, the reader most users know.
# Prints each mean and the ratios.
#
#   bench/dotenv.sh                  uses build/ (ORV_BUILD_DIR to change)
#   LINES=200000 bench/dotenv.sh
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${ORV_BUILD_DIR:-$top/build}"
case "$build" in /*) ;; *) build="$top/$build" ;; esac
reader="$build/bench_dotenv"
lines="${LINES:-100000}"
small="${SMALL_LINES:-10000}"

for tool in hyperfine python3 wc; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is needed (scripts/bootstrap installs it)" >&2; exit 1; }
done
[ -x "$reader" ] || { echo "bench: $reader not built (cmake --build build --target bench_dotenv)" >&2; exit 1; }
python3 -c 'import dotenv' 2>/dev/null || { echo "bench: python3-dotenv is needed" >&2; exit 1; }

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT INT TERM

# A mix of what .env files hold: plain, quoted, spaced, comments, blank lines;
# about 50 bytes a line on average.
python3 - "$tmp/big.env" "$lines" "$tmp/small.env" "$small" <<'PY'
import sys
def write(path, n):
    with open(path, "w") as f:
        for i in range(n):
            k = i % 10
            if k == 0:
                f.write(f"# section {i}\n")
            elif k == 1:
                f.write("\n")
            elif k < 5:
                f.write(f'SECRET_{i:06d}="quoted value {i} with spaces, longer"\n')
            elif k < 8:
                f.write(f"  SECRET_{i:06d} = plain-value-{i}-abcdefghijklmnopqrstuvwxyz  \n")
            else:
                f.write(f"SECRET_{i:06d}='single-quoted value {i}'\n")
write(sys.argv[1], int(sys.argv[2]))
write(sys.argv[3], int(sys.argv[4]))
PY
echo "files: $(wc -c <"$tmp/big.env") bytes in $lines lines; $(wc -c <"$tmp/small.env") bytes in $small lines"
[ "$("$reader" "$tmp/small.env")" = "$(python3 -c 'import sys; from dotenv import dotenv_values; print(len(dotenv_values(sys.argv[1])))' "$tmp/small.env")" ] \
  || { echo "bench: the readers disagree on the number of pairs" >&2; exit 1; }

hyperfine -N --warmup 5 --min-runs 50 --export-json "$tmp/big.json" \
  -n "wc -l ($lines lines)" "wc -l $tmp/big.env" \
  -n "parseDotenv ($lines lines)" "$reader $tmp/big.env"
hyperfine -N --warmup 2 --min-runs 10 --export-json "$tmp/small.json" \
  -n "parseDotenv ($small lines)" "$reader $tmp/small.env" \
  -n "python3-dotenv ($small lines)" \
  "python3 -c 'import sys; from dotenv import dotenv_values; dotenv_values(sys.argv[1])' $tmp/small.env"

python3 - "$tmp/big.json" "$tmp/small.json" <<'PY'
import json, sys
big = {r["command"]: r["mean"] for r in json.load(open(sys.argv[1]))["results"]}
small = {r["command"]: r["mean"] for r in json.load(open(sys.argv[2]))["results"]}
(wc, ours) = list(big.values())
(ours_small, py) = list(small.values())
print(f"parseDotenv / wc -l          = {ours / wc:.2f}x  ({ours*1e3:.2f} ms vs {wc*1e3:.2f} ms)")
print(f"python3-dotenv / parseDotenv = {py / ours_small:.0f}x  ({py*1e3:.1f} ms vs {ours_small*1e3:.2f} ms)")
PY
