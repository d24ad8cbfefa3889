# The licence notices of the libraries compiled into orv, which its packages
# must carry: gathered at configure time from the copyright files of the Debian
# packages that provide those libraries (scripts/bootstrap installs them).
#   orv_third_party_notices(<output file> <Debian package>...)
# A missing copyright file is a warning here, so that orv builds and installs
# off Debian; a package made from such a tree (cpack) fails instead, through
# cmake/check-notices.cmake.
function(orv_third_party_notices out)
  set(text "orv is built with code from the libraries below. Each one's copyright and licence\n")
  string(APPEND text "notice follows, as the Debian package that provided it states them.\n")
  set(missing "")
  foreach(pkg IN LISTS ARGN)
    set(copyright /usr/share/doc/${pkg}/copyright)
    if(NOT EXISTS ${copyright})
      message(WARNING "${copyright} is missing: orv builds, but a package made from this tree would lack the "
                      "licence notice of ${pkg}, so cpack refuses to make one (scripts/bootstrap installs ${pkg})")
      list(APPEND missing ${copyright})
      string(APPEND text "\n======== ${pkg}\n\n(missing: ${copyright})\n")
      continue()
    endif()
    file(READ ${copyright} notice)
    string(APPEND text "\n======== ${pkg}\n\n${notice}")
  endforeach()
  file(WRITE ${out}.new "${text}")
  # Rewritten only when it changes, so that an unchanged notice rebuilds nothing.
  file(COPY_FILE ${out}.new ${out} ONLY_IF_DIFFERENT)
  file(REMOVE ${out}.new)
  # Read by cmake/check-notices.cmake when cpack runs.
  set(CPACK_ORV_MISSING_NOTICES "${missing}" PARENT_SCOPE)
  set(CPACK_PRE_BUILD_SCRIPTS ${CPACK_PRE_BUILD_SCRIPTS} ${PROJECT_SOURCE_DIR}/cmake/check-notices.cmake PARENT_SCOPE)
endfunction()
