# The Windows x86-64 build (cross-compiled with mingw-w64, see
# cmake/mingw-w64-x86_64.cmake): one self-contained orv.exe that needs only
# DLLs every Windows has, its tests, and a zip for users. HTTP is WinHTTP and
# the login's listener is on Winsock, so neither libcurl nor cpp-httplib is
# used here.

# The header-only libraries come from Debian's /usr/include, which as a whole
# is no place for a Windows compiler to look: each is linked into a directory
# of its own.
set(ORV_WIN_INCLUDE ${PROJECT_BINARY_DIR}/header-only)
file(MAKE_DIRECTORY ${ORV_WIN_INCLUDE})
foreach(dir tl toml++ nlohmann)
  if(NOT EXISTS ${ORV_WIN_INCLUDE}/${dir})
    file(CREATE_LINK /usr/include/${dir} ${ORV_WIN_INCLUDE}/${dir} SYMBOLIC)
  endif()
endforeach()

# -O2: a smaller program; what counts here is start-up, not throughput. And at
# -O3, mingw-w64's g++ 12 reports a false -Wrestrict inside std::string's
# character copying (src/platform/redirect.cpp), which -Werror makes fatal.
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG")

set(ORV_WIN_LIBS ws2_32 bcrypt)

# ---- the core library: everything but main ----------------------------------------
file(GLOB_RECURSE ORV_CORE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*.cpp)
list(FILTER ORV_CORE_SOURCES EXCLUDE REGEX "/src/main\\.cpp$")
list(FILTER ORV_CORE_SOURCES EXCLUDE REGEX "_${ORV_OTHER_SUFFIX}\\.cpp$")
add_library(orv_core STATIC ${ORV_CORE_SOURCES})
target_include_directories(orv_core PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_include_directories(orv_core SYSTEM PUBLIC ${ORV_WIN_INCLUDE})
target_compile_definitions(orv_core PUBLIC ORV_VERSION="${PROJECT_VERSION}" UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                                           _WIN32_WINNT=0x0A00)
target_link_libraries(orv_core PUBLIC ${ORV_WIN_LIBS})

# Static C and C++ runtimes and winpthreads: orv.exe needs no DLL of mingw's.
set(ORV_WIN_STATIC_LINK -static -static-libgcc -static-libstdc++)

add_executable(orv src/main.cpp)
target_link_libraries(orv PRIVATE orv_core)
target_link_options(orv PRIVATE ${ORV_WIN_STATIC_LINK})
target_link_options(orv PRIVATE -s)

# ---- references for the benchmarks (bench/windows.sh) ----------------------------
file(GLOB ORV_WIN_BENCH_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/bench/windows/*.cpp)
foreach(src ${ORV_WIN_BENCH_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE winhttp)
  target_link_options(${name} PRIVATE ${ORV_WIN_STATIC_LINK} -s)
endforeach()
target_link_options(winhttp_get PRIVATE -municode)

# ---- tests, run under Wine by scripts/test-windows -------------------------------
if(ORV_TESTS)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

  # The tests that need nothing of POSIX, and the Windows ones.
  set(ORV_WIN_TEST_SOURCES
    ${PROJECT_SOURCE_DIR}/tests/errs/errs_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/api/json_encode_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/api/client_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/cli/framework_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/cli/dispatch_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/ui/picker_model_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/ui/style_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/platform/terminal_keys_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/platform/command_line_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/platform/redirect_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/crypto/crypto_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/cache/copy_file_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/cache/policy_test.cpp)
  file(GLOB_RECURSE ORV_WIN_ONLY_TESTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/*_win32_test.cpp)
  foreach(f ${ORV_WIN_TEST_SOURCES})
    if(NOT EXISTS ${f})
      list(REMOVE_ITEM ORV_WIN_TEST_SOURCES ${f})
    endif()
  endforeach()

  # Helper programs the tests start: one that echoes the words and environment
  # it was given, and one that starts a program the way `run` does.
  file(GLOB ORV_WIN_HELPERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/support/programs/*_win32.cpp)
  foreach(src ${ORV_WIN_HELPERS})
    get_filename_component(name ${src} NAME_WE)
    string(REGEX REPLACE "_win32$" "" name ${name})
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE orv_core)
    target_link_options(${name} PRIVATE ${ORV_WIN_STATIC_LINK} -municode)
    list(APPEND ORV_WIN_HELPER_TARGETS ${name})
  endforeach()

  add_executable(orv_tests ${ORV_WIN_TEST_SOURCES} ${ORV_WIN_ONLY_TESTS}
    ${PROJECT_SOURCE_DIR}/tests/support/spawn_win32.cpp)
  target_include_directories(orv_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(orv_tests PRIVATE orv_core crypt32 GTest::gtest GTest::gmock GTest::gtest_main)
  target_link_options(orv_tests PRIVATE ${ORV_WIN_STATIC_LINK})
  target_compile_definitions(orv_tests PRIVATE ORV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_dependencies(orv_tests orv ${ORV_WIN_HELPER_TARGETS})
endif()

# ---- the zip for users -------------------------------------------------------
# orv-<version>-win64/ holds exactly:
#   orv.exe
#   README.md
#   docs/windows.md                (where the README's link leads)
#   THIRD-PARTY-NOTICES.txt        (the libraries compiled into orv.exe)
#   completion/bash/orv, completion/zsh/_orv, completion/fish/orv.fish
# The completion scripts are generated by orv.exe itself under Wine, which
# scripts/build-windows --zip does before packing; it then checks the zip
# against this list. The project has no licence file of its own yet, so none
# is packed.
include(${PROJECT_SOURCE_DIR}/cmake/notices.cmake)
orv_third_party_notices(${PROJECT_BINARY_DIR}/THIRD-PARTY-NOTICES.txt nlohmann-json3-dev libtomlplusplus-dev
                        libexpected-dev mingw-w64-x86-64-dev)
install(TARGETS orv RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
install(FILES ${PROJECT_BINARY_DIR}/THIRD-PARTY-NOTICES.txt DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/docs/windows.md DESTINATION docs)
foreach(script bash/orv zsh/_orv fish/orv.fish)
  get_filename_component(shell ${script} DIRECTORY)
  install(FILES ${PROJECT_BINARY_DIR}/share/${script} DESTINATION completion/${shell} OPTIONAL)
endforeach()
set(CPACK_PACKAGE_NAME orv)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SYSTEM_NAME win64)
set(CPACK_GENERATOR ZIP)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
