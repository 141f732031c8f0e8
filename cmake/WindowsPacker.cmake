# tolbek-pack.exe in the target tree: a static console program built from
# the same sources as the Linux packer. Its zstd has worker threads, unlike
# the launcher's, because the packer's output depends on zstd's
# multithreaded mode (packer/payload/writer.h).
set(TOLBEK_ZSTD_MT_DIR "${TOLBEK_OUTPUT_ROOT}/deps/zstd-mingw-mt" CACHE PATH
    "zstd with worker threads built for the target by scripts/setup.sh")
if(NOT EXISTS "${TOLBEK_ZSTD_MT_DIR}/lib/libzstd.a")
  message(FATAL_ERROR "No multithreaded zstd for the target in ${TOLBEK_ZSTD_MT_DIR}: run scripts/setup.sh")
endif()
add_library(tolbek_pack_zstd STATIC IMPORTED)
set_target_properties(tolbek_pack_zstd PROPERTIES
  IMPORTED_LOCATION "${TOLBEK_ZSTD_MT_DIR}/lib/libzstd.a"
  INTERFACE_INCLUDE_DIRECTORIES "${TOLBEK_ZSTD_MT_DIR}/include")

add_subdirectory(${CMAKE_SOURCE_DIR}/packer ${CMAKE_BINARY_DIR}/packer)

# The kit as the build makes it, beside bin/ in the installed tree.
install(DIRECTORY ${TOLBEK_KIT_DIR}/ DESTINATION kit COMPONENT kit
        PATTERN kit.stamp EXCLUDE)

# The release archives, unpacked and used as a user would; and the
# packer's platform layer, the Windows side of the host tests' file.
if(TOLBEK_BUILD_TESTS)
  add_subdirectory(${CMAKE_SOURCE_DIR}/tests/release ${CMAKE_BINARY_DIR}/tests/release)
  include(GoogleTest)
  add_executable(packer_platform_tests ${CMAKE_SOURCE_DIR}/tests/host/platform_test.cpp)
  target_link_libraries(packer_platform_tests PRIVATE tolbek_pack_core gtest gtest_main)
  target_link_options(packer_platform_tests PRIVATE ${TOLBEK_STATIC_LINK_OPTIONS})
  set_target_properties(packer_platform_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
  gtest_discover_tests(packer_platform_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    TEST_PREFIX packer_win. PROPERTIES TIMEOUT 120)
endif()
