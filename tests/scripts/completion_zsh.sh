#!/usr/bin/env bash
# zsh completion through the script of `orv completion zsh`: Tab pressed in an
# interactive zsh (compinit loaded) running in tmux, the screen read back.
set -euo pipefail
: "${ORV_BINARY:?}"
command -v zsh >/dev/null && command -v tmux >/dev/null || { echo "zsh or tmux missing"; exit 77; }

tmp=$(mktemp -d)
sock="orv-zsh-$$"
trap 'tmux -L "$sock" kill-server 2>/dev/null || true; rm -rf "$tmp" 2>/dev/null || true' EXIT
mkdir "$tmp/bin" "$tmp/zdot"
ln -s "$ORV_BINARY" "$tmp/bin/orv"
cat >"$tmp/zdot/.zshrc" <<'RC'
autoload -U compinit && compinit -u -D
source <(orv completion zsh)
PS1='%% '
RC
t=(tmux -L "$sock")
"${t[@]}" new-session -d -s s -x 160 -y 40 \
  "env -i HOME=$tmp TERM=xterm PATH=$tmp/bin:/usr/bin:/bin ZDOTDIR=$tmp/zdot zsh -i"
fail=0

screen() { "${t[@]}" capture-pane -p -t s; }
# Waits until every pattern shows on the screen (10 s at most).
wait_for() {
  local p
  for _ in $(seq 50); do
    local all=1 s
    s=$(screen)
    for p in "$@"; do grep -qE -- "$p" <<<"$s" || all=0; done
    [ "$all" = 1 ] && return 0
    sleep 0.2
  done
  return 1
}
# (The screen is read with trailing blanks trimmed.)
# Types a line, presses Tab the given number of times, checks the screen.
check() {  # line tabs pattern...
  local line=$1 tabs=$2
  shift 2
  "${t[@]}" send-keys -t s C-u C-l
  "${t[@]}" send-keys -t s -l "$line"
  for _ in $(seq "$tabs"); do "${t[@]}" send-keys -t s Tab; sleep 0.3; done
  if ! wait_for "$@"; then
    printf 'FAIL: %s<Tab>, wanted: %s\n--- screen\n' "$line" "$*"
    screen
    fail=1
  fi
}

wait_for '^%' || { echo "FAIL: zsh did not start"; screen; exit 1; }
check "orv se" 1 '^% orv secrets ?$'
check "orv secrets p" 2 '^% orv secrets pu' 'pull +-- Pull secrets' 'push +-- Push secrets'
check "orv --a" 1 '^% orv --a' '--allow-insecure +-- Allow HTTP' '--api-url +-- Orv API base URL'
check "orv secrets set " 1 '^% orv secrets set ?$'
check "orv secrets export --format s" 1 '^% orv secrets export --format shell ?$'

[ "$fail" = 0 ] && echo "zsh completion: all passed"
exit "$fail"
