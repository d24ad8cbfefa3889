#!/usr/bin/env bash
# fish completion through the script of `orv completion fish`, asked with
# fish's own `complete -C`.
set -euo pipefail
: "${ORV_BINARY:?}"
command -v fish >/dev/null || { echo "fish missing"; exit 77; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp" 2>/dev/null || true' EXIT
mkdir "$tmp/bin" "$tmp/files"
ln -s "$ORV_BINARY" "$tmp/bin/orv"
touch "$tmp/files/script.sh"
export PATH="$tmp/bin:$PATH" HOME="$tmp" XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data"
fail=0

expect() {  # flags line expected
  local got
  got=$(cd "$tmp/files" && fish --no-config -c "orv completion fish $1 | source; complete -C '$2'")
  if [ "$got" != "$3" ]; then
    printf 'FAIL: %s (completion fish %s)\n--- want\n%s\n--- got\n%s\n' "$2" "$1" "$3" "$got"
    fail=1
  fi
}

expect "" "orv se" "secrets	Manage secrets in the vault"
expect "" "orv secrets p" "pull	Pull secrets and write them atomically to .env
push	Push secrets from local .env file to the vault"
expect "" "orv --a" "--allow-insecure	Allow HTTP (non-TLS) API connections
--api-url	Orv API base URL"
expect "--no-descriptions" "orv secrets p" "pull
push"
expect "" "orv secrets set " ""
expect "" "orv secrets export --format " "dotenv
fish
json
powershell
shell"
# run's words are the child's command line: file names are offered there.
expect "" "orv run ./scr" "./script.sh"

[ "$fail" = 0 ] && echo "fish completion: all passed"
exit "$fail"
