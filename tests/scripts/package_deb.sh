#!/usr/bin/env bash
# The .deb made by cpack installs a working orv: the binary, bash completion,
# the man page and the notices of the libraries built in, and it declares
# libcurl4 and libnettle8, which orv loads at run time. Needs root (CI runs as root).
set -euo pipefail
if [ "$(id -u)" -ne 0 ] || ! command -v dpkg >/dev/null; then
  echo "skipped: installing a package needs root and dpkg"
  exit 77
fi
if dpkg-query -W -f='${Status}' orv 2>/dev/null | grep -q 'install ok installed'; then
  echo "skipped: an orv package is installed already; not replacing it"
  exit 77
fi

out="$(mktemp -d)"
trap 'dpkg -r orv >/dev/null 2>&1 || true; rm -rf "$out"' EXIT
(cd "$ORV_BUILD_DIR" && cpack -G DEB -B "$out" >/dev/null)
deb="$(ls "$out"/orv_*.deb)"
dpkg -i "$deb" >/dev/null

fail() { echo "FAIL: $*" >&2; exit 1; }

[ "$(/usr/bin/orv version)" = "orv v${ORV_VERSION:?}" ] || fail "orv version"
for lib in libcurl4 libnettle8; do
  dpkg-deb -f "$deb" Depends | grep -q "$lib" || fail "the package does not declare $lib: $(dpkg-deb -f "$deb" Depends)"
done
[ -f /usr/share/man/man1/orv.1.gz ] || fail "man page not installed (gzipped)"
zgrep -q 'secrets' /usr/share/man/man1/orv.1.gz || fail "man page lacks the secrets command"
file -L /usr/bin/orv | grep -q ', stripped' || fail "packed binary is not stripped"
notices=/usr/share/doc/orv/third-party-notices
for pkg in nlohmann-json3-dev libtomlplusplus-dev libexpected-dev; do
  grep -qx "======== $pkg" "$notices" || fail "$notices lacks the notice of $pkg"
done
# orv's own licence, in Debian's copyright format, and a package that says
# what it is and who makes it.
copyright=/usr/share/doc/orv/copyright
head -n1 "$copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "$copyright is not in Debian's format"
grep -qx 'License: Apache-2.0' "$copyright" || fail "$copyright does not name Apache-2.0"
dpkg-deb -f "$deb" Maintainer | grep -q '^orv developers' || fail "maintainer: $(dpkg-deb -f "$deb" Maintainer)"
[ "$(dpkg-deb -f "$deb" Description | wc -l)" -gt 2 ] || fail "no long description: $(dpkg-deb -f "$deb" Description)"
# A tree whose notices are incomplete makes no package.
if (cd "$ORV_BUILD_DIR" && cpack -G DEB -B "$out/refused" -D CPACK_ORV_MISSING_NOTICES=/nowhere/copyright) >"$out/refused.log" 2>&1; then
  fail "cpack made a package without the licence notices"
fi
grep -q 'the licence notices are incomplete' "$out/refused.log" || fail "cpack refused without saying why: $(cat "$out/refused.log")"

# The installed binary loads its HTTP client: logout with a token tries the
# service and warns that it cannot connect (it would fail to load otherwise).
home="$out/home"
mkdir -p "$home/.orv"
printf 'tok' >"$home/.orv/token"
err="$(HOME="$home" /usr/bin/orv logout --api-url http://127.0.0.1:9 --allow-insecure 2>&1 >/dev/null)"
[ "$err" = "Warning: could not revoke session on server: cannot connect to Orv API at http://127.0.0.1:9" ] ||
  fail "installed orv cannot use its HTTP client: $err"

# Bash completion from the installed script, loaded the way bash-completion does.
words="$(bash -c '
  source /usr/share/bash-completion/bash_completion
  _completion_loader orv >/dev/null 2>&1 || source /usr/share/bash-completion/completions/orv
  spec="$(complete -p orv)"
  fn="$(sed -E "s/.*-F ([^ ]+).*/\1/" <<<"$spec")"
  COMP_WORDS=(orv se); COMP_CWORD=1; COMP_LINE="orv se"; COMP_POINT=${#COMP_LINE}
  "$fn" orv se orv
  printf "%s\n" "${COMPREPLY[@]}"
')"
grep -qx 'secrets' <<<"$words" || fail "bash completion of 'orv se' gave: $words"
echo "package installs and works"
