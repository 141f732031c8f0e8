/* ******************************************************************
 * state.h — the launcher's module-level state.
 *
 * All state lives as long as the process. Only the main thread writes it,
 * except where a field says otherwise: from the console handler's
 * registration on, the handler threads read TargetDirectory and
 * extraction_started and take the child handle out of ChildProcess and
 * the folder's hold out of TargetFolder (launcher/target_folder.h).
 ****************************************************************** */
#ifndef TOLBEK_LAUNCHER_STATE_H
#define TOLBEK_LAUNCHER_STATE_H

#include <windows.h>
#include <atomic>

#include "paths/path_buffer.h"

enum ProcessRole { ROLE_PARENT, ROLE_CHILD };

/* Decided once by decide_role(), never changed afterwards. */
extern ProcessRole Role;

/* Absolute extraction directory; final before the console handler is
 * registered, read-only afterwards. */
extern wchar_t TargetDirectory[PATH_BUFFER_CAPACITY];

/* TargetDirectory + "\" + the first entry's name; filled once during the
 * entry walk. */
extern wchar_t FirstEntryPath[PATH_BUFFER_CAPACITY];

/* Set just before the first entry is read; only ever goes false -> true. */
extern std::atomic<bool> extraction_started;

/* The child's process handle, or NULL. Whoever takes it out of the slot
 * with an atomic exchange owns it: that thread alone waits on it,
 * terminates the child if need be and closes it. The wait loop waits on a
 * copy of its own (child.cpp). */
extern std::atomic<HANDLE> ChildProcess;

/* Whether this image is the console launcher (console subsystem): set by
 * the entry point before anything else, never changed afterwards. The
 * launcher core alone, as linked into other programs, acts as the GUI
 * launcher. */
extern bool ConsoleLauncher;

/* Program mode (launcher/program_start.h): set by the main sequence from
 * the section head before the role is decided, never changed afterwards. */
extern bool ProgramMode;

/* Set once the child process is registered in ChildProcess; only ever
 * goes false -> true. Read by the console handler threads. */
extern std::atomic<bool> child_started;

/* Splash screen state; touched only by the main thread. */
struct SplashStateRecord {
    HWND window;                                 /* NULL when not shown */
    wchar_t feedback_path[PATH_BUFFER_CAPACITY]; /* empty when not made */
    bool active;                                 /* feedback file in play */
};
extern SplashStateRecord SplashState;

#endif
