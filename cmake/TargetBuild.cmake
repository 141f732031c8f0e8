# Windows side: the launcher kit, the example application and the tests.
set(TOLBEK_ZSTD_DIR "${TOLBEK_OUTPUT_ROOT}/deps/zstd-mingw" CACHE PATH
    "zstd built for the target by scripts/setup.sh")
if(NOT EXISTS "${TOLBEK_ZSTD_DIR}/lib/libzstd.a")
  message(FATAL_ERROR "No zstd for the target in ${TOLBEK_ZSTD_DIR}: run scripts/setup.sh")
endif()
add_library(zstd_target STATIC IMPORTED)
set_target_properties(zstd_target PROPERTIES
  IMPORTED_LOCATION "${TOLBEK_ZSTD_DIR}/lib/libzstd.a"
  INTERFACE_INCLUDE_DIRECTORIES "${TOLBEK_ZSTD_DIR}/include")

set(TOLBEK_PACK "${TOLBEK_BIN_DIR}/tolbek-pack" CACHE FILEPATH "The host build's packer")

# Tests run under Wine unless a user configures another emulator.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_SOURCE_DIR}/scripts/wine-run")
endif()

add_compile_options(-Wall -Wextra -municode)
# Everything static: a launcher must run with no DLL beside it.
set(TOLBEK_STATIC_LINK_OPTIONS -static -static-libgcc -static-libstdc++)

# System libraries the launcher core needs, linked into the kit's prebuilt
# launcher image and every test program. All but psapi are delay-loaded
# (cmake/DelayImports.cmake); psapi's functions resolve to KERNEL32 with
# PSAPI_VERSION=2.
include(${CMAKE_SOURCE_DIR}/cmake/DelayImports.cmake)
tolbek_delay_import_libraries()
set(TOLBEK_SYSTEM_LIBS ${TOLBEK_DELAY_TARGETS} psapi)

if(TOLBEK_BUILD_TESTS)
  set(GTEST_HAS_PTHREAD ON)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

add_subdirectory(launcher)
add_subdirectory(resources)
add_subdirectory(examples)
if(TOLBEK_BUILD_TESTS)
  add_subdirectory(tests)
  if(EXISTS ${CMAKE_SOURCE_DIR}/bench/CMakeLists.txt)
    add_subdirectory(bench)
  endif()
endif()

# tolbek-pack.exe: the packer for Windows, static, with zstd's worker
# threads (deps/zstd-mingw-mt from scripts/setup.sh) so that it makes the
# same bytes as the Linux packer.
# Off (scripts/demo.sh) builds no tolbek-pack.exe and needs no such zstd.
option(TOLBEK_WINDOWS_PACKER "Build tolbek-pack.exe for Windows" ON)
if(TOLBEK_WINDOWS_PACKER)
  include(${CMAKE_SOURCE_DIR}/cmake/WindowsPacker.cmake)
endif()
