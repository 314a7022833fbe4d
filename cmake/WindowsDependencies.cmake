# The Windows build's libraries. OpenSSL, libcurl, libarchive, yaml-cpp and
# cpp-httplib's header come from scripts/windows-deps (the toolchain puts its
# prefix on the search path); fmt, spdlog and nlohmann-json are header-only
# and used from the Linux system's copies, which include nothing Linux-only;
# GoogleTest is built from Debian's sources as on Linux.
find_package(Threads REQUIRED)

set(OPENSSL_USE_STATIC_LIBS ON)
find_package(OpenSSL 3 REQUIRED)
# Static OpenSSL reads the system's sockets and certificate stores.
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 bcrypt)
find_package(CURL REQUIRED CONFIG)
set_property(TARGET CURL::libcurl APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 bcrypt)

# libarchive is the static library alone; zlib (deflated zip entries) from
# Debian's libz-mingw-w64-dev, linked statically so no DLL is needed.
find_path(FH_LIBARCHIVE_INCLUDE archive.h REQUIRED)
find_library(FH_LIBARCHIVE_LIBRARY libarchive.a REQUIRED)
find_library(FH_ZLIB_STATIC libz.a REQUIRED)
add_library(LibArchive::LibArchive STATIC IMPORTED GLOBAL)
set_target_properties(LibArchive::LibArchive PROPERTIES
  IMPORTED_LOCATION ${FH_LIBARCHIVE_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${FH_LIBARCHIVE_INCLUDE}
  INTERFACE_COMPILE_DEFINITIONS LIBARCHIVE_STATIC
  INTERFACE_LINK_LIBRARIES "${FH_ZLIB_STATIC};bcrypt")

# The header-only libraries, from the system's include folder but without
# putting /usr/include (glibc's headers) on the cross compiler's path.
set(_host_headers ${CMAKE_BINARY_DIR}/_deps/host-headers)
foreach(dir fmt spdlog nlohmann)
  if(NOT EXISTS ${_host_headers}/${dir})
    file(MAKE_DIRECTORY ${_host_headers})
    file(CREATE_LINK /usr/include/${dir} ${_host_headers}/${dir} SYMBOLIC)
  endif()
endforeach()
add_library(fmt::fmt INTERFACE IMPORTED GLOBAL)
set_target_properties(fmt::fmt PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${_host_headers} INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_host_headers})
add_library(spdlog::spdlog INTERFACE IMPORTED GLOBAL)
set_target_properties(spdlog::spdlog PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${_host_headers} INTERFACE_COMPILE_DEFINITIONS SPDLOG_FMT_EXTERNAL
  INTERFACE_LINK_LIBRARIES fmt::fmt)

# The loopback test servers: the single header with TLS.
find_path(FH_HTTPLIB_INCLUDE httplib.h REQUIRED NO_DEFAULT_PATH PATHS ${FH_WINDOWS_DEPS}/include)
add_library(PkgConfig::httplib INTERFACE IMPORTED GLOBAL)
set_target_properties(PkgConfig::httplib PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${FH_HTTPLIB_INCLUDE}
  INTERFACE_COMPILE_DEFINITIONS CPPHTTPLIB_OPENSSL_SUPPORT
  INTERFACE_LINK_LIBRARIES "OpenSSL::SSL;OpenSSL::Crypto;ws2_32;crypt32")

if(NOT TARGET GTest::gmock_main)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/_deps/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()

include(Wine)
