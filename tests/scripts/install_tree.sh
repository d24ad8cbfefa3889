#!/usr/bin/env bash
# orv works where users meet it: installed with `cmake --install` into a
# prefix and run from there, and run from the build tree. Each makes a request
# (libcurl loaded at run time), and neither loads libcurl for `version` or a
# completion request.
set -euo pipefail
: "${ORV_BINARY:?}" "${ORV_BUILD_DIR:?}" "${ORV_DEVSERVER:?orv-devserver was not built}"

tmp="$(mktemp -d)"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$ORV_BUILD_DIR" --prefix "$tmp/prefix" >/dev/null
installed="$tmp/prefix/bin/orv"
[ -x "$installed" ] || fail "no orv in the installed tree"
[ -z "$(find "$tmp/prefix" -name '*.so*')" ] || fail "the installed tree holds libraries: $(find "$tmp/prefix" -name '*.so*')"

cat >"$tmp/seed.json" <<'JSON'
{"projects":[{"id":"p1","slug":"app","envs":[{"name":"development","secrets":{"FROM_SERVICE":"1"}}]}],
 "tokens":[{"token":"tok-install"}]}
JSON
"$ORV_DEVSERVER" --port 0 --print-url --seed "$tmp/seed.json" >"$tmp/server.url" 2>"$tmp/server.log" &
server_pid=$!
for _ in $(seq 200); do [ -s "$tmp/server.url" ] && break; sleep 0.05; done
api="$(head -n1 "$tmp/server.url")"
[ -n "$api" ] || fail "orv-devserver did not start"

mkdir -p "$tmp/home/.orv" "$tmp/work"
chmod 700 "$tmp/home/.orv"
printf 'tok-install' >"$tmp/home/.orv/token"
printf '%s\n%s' "$api" "$api" >"$tmp/home/.orv/token-origin"
printf 'project = "p1"\ndefaultEnv = "development"\napiURL = "%s"\n' "$api" >"$tmp/work/.orvfile"

for orv in "$installed" "$ORV_BINARY"; do
  out="$(cd "$tmp/work" && env -i PATH="$PATH" HOME="$tmp/home" "$orv" secrets list --allow-insecure 2>&1)" ||
    fail "$orv secrets list: $out"
  grep -q "FROM_SERVICE" <<<"$out" || fail "$orv secrets list printed: $out"
  for args in "version" "__complete secrets ''"; do
    # shellcheck disable=SC2086
    loaded="$(cd "$tmp/work" && eval env -i PATH="\$PATH" HOME="$tmp/home" LD_DEBUG=files "\$orv" $args 2>&1 >/dev/null)"
    grep -q "libc.so" <<<"$loaded" || fail "LD_DEBUG gave no list to check"
    ! grep -q "libcurl" <<<"$loaded" || fail "$orv $args loads libcurl"
  done
done
echo "installed and build-tree orv make requests; version and completion load no libcurl"
