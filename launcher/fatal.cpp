/* ******************************************************************
 * fatal.cpp — reporting operations, Windows build.
 ****************************************************************** */
#include "launcher/fatal.h"

#include <windows.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

/*-*******************************************************
 *  Quiet abort
 *********************************************************/

/* The runtime's abort raises SIGABRT before anything else; leaving from the
 * signal handler with _exit(3) gives the platform's abnormal status and skips
 * the runtime's message (a dialog box in a GUI program). */
static void on_abort_signal(int)
{
    _exit(ABORT_EXIT_STATUS);
}

/* No "program stopped working" box, no box for a missing disk or file. */
static const UINT QUIET_ERROR_MODE = SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX;

/* What install_quiet_abort() found in place, for restore_start_settings(). */
static void (*StartAbortHandler)(int) = SIG_DFL;
static int StartReportMode = _OUT_TO_DEFAULT;
static UINT StartErrorMode = 0;
static bool QuietAbortInstalled = false;

void install_quiet_abort(void)
{
    /* A second call would save the quiet settings as the start ones. */
    if (QuietAbortInstalled) return;
    /* The assertion handler writes its line to standard error instead of
     * showing a message box, then calls abort(). */
    StartReportMode = _set_error_mode(_OUT_TO_STDERR);
    void (*previous)(int) = signal(SIGABRT, on_abort_signal);
    StartAbortHandler = previous == SIG_ERR ? SIG_DFL : previous;
    /* The system's boxes too (a new process inherits the mode:
     * start_process_retrying). */
    StartErrorMode = SetErrorMode(QUIET_ERROR_MODE);
    QuietAbortInstalled = true;
}

void restore_start_settings(void)
{
    if (!QuietAbortInstalled) return;
    SetErrorMode(StartErrorMode);
    _set_error_mode(StartReportMode);
    signal(SIGABRT, StartAbortHandler);
}

unsigned start_error_mode(void)
{
    return QuietAbortInstalled ? StartErrorMode : GetErrorMode();
}

static void (*FailureCleanup)(void) = NULL;

void set_failure_cleanup(void (*clean_up)(void))
{
    FailureCleanup = clean_up;
}

static void clean_up_before_failure_exit(void)
{
    if (FailureCleanup != NULL) FailureCleanup();
}

void runtime_abort(void)
{
    clean_up_before_failure_exit();
    _exit(ABORT_EXIT_STATUS);
}

/*-*******************************************************
 *  General operations
 *********************************************************/

/* Language of the system texts: English (United States). */
static const DWORD SYSTEM_TEXT_LANGUAGE = 1033;

void fatal_error(const char* message)
{
    fputs(message, stdout);
    fputs("\n", stdout);
    clean_up_before_failure_exit();
    exit(FATAL_EXIT_STATUS);
}

void print_system_error(const char* message, uint32_t code)
{
    char* text = NULL;
    DWORD length = FormatMessageA(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
        NULL, code, SYSTEM_TEXT_LANGUAGE, (LPSTR)&text, 0, NULL);
    /* Trim CR and LF from the end only; a full stop or blank stays. */
    while (text != NULL && length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n')) {
        text[--length] = '\0';
    }
    /* Without a system text the line keeps its form with an empty text. */
    fprintf(stderr, "%s ([Error %ld] %s)\n", message, (long)(int32_t)code, text != NULL ? text : "");
    fflush(stderr);
    if (text != NULL) LocalFree(text);
}

void fatal_error_with_code(const char* message, uint32_t code)
{
    print_system_error(message, code);
    clean_up_before_failure_exit();
    exit(FATAL_EXIT_STATUS);
}

/* Writes one line made of `format` with a UTF-16 text for its one "%s" to
 * standard error. The text is rendered in the system's ANSI code page, the
 * code page of the narrow streams; a character that the code page cannot
 * show becomes '?', so the line always keeps its form and its length. */
static void print_wide_line(const char* format, const wchar_t* text)
{
    static char narrow[4 * 32768];
    int written = WideCharToMultiByte(CP_ACP, 0, text, -1, narrow, (int)sizeof(narrow), "?", NULL);
    if (written <= 0) narrow[0] = '\0';
    fprintf(stderr, format, narrow);
    fflush(stderr);
}

void fatal_open_failure(const wchar_t* path)
{
    print_wide_line("Error, failed to open '%s' for writing.\n", path);
    clean_up_before_failure_exit();
    exit(FATAL_EXIT_STATUS);
}

void fatal_expand_failure(const wchar_t* template_text)
{
    print_wide_line("Error, couldn't runtime expand spec '%s'.\n", template_text);
    runtime_abort();
}

/*-*******************************************************
 *  Fixed messages
 *********************************************************/

void fatal_header_missing(void) { fatal_error("Error, couldn't find attached data header."); }
void fatal_out_of_memory(void) { fatal_error("Error, couldn't allocate memory."); }
void fatal_decode_failure(void) { fatal_error("Error, couldn't decode attached data."); }

void fatal_unpack_failure(void)
{
    /* Read first: anything below could change the thread's last error. */
    DWORD code = GetLastError();
    fatal_error_with_code("Error, couldn't unpack file to target path.", code);
}

void fatal_launch_failure(uint32_t code)
{
    fatal_error_with_code("Error, couldn't launch child", code);
}

void fatal_program_launch_failure(uint32_t code)
{
    fatal_error_with_code("Error, couldn't launch program", code);
}
