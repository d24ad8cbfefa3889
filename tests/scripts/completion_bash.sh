#!/usr/bin/env bash
# bash completion through the script of `orv completion bash`, with
# bash-completion loaded: candidates as the completion function answers them,
# and one Tab pressed in an interactive bash.
set -euo pipefail
: "${ORV_BINARY:?}"
command -v bash >/dev/null && [ -f /usr/share/bash-completion/bash_completion ] || { echo "bash-completion missing"; exit 77; }

tmp=$(mktemp -d)
trap 'tmux -L "orv-bash-$$" kill-server 2>/dev/null || true; rm -rf "$tmp" 2>/dev/null || true' EXIT
mkdir "$tmp/bin"
ln -s "$ORV_BINARY" "$tmp/bin/orv"
export PATH="$tmp/bin:$PATH"
fail=0

# Prints the candidates of the completion function for a command line, one a line.
candidates() {  # flags-for-completion-command line
  bash --norc --noprofile -c '
    source /usr/share/bash-completion/bash_completion
    source <(orv completion bash '"$1"')
    COMP_LINE=$1; COMP_POINT=${#COMP_LINE}
    read -ra COMP_WORDS <<<"$COMP_LINE"
    [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
    COMPREPLY=()
    __orv_complete orv "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s\n" "${COMPREPLY[@]}"' _ "$2"
}

expect() {  # flags line expected
  local got
  got=$(candidates "$1" "$2")
  if [ "$got" != "$3" ]; then
    printf 'FAIL: %s (completion bash %s)\n--- want\n%s\n--- got\n%s\n' "$2" "$1" "$3" "$got"
    fail=1
  fi
}

expect "" "orv se" "secrets"
expect "" "orv secrets p" "pull  (Pull secrets and write them atomically to .env)
push  (Push secrets from local .env file to the vault)"
expect "--no-descriptions" "orv secrets p" "pull
push"
expect "--no-descriptions" "orv --a" "--allow-insecure
--api-url"
expect "--no-descriptions" "orv --env prod secrets --allow-insecure l" "list"
expect "--no-descriptions" "orv secrets set " ""
expect "" "orv secrets export --format " "dotenv
json
shell
fish
powershell"
expect "" "orv secrets export --format s" "shell"

# A real Tab in an interactive shell.
if command -v tmux >/dev/null; then
  t=(tmux -L "orv-bash-$$")
  "${t[@]}" new-session -d -s s -x 160 -y 40 "env -i HOME=$tmp HISTFILE= TERM=xterm PATH=$PATH PS1='\$ ' bash --norc --noprofile -i"
  "${t[@]}" send-keys -t s "source /usr/share/bash-completion/bash_completion; source <(orv completion bash)" Enter
  "${t[@]}" send-keys -t s "clear" Enter "orv se" Tab
  ok=0
  for _ in $(seq 50); do
    if "${t[@]}" capture-pane -p -t s | grep -qE '^\$ orv secrets ?$'; then ok=1; break; fi
    sleep 0.2
  done
  if [ "$ok" != 1 ]; then
    echo "FAIL: Tab after 'orv se' in interactive bash"
    "${t[@]}" capture-pane -p -t s
    fail=1
  fi
fi

[ "$fail" = 0 ] && echo "bash completion: all passed"
exit "$fail"
