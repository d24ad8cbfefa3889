#!/usr/bin/env bash
# A library's licence notice that cannot be found is a configure-time warning
# (orv still builds and installs off Debian), recorded for cpack, which then
# refuses to make a package (cmake/check-notices.cmake).
set -euo pipefail
: "${ORV_SOURCE_DIR:?}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cat >"$tmp/run.cmake" <<CMAKE
set(PROJECT_SOURCE_DIR "$ORV_SOURCE_DIR")
include("$ORV_SOURCE_DIR/cmake/notices.cmake")
orv_third_party_notices("$tmp/notices" nlohmann-json3-dev no-such-package-for-orv)
message(STATUS "missing=\${CPACK_ORV_MISSING_NOTICES}")
message(STATUS "scripts=\${CPACK_PRE_BUILD_SCRIPTS}")
CMAKE
out="$(cmake -P "$tmp/run.cmake" 2>&1)" || fail "a missing notice stopped the configure: $out"
grep -q 'CMake Warning' <<<"$out" || fail "no warning: $out"
grep -q 'missing=/usr/share/doc/no-such-package-for-orv/copyright' <<<"$out" || fail "not recorded for cpack: $out"
grep -q "scripts=$ORV_SOURCE_DIR/cmake/check-notices.cmake" <<<"$out" || fail "no check registered for cpack: $out"
grep -qx '======== nlohmann-json3-dev' "$tmp/notices" || fail "the notices found were not written"

# What cpack runs before it packs: refuses with the missing list, passes without.
if refused="$(cmake -DCPACK_ORV_MISSING_NOTICES=/nowhere/copyright -P "$ORV_SOURCE_DIR/cmake/check-notices.cmake" 2>&1)"; then
  fail "the package check passed with a notice missing"
fi
grep -q '/nowhere/copyright' <<<"$refused" || fail "the refusal does not name the file: $refused"
cmake -P "$ORV_SOURCE_DIR/cmake/check-notices.cmake" || fail "the package check failed with every notice present"
echo "a missing notice warns at configure and stops cpack"
