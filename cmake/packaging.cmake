# Completion scripts and the man page are generated from the built binary, so
# they always match the command tree; cpack turns the install into a .deb.

set(ORV_GEN_DIR ${PROJECT_BINARY_DIR}/share)
add_custom_command(
  OUTPUT ${ORV_GEN_DIR}/bash/orv ${ORV_GEN_DIR}/zsh/_orv ${ORV_GEN_DIR}/fish/orv.fish ${ORV_GEN_DIR}/man/orv.1
         ${ORV_GEN_DIR}/man/orv.1.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ORV_GEN_DIR}/bash ${ORV_GEN_DIR}/zsh ${ORV_GEN_DIR}/fish ${ORV_GEN_DIR}/man
  COMMAND sh -c "$<TARGET_FILE:orv> completion bash > ${ORV_GEN_DIR}/bash/orv"
  COMMAND sh -c "$<TARGET_FILE:orv> completion zsh > ${ORV_GEN_DIR}/zsh/_orv"
  COMMAND sh -c "$<TARGET_FILE:orv> completion fish > ${ORV_GEN_DIR}/fish/orv.fish"
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/gen-man $<TARGET_FILE:orv> ${ORV_GEN_DIR}/man/orv.1
  COMMAND sh -c "gzip -9 -n -c ${ORV_GEN_DIR}/man/orv.1 > ${ORV_GEN_DIR}/man/orv.1.gz"
  DEPENDS orv ${PROJECT_SOURCE_DIR}/scripts/gen-man
  COMMENT "Generating completion scripts and the man page"
  VERBATIM)
add_custom_target(orv_share ALL DEPENDS ${ORV_GEN_DIR}/bash/orv ${ORV_GEN_DIR}/zsh/_orv ${ORV_GEN_DIR}/fish/orv.fish
                                        ${ORV_GEN_DIR}/man/orv.1 ${ORV_GEN_DIR}/man/orv.1.gz)

install(FILES ${ORV_GEN_DIR}/bash/orv DESTINATION share/bash-completion/completions)
install(FILES ${ORV_GEN_DIR}/zsh/_orv DESTINATION share/zsh/vendor-completions)
install(FILES ${ORV_GEN_DIR}/fish/orv.fish DESTINATION share/fish/vendor_completions.d)
install(FILES ${ORV_GEN_DIR}/man/orv.1.gz DESTINATION share/man/man1)

include(${PROJECT_SOURCE_DIR}/cmake/notices.cmake)
orv_third_party_notices(${ORV_GEN_DIR}/third-party-notices nlohmann-json3-dev libtomlplusplus-dev libexpected-dev)
install(FILES ${ORV_GEN_DIR}/third-party-notices DESTINATION share/doc/orv)

set(CPACK_PACKAGE_NAME orv)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Orv maintainers <maintainers@orv.dev>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Orv secrets manager command-line client")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The packed binary is stripped; the build tree keeps its debugging information.
set(CPACK_STRIP_FILES ON)
# orv loads libcurl.so.4 at run time (the first request); nothing links it, so
# it is named here. 7.85 brought the protocol-list options orv sets.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.85)")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_GENERATOR DEB)
include(CPack)
