# Run by cpack before it makes a package: a package must carry the licence
# notice of every library built into orv (see cmake/notices.cmake).
if(CPACK_ORV_MISSING_NOTICES)
  message(FATAL_ERROR "no package: the licence notices are incomplete, missing ${CPACK_ORV_MISSING_NOTICES} "
                      "(scripts/bootstrap installs the packages that provide them; then configure again)")
endif()
