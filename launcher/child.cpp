/* ******************************************************************
 * child.cpp — start this executable again as the child, wait for it.
 *
 * register_child() keeps a second handle to the child, ChildWaitHandle,
 * which the main thread alone waits on, queries and closes (the first:
 * ChildProcess, launcher/state.h), so no handle is used after it was closed.
 ****************************************************************** */
#include "launcher/child.h"

#include <windows.h>
#include <shlwapi.h>
#include <string.h>
#include <wchar.h>

#include "launcher/cleanup.h"
#include "launcher/fatal.h"
#include "launcher/own_file.h"
#include "launcher/state.h"
#include "folder/sweep.h"
#include "paths/environment.h"
#include "paths/own_path.h"
#include "paths/path_buffer.h"

/* The shell passes a monitor in hStdOutput with this flag (winbase.h of
 * the Windows SDK; the MinGW headers lack it). */
#ifndef STARTF_HASSHELLDATA
#define STARTF_HASSHELLDATA 0x00000400
#endif

static wchar_t ChildImagePath[PATH_BUFFER_CAPACITY];
static wchar_t ChildCommandLine[CHILD_COMMAND_LINE_CAPACITY];
static HANDLE ChildWaitHandle;
static DWORD ChildProcessId;

/*-*******************************************************
 *  Command line
 *********************************************************/

static void fill_child_image_path(void)
{
    if (ChildImagePath[0] != L'\0') return;
    /* The held own file's path, which names it (launcher/own_file.h). */
    if (!pin_own_file()) runtime_abort();
    path_copy(ChildImagePath, PATH_BUFFER_CAPACITY, own_executable_path(false));
}

static void append_backslashes(wchar_t* line, size_t capacity, size_t count)
{
    for (size_t i = 0; i < count; i++) path_append_char(line, capacity, L'\\');
}

void append_quoted_argument(wchar_t* line, size_t capacity, const wchar_t* argument)
{
    /* An empty argument is quoted too: left out, the child would not see
     * it and every later argument would move up by one. */
    if (argument[0] != L'\0' && wcspbrk(argument, L" \t\n\v\"") == NULL) {
        path_append(line, capacity, argument);
        return;
    }
    path_append_char(line, capacity, L'"');
    for (const wchar_t* p = argument;; p++) {
        size_t backslashes = 0;
        while (*p == L'\\') {
            backslashes++;
            p++;
        }
        if (*p == L'\0') {
            /* Doubled, so the closing quote stays a quote. */
            append_backslashes(line, capacity, 2 * backslashes);
            break;
        }
        if (*p == L'"') {
            append_backslashes(line, capacity, 2 * backslashes + 1);
        } else {
            append_backslashes(line, capacity, backslashes);
        }
        path_append_char(line, capacity, *p);
    }
    path_append_char(line, capacity, L'"');
}

const wchar_t* build_child_command_line(void)
{
    /* The runtime's split is the one the application sees through
     * run_code. (The shell's CommandLineToArgvW splits some lines
     * differently, for instance "" inside quotes, and would hand the
     * application other arguments than the user gave.) */
    ChildCommandLine[0] = L'\0';
    fill_child_image_path();
    for (int i = 0; i < __argc; i++) {
        if (i > 0) path_append_char(ChildCommandLine, CHILD_COMMAND_LINE_CAPACITY, L' ');
        const wchar_t* argument = i == 0 ? ChildImagePath : __wargv[i];
        append_quoted_argument(ChildCommandLine, CHILD_COMMAND_LINE_CAPACITY, argument);
    }
    /* A process started without any argument still gets its module path. */
    if (__argc == 0) append_quoted_argument(ChildCommandLine, CHILD_COMMAND_LINE_CAPACITY, ChildImagePath);
    return ChildCommandLine;
}

/*-*******************************************************
 *  Start-up information
 *********************************************************/

void program_startup_info(STARTUPINFOW* startup, const STARTUPINFOW* received, bool console_launcher,
                          HANDLE input, HANDLE output, HANDLE error)
{
    memset(startup, 0, sizeof(*startup));
    startup->cb = sizeof(*startup);
    startup->lpDesktop = received->lpDesktop;
    startup->lpTitle = received->lpTitle;
    startup->dwX = received->dwX;
    startup->dwY = received->dwY;
    startup->dwXSize = received->dwXSize;
    startup->dwYSize = received->dwYSize;
    startup->dwXCountChars = received->dwXCountChars;
    startup->dwYCountChars = received->dwYCountChars;
    startup->dwFillAttribute = received->dwFillAttribute;
    startup->wShowWindow = received->wShowWindow;
    const DWORD shell_fields = STARTF_USEHOTKEY | STARTF_HASSHELLDATA;
    startup->dwFlags = received->dwFlags & ~(STARTF_USESTDHANDLES | shell_fields);
    if (!console_launcher && (received->dwFlags & shell_fields) != 0) {
        /* hStdInput holds the hot key, hStdOutput the monitor. */
        startup->dwFlags |= received->dwFlags & shell_fields;
        startup->hStdInput = received->hStdInput;
        startup->hStdOutput = received->hStdOutput;
        return;
    }
    startup->dwFlags |= STARTF_USESTDHANDLES;
    startup->hStdInput = input;
    startup->hStdOutput = output;
    startup->hStdError = error;
}

/* STARTF_USESTDHANDLES passes inheritable handles only, and those a console
 * program receives from the system need not be. A handle that cannot be
 * marked (none at all, or a console handle of a system that passes those
 * to a console child anyway) goes as it is. */
static void make_inheritable(HANDLE handle)
{
    if (handle == NULL || handle == INVALID_HANDLE_VALUE) return;
    SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
}

void startup_with_standard_handles(STARTUPINFOW* startup, bool as_received)
{
    STARTUPINFOW received = {};
    received.cb = sizeof(received);
    if (as_received) GetStartupInfoW(&received);
    program_startup_info(startup, &received, ConsoleLauncher, GetStdHandle(STD_INPUT_HANDLE),
                         GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE));
    if (!ConsoleLauncher || (startup->dwFlags & STARTF_USESTDHANDLES) == 0) return;
    make_inheritable(startup->hStdInput);
    make_inheritable(startup->hStdOutput);
    make_inheritable(startup->hStdError);
}

/*-*******************************************************
 *  Launch
 *********************************************************/

void publish_launch_variables(void)
{
    wchar_t directory[OWN_PATH_CAPACITY];
    path_copy(directory, OWN_PATH_CAPACITY, own_executable_path(false));
    wchar_t* backslash = wcsrchr(directory, L'\\');
    if (backslash != NULL) *backslash = L'\0';
    environment_set(ENV_ONEFILE_DIRECTORY, directory);
    environment_set(ENV_ORIGINAL_ARGV0, __wargv[0]);
}

/* Under Wine, CreateProcessW now and then fails with ERROR_INTERNAL_ERROR
 * on a loaded machine: the new process died inside the emulator's own
 * start-up, before its first instruction, and nothing of it is left; the
 * same call a moment later succeeds. A failed CreateProcessW never leaves a
 * process running, so a new try cannot start the application twice. Every
 * other code describes a lasting condition. */
bool start_process_retrying(const wchar_t* image, const wchar_t* (*build_line)(void), STARTUPINFOW* startup,
                            DWORD flags, void* environment, PROCESS_INFORMATION* process, DWORD* error)
{
    for (int attempt = 1;; attempt++) {
        /* A new process inherits the error mode: the child gets the one this
         * process was started with, so the application and whatever it
         * starts see the user's mode, not the launcher's quiet one. */
        UINT quiet_mode = SetErrorMode(start_error_mode());
        const wchar_t* line = build_line();
        BOOL started = CreateProcessW(image, (LPWSTR)line, NULL, NULL, TRUE, flags, environment, NULL, startup,
                                      process);
        *error = GetLastError();
        SetErrorMode(quiet_mode);
        if (started) return true;
        if (*error != ERROR_INTERNAL_ERROR || attempt >= CHILD_START_ATTEMPTS) return false;
        Sleep(CHILD_START_RETRY_PAUSE_MS);
    }
}

/* The console launcher's child is a console program too. It shares the
 * launcher's console, reading, writing and receiving its interrupts as the
 * launcher does; a detached launcher's child would get a new console window
 * from the system, so it runs detached too. */
DWORD console_child_flags(void)
{
    DWORD attached[1];
    if (GetConsoleProcessList(attached, 1) == 0) {
        return DETACHED_PROCESS;
    }
    return 0;
}

void register_child(PROCESS_INFORMATION* process, void (*fail)(uint32_t))
{
    CloseHandle(process->hThread);
    process->hThread = NULL;
    ChildProcessId = process->dwProcessId;

    HANDLE self = GetCurrentProcess();
    if (!DuplicateHandle(self, process->hProcess, self, &ChildWaitHandle, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        /* Without its own handle, the wait could race the console handler. */
        DWORD code = GetLastError();
        TerminateProcess(process->hProcess, terminated_child_exit_code());
        CloseHandle(process->hProcess);
        fail(code);
    }
    ChildProcess.store(process->hProcess);
    child_started.store(true);
}

void launch_child(void)
{
    publish_launch_variables();
    fill_child_image_path();

    /* The child writes to the same standard handles as the parent, even
     * null ones; nothing this process received passes on (the launcher is
     * the same program again). */
    STARTUPINFOW startup;
    startup_with_standard_handles(&startup, false);
    DWORD flags = NORMAL_PRIORITY_CLASS | (ConsoleLauncher ? console_child_flags() : 0);

    PROCESS_INFORMATION process;
    memset(&process, 0, sizeof(process));
    DWORD start_error = 0;
    if (!start_process_retrying(ChildImagePath, build_child_command_line, &startup, flags, NULL, &process,
                                &start_error)) {
        fatal_launch_failure(start_error);
    }
    register_child(&process, fatal_launch_failure);
}

/*-*******************************************************
 *  Supervision
 *********************************************************/

struct WindowSearch {
    DWORD process_id;
    bool found;
};

static BOOL CALLBACK look_at_window(HWND window, LPARAM parameter)
{
    WindowSearch* search = reinterpret_cast<WindowSearch*>(parameter);
    DWORD owner_process = 0;
    GetWindowThreadProcessId(window, &owner_process);
    if (owner_process != search->process_id) return TRUE;
    if (!IsWindowVisible(window) || GetWindow(window, GW_OWNER) != NULL) return TRUE;
    search->found = true;
    return FALSE;
}

/* Whether the process `process_id` shows a visible top-level window that
 * no other window owns. */
static bool program_window_shown(DWORD process_id)
{
    /* EnumWindows lists the top-level windows of this desktop only, where
     * the program shows its windows unless it chose another. */
    WindowSearch search = {process_id, false};
    EnumWindows(look_at_window, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

static void withdraw_splash(void)
{
    if (SplashState.window != NULL) {
        DestroyWindow(SplashState.window);
        SplashState.window = NULL;
    }
    SplashState.active = false;
}

/* Whether the splash is still active after one look at the feedback file
 * (and, in program mode with a picture shown, at the program's windows);
 * withdraws the window once the application is up. */
static bool poll_splash_feedback(void)
{
    if (!SplashState.active) return false;
    /* The application deleted the file: it is up. A program, knowing nothing
     * of the launcher, says so with its first visible top-level window. */
    bool up = !PathFileExistsW(SplashState.feedback_path) ||
              (ProgramMode && SplashState.window != NULL && program_window_shown(ChildProcessId));
    if (!up) return true;
    withdraw_splash();
    return false;
}

/* This start's sweep; the sweeping thread may outlive supervision. */
static StaleSweep LauncherSweep;

void prepare_stale_sweep(const ExtractionFolder* folder, const wchar_t* chosen_template, uint32_t keep_versions)
{
    plan_stale_sweep(&LauncherSweep.plan, folder, chosen_template, keep_versions);
}

uint32_t supervise_child(void)
{
    DWORD exit_code = 0;
    DWORD timeout = SPLASH_POLL_INTERVAL_MS;
    start_stale_sweep(&LauncherSweep);
    /* Until the child has ended, also when a console handler took it out
     * of ChildProcess (it ends it within the grace period): returning
     * earlier would end this process with a code the child never gave,
     * before the handler could stop the child, while the folder is in use. */
    for (;;) {
        DWORD wait = WaitForSingleObject(ChildWaitHandle, timeout);
        if (!GetExitCodeProcess(ChildWaitHandle, &exit_code)) exit_code = 1;
        /* A signalled handle means the child has ended, also when its own
         * exit code is 259, which reads like STILL_ACTIVE. */
        if (wait == WAIT_OBJECT_0 || exit_code != STILL_ACTIVE) {
            HANDLE child = ChildProcess.exchange(NULL);
            if (child != NULL) CloseHandle(child);
            break;
        }
        if (!poll_splash_feedback()) timeout = INFINITE;
    }
    CloseHandle(ChildWaitHandle);
    ChildWaitHandle = NULL;
    finish_stale_sweep(&LauncherSweep);
    run_cleanup();
    return exit_code;
}
