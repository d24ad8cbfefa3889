#!/usr/bin/env bash
# Output that does not reach its destination is a failure: every command that
# prints, with standard output on /dev/full, on a full 64 KiB file system and
# past a file-size limit (ulimit -f, SIGXFSZ ignored as a script may have it),
# ends with status 1 and says so on standard error.
source "$(dirname "$0")/lib/sandbox.bash"
mounted=""
cleanup_hooks+=('[ -z "$mounted" ] || umount "$mounted" 2>/dev/null')

# Enough secrets that an export is far larger than the small file systems
# and limits below (about 200 KiB in every format).
{
  printf '{"projects":[{"id":"p1","slug":"web","envs":[{"name":"dev","secrets":{'
  for i in $(seq 200); do
    [ "$i" = 1 ] || printf ','
    printf '"KEY_%d":"%s"' "$i" "$(printf 'v%.0s' $(seq 1000))"
  done
  printf '}}]}],"tokens":[{"token":"tok"}]}\n'
} >"$tmp/seed.json"
seed="$(cat "$tmp/seed.json")"
devserver "$seed"
sandbox
bind "$api"

commands=(
  "version"
  "help"
  "envs --allow-insecure"
  "envs --allow-insecure --json"
  "secrets list --allow-insecure"
  "secrets list --allow-insecure --json"
  "secrets get KEY_1 --allow-insecure"
  "secrets export --allow-insecure"
  "secrets export --allow-insecure --format json"
  "secrets export --allow-insecure --format shell"
)

# expect_lost DESTINATION COMMAND...: the command fails, naming the cause.
expect_lost() {
  local dest="$1"; shift
  set +e
  "$ORV_BINARY" "$@" >"$dest" 2>"$tmp/err"
  local st=$?
  set -e
  [ "$st" = 1 ] || fail "orv $* > $dest: status $st, expected 1 (stderr: $(cat "$tmp/err"))"
  grep -q '^failed to write standard output' "$tmp/err" || fail "orv $* > $dest: stderr says $(cat "$tmp/err")"
}

# 1. /dev/full: every write fails at once.
for c in "${commands[@]}"; do
  # shellcheck disable=SC2086
  expect_lost /dev/full $c
done

# 2. A file-size limit of 20 KiB, with SIGXFSZ ignored as a script may have it.
for c in "secrets export --allow-insecure --format shell" "secrets export --allow-insecure --format json" \
  "secrets export --allow-insecure"; do
  (
    trap '' XFSZ
    ulimit -f 20
    # shellcheck disable=SC2086
    expect_lost "$tmp/limited" $c
  ) || exit 1
done
# Within the limit, the same command succeeds.
(ulimit -f 20; "$ORV_BINARY" secrets get KEY_1 --allow-insecure >"$tmp/small") || fail "a small output failed under ulimit -f"

# 3. A full 64 KiB file system (root may mount one; otherwise skipped).
mkdir "$tmp/small-fs"
if ! mount -t tmpfs -o size=64k tmpfs "$tmp/small-fs" 2>/dev/null; then
  echo "SKIP: cannot mount a tmpfs here; /dev/full and ulimit -f were tested"
  exit 77
fi
mounted="$tmp/small-fs"
expect_lost "$tmp/small-fs/out" secrets export --allow-insecure --format shell
echo "lost output reported by every command"
