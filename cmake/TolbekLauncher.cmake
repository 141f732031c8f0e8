# TolbekLauncher.cmake: make single-file launchers from a CMake project.
#
#   include(TolbekLauncher)
#   tolbek_add_launcher(<name>
#     DLL <dll-target-or-path> | EXE <executable-target-or-path>
#     [DATA <dir>]
#     [DLL_PATH <dir>...] [ALLOW_MISSING <dll-name>...]
#     [CONSOLE | GUI]
#     [SPLASH <png> | NO_SPLASH]
#     [ICON <ico>]
#     [COMPANY <text>] [PRODUCT <text>] [VERSION <A.B.C.D>]
#     [LEVEL <n>] [THREADS <n>]
#     [TARGET_DIR <template>] [KEEP_VERSIONS <n>]
#     [SEARCH_PATH_DLLS]
#     [KIT <dir>]
#     [OUTPUT <path>]
#     [DEPENDS <target-or-file>...])
#
# Adds the target <name> (built by default) that runs `tolbek-pack build`
# to make OUTPUT (default: <name>.exe in the current binary folder). DLL
# (or EXE) may name a target of this project; the launcher is then remade
# whenever it changes. EXE packs a program instead of a DLL (tolbek-pack
# --exe): the launcher extracts it and starts it as its own child; DLL and
# EXE exclude each other, and one of them is required. Every file below DATA counts as an input too (the list is
# read again when the folder's content changes, at the next build).
# DLL_PATH and ALLOW_MISSING become --dll-path and --allow-missing: where
# the packer finds the DLLs the application needs, and which it may leave
# out. TARGET_DIR becomes --target-dir: the folder the launcher extracts
# into, as a template such as "{CACHE_DIR}\\{COMPANY}\\{PRODUCT}-{VERSION}"
# (a template without a per-run token names a folder that later starts
# reuse). KEEP_VERSIONS becomes --keep-versions: with such a kept folder
# whose name holds {VERSION}, each start removes the folders of the same
# application's older payloads beside it until n remain, its own included.
# SEARCH_PATH_DLLS becomes --search-path-dlls: the application may also
# load DLLs by name from the absolute folders on PATH, after the extraction
# folder and before System32 (some GPU runtimes live there): it trusts
# whoever may write a folder on PATH (see the README); without it only the
# extraction folder and System32 are searched.
# CONSOLE makes a console launcher (tolbek-pack --console): for a
# command-line tool, which takes the caller's console and streams; it has
# no splash picture unless SPLASH names one. GUI makes a windowed launcher
# (tolbek-pack --gui). Options left out take
# tolbek-pack's defaults, which come from the kit; with EXE, the program's
# own kind, icon, version resource and texts come first (a program's
# launcher shows no splash picture unless SPLASH names one).
#
# The packer is the variable TOLBEK_PACK, else the tolbek-pack of the
# installed tree this file belongs to (../bin from this file's folder),
# else `tolbek-pack` found on PATH. The kit is KIT, else the variable
# TOLBEK_KIT_DIR when set, else the packer's own default (TOLBEK_KIT in the
# environment, or ../kit beside the packer's folder). The packer and the kit files count as inputs when
# they exist at configure time; in the project that builds the kit, the
# target waits for launcher_kit.

if(NOT TOLBEK_PACK)
  find_program(TOLBEK_PACK tolbek-pack HINTS "${CMAKE_CURRENT_LIST_DIR}/../bin" DOC "The tolbek-pack executable")
endif()

function(tolbek_add_launcher name)
  set(flags NO_SPLASH CONSOLE GUI SEARCH_PATH_DLLS)
  set(one_value DLL EXE DATA SPLASH ICON COMPANY PRODUCT VERSION LEVEL THREADS TARGET_DIR KEEP_VERSIONS KIT OUTPUT)
  set(multi_value DEPENDS DLL_PATH ALLOW_MISSING)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "${flags}" "${one_value}" "${multi_value}")

  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tolbek_add_launcher(${name}): unknown arguments: ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(ARG_DLL AND ARG_EXE)
    message(FATAL_ERROR "tolbek_add_launcher(${name}): DLL and EXE exclude each other")
  endif()
  if(NOT ARG_DLL AND NOT ARG_EXE)
    message(FATAL_ERROR "tolbek_add_launcher(${name}): DLL or EXE is required")
  endif()
  if(ARG_CONSOLE AND ARG_GUI)
    message(FATAL_ERROR "tolbek_add_launcher(${name}): CONSOLE and GUI exclude each other")
  endif()
  if(ARG_SPLASH AND ARG_NO_SPLASH)
    message(FATAL_ERROR "tolbek_add_launcher(${name}): SPLASH and NO_SPLASH exclude each other")
  endif()
  if(NOT TOLBEK_PACK)
    message(FATAL_ERROR "tolbek_add_launcher(${name}): set TOLBEK_PACK to the tolbek-pack executable")
  endif()

  # Relative paths are taken from the calling CMakeLists.txt's folder.
  # Files made outside this build (the packer, the kit) are inputs only
  # when they already exist: a dependency on a file no rule makes would
  # stop the build.
  set(inputs)
  if(EXISTS "${TOLBEK_PACK}")
    list(APPEND inputs "${TOLBEK_PACK}")
  endif()
  if(ARG_EXE)
    set(application_option --exe)
    set(application "${ARG_EXE}")
  else()
    set(application_option --dll)
    set(application "${ARG_DLL}")
  endif()
  if(TARGET ${application})
    list(APPEND inputs ${application})
    set(application "$<TARGET_FILE:${application}>")
  else()
    get_filename_component(application "${application}" ABSOLUTE)
    list(APPEND inputs "${application}")
  endif()

  if(ARG_OUTPUT)
    get_filename_component(output "${ARG_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  else()
    set(output "${CMAKE_CURRENT_BINARY_DIR}/${name}.exe")
  endif()

  set(command ${TOLBEK_PACK} build --quiet ${application_option} "${application}" -o "${output}")

  if(ARG_DATA)
    get_filename_component(data "${ARG_DATA}" ABSOLUTE)
    file(GLOB_RECURSE data_files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${data}/*")
    list(APPEND command --data "${data}")
    list(APPEND inputs ${data_files})
  endif()

  foreach(folder IN LISTS ARG_DLL_PATH)
    get_filename_component(folder "${folder}" ABSOLUTE)
    list(APPEND command --dll-path "${folder}")
  endforeach()
  foreach(dll_name IN LISTS ARG_ALLOW_MISSING)
    list(APPEND command --allow-missing "${dll_name}")
  endforeach()
  if(ARG_CONSOLE)
    list(APPEND command --console)
  endif()
  if(ARG_GUI)
    list(APPEND command --gui)
  endif()
  if(ARG_SEARCH_PATH_DLLS)
    list(APPEND command --search-path-dlls)
  endif()

  # Pictures.
  if(ARG_NO_SPLASH)
    list(APPEND command --no-splash)
  elseif(ARG_SPLASH)
    get_filename_component(splash "${ARG_SPLASH}" ABSOLUTE)
    list(APPEND command --splash "${splash}")
    list(APPEND inputs "${splash}")
  endif()
  if(ARG_ICON)
    get_filename_component(icon "${ARG_ICON}" ABSOLUTE)
    list(APPEND command --icon "${icon}")
    list(APPEND inputs "${icon}")
  endif()

  # Texts and numbers go through unchanged; tolbek-pack checks them.
  foreach(option COMPANY PRODUCT VERSION LEVEL THREADS TARGET_DIR KEEP_VERSIONS)
    if(DEFINED ARG_${option})
      string(TOLOWER "${option}" switch)
      string(REPLACE "_" "-" switch "${switch}")
      list(APPEND command --${switch} "${ARG_${option}}")
    endif()
  endforeach()

  # The kit: its files are inputs, so a rebuilt kit remakes the launcher.
  if(ARG_KIT)
    get_filename_component(kit "${ARG_KIT}" ABSOLUTE)
  elseif(TOLBEK_KIT_DIR)
    set(kit "${TOLBEK_KIT_DIR}")
  endif()
  if(kit)
    list(APPEND command --kit "${kit}")
    set(kit_inputs "${kit}")
  else()
    # The packer's own kit, ../kit beside its folder, when it is there.
    get_filename_component(packer_folder "${TOLBEK_PACK}" DIRECTORY)
    get_filename_component(kit_inputs "${packer_folder}/../kit" ABSOLUTE)
  endif()
  file(GLOB kit_files LIST_DIRECTORIES false
       "${kit_inputs}/kit.conf" "${kit_inputs}/*.exe" "${kit_inputs}/resources/*")
  list(APPEND inputs ${kit_files})
  # The kit of this very project is made in the same build: its stamp is
  # renewed whenever any of its files is.
  if(TARGET launcher_kit AND TOLBEK_KIT_STAMP AND kit STREQUAL TOLBEK_KIT_DIR)
    list(APPEND inputs "${TOLBEK_KIT_STAMP}")
  endif()

  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${command}
    DEPENDS ${inputs} ${ARG_DEPENDS}
    COMMENT "Packing launcher ${name}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${output}")
  # Inside the project that makes the kit, the kit comes first.
  if(TARGET launcher_kit)
    add_dependencies(${name} launcher_kit)
  endif()
endfunction()
