# Real programs nobody here wrote, built for Windows from Debian's source
# packages by scripts/setup.sh: the zstd command-line program and Lua 5.4
# (lua.exe, which imports lua54.dll). They are copied next to the test
# program (real_programs/, for direct runs and for the packer's refusal)
# and packed into console launchers with `tolbek-pack build --exe`; Lua's
# DLL is collected through --dll-path.
set(TOLBEK_REAL_ZSTD_DIR "${TOLBEK_OUTPUT_ROOT}/deps/zstd-program" CACHE PATH
    "The zstd program built for the target by scripts/setup.sh")
set(TOLBEK_REAL_LUA_DIR "${TOLBEK_OUTPUT_ROOT}/deps/lua-mingw" CACHE PATH
    "lua.exe and lua54.dll built for the target by scripts/setup.sh")
foreach(file "${TOLBEK_REAL_ZSTD_DIR}/zstd.exe" "${TOLBEK_REAL_LUA_DIR}/lua.exe" "${TOLBEK_REAL_LUA_DIR}/lua54.dll")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "No ${file}: run scripts/setup.sh")
  endif()
endforeach()

set(REAL_PROGRAMS_BIN ${TOLBEK_TEST_BIN}/real_programs)
add_custom_command(OUTPUT ${REAL_PROGRAMS_BIN}/zstd.exe ${REAL_PROGRAMS_BIN}/lua.exe ${REAL_PROGRAMS_BIN}/lua54.dll
  COMMAND ${CMAKE_COMMAND} -E make_directory ${REAL_PROGRAMS_BIN}
  COMMAND ${CMAKE_COMMAND} -E copy ${TOLBEK_REAL_ZSTD_DIR}/zstd.exe ${TOLBEK_REAL_LUA_DIR}/lua.exe
          ${TOLBEK_REAL_LUA_DIR}/lua54.dll ${REAL_PROGRAMS_BIN}
  DEPENDS ${TOLBEK_REAL_ZSTD_DIR}/zstd.exe ${TOLBEK_REAL_LUA_DIR}/lua.exe ${TOLBEK_REAL_LUA_DIR}/lua54.dll
  COMMENT "Copying the real programs next to the tests")
add_custom_target(real_programs DEPENDS ${REAL_PROGRAMS_BIN}/zstd.exe ${REAL_PROGRAMS_BIN}/lua.exe
  ${REAL_PROGRAMS_BIN}/lua54.dll)

# real_program_launcher(NAME PROGRAM <file> [EXTRA <packer options>])
# packs launchers/real_NAME.exe as a console launcher.
function(real_program_launcher name)
  cmake_parse_arguments(L "" "PROGRAM" "EXTRA" ${ARGN})
  set(out ${FIXTURE_LAUNCHERS}/real_${name}.exe)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${FIXTURE_LAUNCHERS}
    COMMAND ${TOLBEK_PACK} build --kit ${TOLBEK_KIT_DIR} --quiet --exe ${L_PROGRAM} --console ${L_EXTRA} -o ${out}
    DEPENDS ${L_PROGRAM} launcher_kit ${TOLBEK_KIT_STAMP} ${TOLBEK_PACK}
    COMMENT "Packing test launcher real_${name}.exe")
  add_custom_target(launcher_real_${name} ALL DEPENDS ${out})
endfunction()

real_program_launcher(zstd PROGRAM ${TOLBEK_REAL_ZSTD_DIR}/zstd.exe)
real_program_launcher(lua PROGRAM ${TOLBEK_REAL_LUA_DIR}/lua.exe EXTRA --dll-path ${TOLBEK_REAL_LUA_DIR})

# The Windows packer of this build, as the refusal test starts it: a path
# relative to the test program, which the test resolves against its own
# folder.
file(RELATIVE_PATH REAL_PROGRAM_PACKER ${TOLBEK_TEST_BIN} ${TOLBEK_BIN_DIR}/tolbek-pack.exe)

tolbek_test_program(real_program_tests
  ${CMAKE_SOURCE_DIR}/tests/unit/main.cpp
  real_program_test.cpp
  links.cpp)
target_compile_definitions(real_program_tests PRIVATE TOLBEK_TEST_PACKER_RELATIVE="${REAL_PROGRAM_PACKER}")
target_link_libraries(real_program_tests PRIVATE e2e_support launcher_core product_texts test_support gtest)
add_dependencies(real_program_tests real_programs launcher_real_zstd launcher_real_lua tolbek-pack)
gtest_discover_tests(real_program_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
