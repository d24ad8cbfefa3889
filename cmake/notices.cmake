# The licence notices of the libraries compiled into orv, which its packages
# must carry: gathered at configure time from the copyright files of the Debian
# packages that provide those libraries (scripts/bootstrap installs them).
#   orv_third_party_notices(<output file> <Debian package>...)
function(orv_third_party_notices out)
  set(text "orv is built with code from the libraries below. Each one's copyright and licence\n")
  string(APPEND text "notice follows, as the Debian package that provided it states them.\n")
  foreach(pkg IN LISTS ARGN)
    set(copyright /usr/share/doc/${pkg}/copyright)
    if(NOT EXISTS ${copyright})
      message(FATAL_ERROR "${copyright} is missing: the packages carry the licence notices of the libraries "
                          "built into orv (scripts/bootstrap installs ${pkg})")
    endif()
    file(READ ${copyright} notice)
    string(APPEND text "\n======== ${pkg}\n\n${notice}")
  endforeach()
  file(WRITE ${out}.new "${text}")
  # Rewritten only when it changes, so that an unchanged notice rebuilds nothing.
  file(COPY_FILE ${out}.new ${out} ONLY_IF_DIFFERENT)
  file(REMOVE ${out}.new)
endfunction()
