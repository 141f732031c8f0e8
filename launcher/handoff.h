/* ******************************************************************
 * handoff.h — the child runs the application DLL in-process.
 ****************************************************************** */
#ifndef TOLBEK_LAUNCHER_HANDOFF_H
#define TOLBEK_LAUNCHER_HANDOFF_H

/* The application's entry point, exported as "run_code". */
typedef int (*RunCodeFunction)(int argc, wchar_t** argv, const wchar_t* dll_path);

/* Adds TargetDirectory to the DLL search directories and, with
 * `search_path_dlls`, the absolute folders on PATH after it (never the
 * launcher's folder, the current one, or a folder holding a file named like
 * a `.dll` at the top of TargetDirectory), calls restore_start_settings,
 * loads `dll_path` (dependencies searched in its own directory, the added
 * directories and System32 only) and returns what its run_code returns.
 * Reports "Error, load DLL." or "Error, DLL entry point not found." and
 * exits with 2 on failure. */
int hand_off_to_application(int argc, wchar_t** argv, const wchar_t* dll_path, bool search_path_dlls);

#endif
