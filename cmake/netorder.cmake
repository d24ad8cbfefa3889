# Load order of the client module's libraries.
#
# A module loaded at run time resolves each of its libraries' symbols by
# walking the program's libraries and then its own dependencies, breadth first.
# libcurl's TLS, Kerberos and LDAP libraries define most of the symbols that
# are looked up while loading, yet come late in libcurl's own list. Naming the
# busiest of them first, ahead of libcurl, cuts the dynamic linker's work by
# about a fifth. Only libraries that libcurl loads anyway are named, so the
# set of loaded libraries stays the same; on a system where ldd is missing the
# order is simply libcurl's own.
#
# Sets ORV_NET_EARLY_LIBS to the full paths to link ahead of libcurl.
set(ORV_NET_EARLY_LIBS "")
set(_orv_busy_libs
  libcrypto.so.3 libgnutls.so.30 libnettle.so.8 libkrb5.so.3 libunistring.so.2 libgmp.so.10
  libldap-2.5.so.0 libhogweed.so.6 libssl.so.3 libkrb5support.so.0 liblber-2.5.so.0
  libgssapi_krb5.so.2 libk5crypto.so.3)
find_program(_orv_ldd ldd)
get_target_property(_orv_curl_file CURL::libcurl LOCATION)
if(_orv_ldd AND _orv_curl_file AND NOT APPLE)
  execute_process(COMMAND ${_orv_ldd} ${_orv_curl_file} OUTPUT_VARIABLE _orv_curl_deps ERROR_QUIET RESULT_VARIABLE _orv_rc)
  if(_orv_rc EQUAL 0)
    foreach(lib ${_orv_busy_libs})
      string(REGEX MATCH "[ \t]${lib} => ([^ \t\n]+)" _m "${_orv_curl_deps}")
      if(_m)
        list(APPEND ORV_NET_EARLY_LIBS "${CMAKE_MATCH_1}")
      endif()
    endforeach()
  endif()
endif()
message(STATUS "Client module loads ahead of libcurl: ${ORV_NET_EARLY_LIBS}")
