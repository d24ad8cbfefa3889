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
# zsh and fish look in different places for different prefixes, and the
# prefix is known only when installing (`cmake --install --prefix`):
#   zsh   /usr: share/zsh/vendor-completions (Debian's place for packages);
#         any other prefix: share/zsh/site-functions (/usr/local's is on zsh's path)
#   fish  /usr: share/fish/vendor_completions.d; /usr/local: /etc/fish/completions,
#         since fish reads nothing under /usr/local unless XDG_DATA_DIRS names it;
#         any other prefix: share/fish/vendor_completions.d (for XDG_DATA_DIRS)
install(CODE "set(orv_gen_dir \"${ORV_GEN_DIR}\")")
install(CODE [[
  string(REGEX REPLACE "(.)/+$" "\\1" orv_prefix "${CMAKE_INSTALL_PREFIX}")
  if(orv_prefix STREQUAL "/usr")
    set(orv_zsh_dir "${orv_prefix}/share/zsh/vendor-completions")
    set(orv_fish_dir "${orv_prefix}/share/fish/vendor_completions.d")
  else()
    set(orv_zsh_dir "${orv_prefix}/share/zsh/site-functions")
    set(orv_fish_dir "${orv_prefix}/share/fish/vendor_completions.d")
    if(orv_prefix STREQUAL "/usr/local")
      set(orv_fish_dir "/etc/fish/completions")
    endif()
  endif()
  file(INSTALL DESTINATION "${orv_zsh_dir}" TYPE FILE FILES "${orv_gen_dir}/zsh/_orv")
  file(INSTALL DESTINATION "${orv_fish_dir}" TYPE FILE FILES "${orv_gen_dir}/fish/orv.fish")
]])
install(FILES ${ORV_GEN_DIR}/man/orv.1.gz DESTINATION share/man/man1)

include(${PROJECT_SOURCE_DIR}/cmake/notices.cmake)
orv_third_party_notices(${ORV_GEN_DIR}/third-party-notices nlohmann-json3-dev libtomlplusplus-dev libexpected-dev)
install(FILES ${ORV_GEN_DIR}/third-party-notices DESTINATION share/doc/orv)
# orv's own licence, in Debian's machine-readable copyright format.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION share/doc/orv)

set(CPACK_PACKAGE_NAME orv)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "orv developers <maintainers@orv.dev>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line client of the Orv secrets manager")
set(CPACK_PACKAGE_DESCRIPTION "orv logs in to the Orv secrets manager through the browser (or takes a
token from standard input or ORV_TOKEN), binds a directory to a project and a
default environment, lists environments and secret names, sets, gets and
exports secrets, pulls an environment into .env atomically, pushes a .env,
and runs any program with the secrets in its environment.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The packed binary is stripped; the build tree keeps its debugging information.
set(CPACK_STRIP_FILES ON)
# orv loads libcurl.so.4 at run time (the first request) and libnettle.so.8
# (the first use of the cache); nothing links them, so they are named here.
# 7.85 brought the protocol-list options orv sets.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.85), libnettle8")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_GENERATOR DEB)
include(CPack)
