#!/usr/bin/env bash
# `cmake --install` puts each shell's completion where that shell, started
# with a clean environment (no XDG_DATA_DIRS, an empty HOME), looks for it,
# for the prefixes /usr and /usr/local. The install is staged under DESTDIR,
# so nothing on the system changes; the directories are compared with the
# search paths the shells themselves report.
set -euo pipefail
: "${ORV_BUILD_DIR:?}"
command -v zsh >/dev/null && command -v fish >/dev/null || { echo "zsh or fish missing"; exit 77; }

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
mkdir -p "$tmp/home"

zsh_path="$(env -i HOME="$tmp/home" zsh -f -c 'print -l $fpath')"
fish_path="$(env -i HOME="$tmp/home" fish -c 'printf "%s\n" $fish_complete_path')"
# bash-completion reads <dir>/bash-completion/completions for each directory
# of XDG_DATA_DIRS, /usr/local/share:/usr/share when that is unset.
bash_path="$(printf '%s\n' /usr/local/share/bash-completion/completions /usr/share/bash-completion/completions)"

for prefix in /usr /usr/local; do
  stage="$tmp/stage$(echo "$prefix" | tr / _)"
  DESTDIR="$stage" cmake --install "$ORV_BUILD_DIR" --prefix "$prefix" >/dev/null
  for shell in bash zsh fish; do
    case "$shell" in
      bash) file=orv searched="$bash_path" ;;
      zsh) file=_orv searched="$zsh_path" ;;
      fish) file=orv.fish searched="$fish_path" ;;
    esac
    found="$(cd "$stage" && find . -name "$file" -path '*complet*' -o -name "$file" -path '*site-functions*')"
    [ "$(wc -l <<<"$found")" = 1 ] && [ -n "$found" ] || fail "$prefix: $shell completion installed as: ${found:-nothing}"
    dir="$(dirname "${found#.}")"
    grep -qxF "$dir" <<<"$searched" || fail "$prefix: $shell completion went to $dir, where $shell does not look:
$searched"
  done
done
echo "bash, zsh and fish find the installed completion for /usr and /usr/local"
