# Delay-loaded system libraries for the launcher.
#
# A launcher runs as two processes, parent and child, and most launches need
# no window, no COM and no shell: the child never does, and the parent only
# for a splash picture, the security of its folder and the final removal of
# that folder. Imported the usual way, USER32, GDI32, ole32, WindowsCodecs,
# SHELL32, SHLWAPI and ADVAPI32 are loaded and initialised before the
# launcher's first instruction, in both processes (under Wine about 40 ms a
# process). Linked through these import
# libraries instead, each DLL is loaded by the runtime's delay-load helper
# on the first call into it, so the image's start-up imports are KERNEL32
# and msvcrt alone.
#
# Each cmake/delayload/NAME.def lists the functions the launcher calls from
# that DLL. A function missing from its list is taken from the ordinary
# import library and brings its DLL back into the start-up imports; the
# end-to-end test StartImports (tests/e2e/start_imports_test.cpp) catches
# that.

find_program(TOLBEK_DLLTOOL NAMES ${TOOLCHAIN_PREFIX}-dlltool x86_64-w64-mingw32-dlltool REQUIRED)

set(TOLBEK_DELAYLIB_DIR ${CMAKE_BINARY_DIR}/delayload)

# The libraries delayed, as NAME=DLL. NAME is also the .def's name, and the
# import library made from it is libNAME_delay.a.
set(TOLBEK_DELAYED_DLLS
  advapi32=ADVAPI32.dll shlwapi=SHLWAPI.dll shell32=SHELL32.dll ole32=ole32.dll
  windowscodecs=WindowsCodecs.dll gdi32=GDI32.dll user32=USER32.dll)

# Makes the imported target NAME_delay for every entry above and sets, in
# the caller's scope, TOLBEK_DELAY_TARGETS (the targets) and
# TOLBEK_DELAY_LIBRARY_FILES (the .a files, for the kit).
function(tolbek_delay_import_libraries)
  set(targets)
  set(files)
  foreach(entry ${TOLBEK_DELAYED_DLLS})
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 name)
    list(GET pair 1 dll)
    set(def ${CMAKE_SOURCE_DIR}/cmake/delayload/${name}.def)
    set(library ${TOLBEK_DELAYLIB_DIR}/lib${name}_delay.a)
    add_custom_command(OUTPUT ${library}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${TOLBEK_DELAYLIB_DIR}
      COMMAND ${TOLBEK_DLLTOOL} --input-def ${def} --dllname ${dll} --output-delaylib ${library}
      DEPENDS ${def}
      COMMENT "Delay-load import library for ${dll}")
    add_custom_target(${name}_delay_library DEPENDS ${library})
    add_library(${name}_delay STATIC IMPORTED GLOBAL)
    set_target_properties(${name}_delay PROPERTIES IMPORTED_LOCATION ${library})
    add_dependencies(${name}_delay ${name}_delay_library)
    list(APPEND targets ${name}_delay)
    list(APPEND files ${library})
  endforeach()
  set(TOLBEK_DELAY_TARGETS ${targets} PARENT_SCOPE)
  set(TOLBEK_DELAY_LIBRARY_FILES ${files} PARENT_SCOPE)
endfunction()

# Makes the delay-load import directory of the image `target` name its
# delayed DLLs: the zero descriptor that ends their list is linked in, the
# link writes a map, and cmake/delay_directory.py sets data directory 13
# from the map once the image is linked.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
function(tolbek_delay_directory target)
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/delayload/descriptor_end.cpp)
  target_link_options(${target} PRIVATE "SHELL:-Xlinker -Map=${map}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/delay_directory.py $<TARGET_FILE:${target}> ${map}
    VERBATIM)
endfunction()
