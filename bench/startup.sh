#!/usr/bin/env bash
# Start-up cost of the commands that talk to no service (`version`, and the
# completion request a shell sends at every Tab), measured against a C++
# hello-world (iostream) built here in the same run with the same compiler.
#   bench/startup.sh [ORV_BINARY]          default: $ORV_BINARY, else build/orv
# Prints each median and its ratio to the hello-world's, and the peak RSS.
# Targets: median within 1.5x of the hello-world, peak RSS under 5 MB.
set -euo pipefail
cd "$(dirname "$0")/.."

orv="$(realpath "${1:-${ORV_BINARY:-build/orv}}")"
runs="${BENCH_RUNS:-300}"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cat >"$tmp/hello.cpp" <<'CPP'
#include <iostream>
int main() { std::cout << "hello, world\n"; }
CPP
"${CXX:-g++}" -O2 -o "$tmp/hello" "$tmp/hello.cpp"

hyperfine -N --warmup 30 --runs "$runs" --style basic --export-json "$tmp/times.json" \
  -n hello-world "$tmp/hello" \
  -n "orv version" "$orv version" \
  -n "orv __complete secrets ''" "$orv __complete secrets ''" >/dev/null

python3 - "$tmp/times.json" "$tmp/hello" "$orv" <<'PY'
import json, subprocess, sys

times = json.load(open(sys.argv[1]))["results"]
hello, orv = sys.argv[2], sys.argv[3]
commands = {"hello-world": [hello], "orv version": [orv, "version"],
            "orv __complete secrets ''": [orv, "__complete", "secrets", ""]}

def peak_rss_kib(argv):
    # GNU time forks from a process much smaller than any C++ program, so the
    # peak it reports is the command's own.
    r = subprocess.run(["/usr/bin/time", "-f", "%M", *argv], stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True, check=True)
    return int(r.stderr.strip().splitlines()[-1])

base = next(r["median"] for r in times if r["command"] == "hello-world")
print(f"{'command':<28} {'median':>10} {'ratio':>7} {'peak RSS':>10}")
ok = True
for r in times:
    name = r["command"]
    ratio = r["median"] / base
    rss = peak_rss_kib(commands[name])
    print(f"{name:<28} {r['median'] * 1000:>8.2f}ms {ratio:>6.2f}x {rss / 1024:>8.2f}MB")
    if name != "hello-world" and (ratio > 1.5 or rss >= 5 * 1024):
        ok = False
print("targets (median <= 1.5x hello-world, peak RSS < 5 MB):", "met" if ok else "NOT met")
PY
