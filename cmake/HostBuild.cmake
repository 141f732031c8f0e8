# Host side: tolbek-pack, linked with zstd statically so the executable
# runs on any Linux machine of its architecture, and its tests.
#
# zstd: built static with worker threads by scripts/setup.sh from the same
# source as the Windows packer's, so both make the same bytes.
set(TOLBEK_ZSTD_HOST_DIR "${TOLBEK_OUTPUT_ROOT}/deps/zstd-host" CACHE PATH
    "zstd with worker threads built for the host by scripts/setup.sh")
if(NOT EXISTS "${TOLBEK_ZSTD_HOST_DIR}/lib/libzstd.a")
  message(FATAL_ERROR "No static zstd for the host in ${TOLBEK_ZSTD_HOST_DIR}: run scripts/setup.sh")
endif()
add_library(tolbek_pack_zstd STATIC IMPORTED)
set_target_properties(tolbek_pack_zstd PROPERTIES
  IMPORTED_LOCATION "${TOLBEK_ZSTD_HOST_DIR}/lib/libzstd.a"
  INTERFACE_INCLUDE_DIRECTORIES "${TOLBEK_ZSTD_HOST_DIR}/include")

add_compile_options(-Wall -Wextra)

add_subdirectory(packer)

if(TOLBEK_BUILD_TESTS)
  # GoogleTest from Debian's source package.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  add_subdirectory(tests/host)
  if(EXISTS ${CMAKE_SOURCE_DIR}/bench/CMakeLists.txt)
    add_subdirectory(bench)
  endif()
endif()
