#!/usr/bin/env bash
# orv.exe under Wine against references built the same way, in the same run:
#   - `orv.exe version` against a mingw C++ hello-world (hello.exe);
#   - `orv.exe secrets list` against a small WinHTTP program making the same
#     request (winhttp_get.exe), both against orv-devserver on loopback.
# Prints the ratios. Needs scripts/build-windows (build-windows/) and the Linux
# build's orv-devserver (build/).
#
# Environment: ORV_WINDOWS_BUILD_DIR (default build-windows), ORV_BUILD_DIR
# (default build, for orv-devserver), SECRETS (default 50), RUNS (default 20).
set -euo pipefail
secrets="${SECRETS:-50}"
runs="${RUNS:-20}"
export ORV_BINARY=/bin/true  # the Linux orv is not used here
source "$(dirname "$0")/_service.sh"

wbuild="${ORV_WINDOWS_BUILD_DIR:-$top/build-windows}"
case "$wbuild" in /*) ;; *) wbuild="$top/$wbuild" ;; esac
for exe in orv hello winhttp_get; do
  [ -f "$wbuild/$exe.exe" ] || { echo "bench: $wbuild/$exe.exe not built (scripts/build-windows)" >&2; exit 1; }
done

export WINEPREFIX="${ORV_WINEPREFIX:-$wbuild/wine}" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX"
wineserver -p
stop_wine() { wineserver -k >/dev/null 2>&1 || true; cleanup; }
trap stop_wine EXIT INT TERM
wineboot -i </dev/null >/dev/null 2>&1

# Wine gives the first program it starts its own profile directory, so the
# token goes there.
profile="$(winepath -u "$(wine cmd /c echo %USERPROFILE% 2>/dev/null | tr -d '\r')")"
mkdir -p "$profile/.orv"
printf '%s' "$token" >"$profile/.orv/token"
printf '%s\n%s' "$api" "$api" >"$profile/.orv/token-origin"

hostport="${api#http://}"
host="${hostport%%:*}"
port="${hostport##*:}"
path="/api/v1/projects/$project/secrets?env=$env"

wine "$wbuild/orv.exe" secrets list --allow-insecure >"$tmp/orv.out" ||
  { echo "bench: orv.exe secrets list failed" >&2; exit 1; }
wine "$wbuild/winhttp_get.exe" "$host" "$port" "$path" "$token" >"$tmp/ref.out" ||
  { echo "bench: winhttp_get.exe failed" >&2; exit 1; }
echo "orv.exe listed $(grep -c SECRET_ "$tmp/orv.out" || true) of $secrets secrets; winhttp_get got $(wc -c <"$tmp/ref.out") bytes"

hyperfine -N --warmup 3 --runs "$runs" --export-json "$tmp/start.json" \
  -n hello "wine $wbuild/hello.exe" -n orv "wine $wbuild/orv.exe version"
hyperfine -N --warmup 3 --runs "$runs" --export-json "$tmp/list.json" \
  -n winhttp "wine $wbuild/winhttp_get.exe $host $port $path $token" \
  -n orv "wine $wbuild/orv.exe secrets list --allow-insecure"

python3 - "$tmp/start.json" "$tmp/list.json" <<'PY'
import json, sys
def ratio(path, ref):
    r = {x["command"]: x for x in json.load(open(path))["results"]}
    return r["orv"]["median"] / r[ref]["median"], r["orv"]["median"], r[ref]["median"]
s = ratio(sys.argv[1], "hello")
l = ratio(sys.argv[2], "winhttp")
print(f"orv.exe version / hello.exe under Wine: {s[0]:.2f}x ({s[1]*1000:.0f} ms / {s[2]*1000:.0f} ms, medians; target 1.5x)")
print(f"orv.exe secrets list / winhttp_get.exe under Wine: {l[0]:.2f}x ({l[1]*1000:.0f} ms / {l[2]*1000:.0f} ms; target 1.2x)")
PY
