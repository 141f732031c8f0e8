/* ******************************************************************
 * handoff.cpp — load the application DLL and call run_code.
 ****************************************************************** */
#include "launcher/handoff.h"

#include <windows.h>

#include "launcher/fatal.h"
#include "launcher/state.h"

int hand_off_to_application(int argc, wchar_t** argv, const wchar_t* dll_path)
{
    /* The extraction directory becomes a search directory for the DLL's
     * dependencies, also when the DLL lies in a subdirectory of it. The
     * cookie is not kept: the directory stays for the life of the process. */
    AddDllDirectory(TargetDirectory);
    /* The DLL's own start-up code already belongs to the application: it
     * runs with the abort handling and the error mode this process was
     * started with, as it would in a program of its own. What the launcher
     * still does after this reports a line and exits, without a box. */
    restore_start_settings();
    /* Dependencies are searched for next to the DLL, in the added
     * directories and in System32 only: never in the current directory,
     * the executable's directory or PATH. */
    HMODULE module = LoadLibraryExW(dll_path, NULL,
                                    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS |
                                        LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == NULL) {
        DWORD code = GetLastError();
        fatal_error_with_code("Error, load DLL.", code);
    }
    RunCodeFunction run_code = (RunCodeFunction)(void*)GetProcAddress(module, "run_code");
    if (run_code == NULL) fatal_error("Error, DLL entry point not found.");
    return run_code(argc, argv, dll_path);
}
