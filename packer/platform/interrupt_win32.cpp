/* ******************************************************************
 * interrupt_win32.cpp — the console control handler.
 ****************************************************************** */
#include "packer/platform/interrupt.h"

#include <windows.h>
#include <string.h>

static void (*InterruptAction)(void);
static const char* FaultLine;

/* Runs the action on every event that ends the process, then hands the
 * event on (FALSE) to the default handler, which ends it. */
static BOOL WINAPI on_control_event(DWORD)
{
    InterruptAction();
    return FALSE;
}

/* A mapped file read beyond its end raises an in-page error: the
 * packer's mappings are of its inputs, so one was cut short while it was
 * read. Anything else goes on to the usual handling. */
static LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* exception)
{
    if (exception->ExceptionRecord->ExceptionCode != EXCEPTION_IN_PAGE_ERROR) return EXCEPTION_CONTINUE_SEARCH;
    InterruptAction();
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), FaultLine, (DWORD)strlen(FaultLine), &written, NULL);
    ExitProcess(1);
}

void on_interrupt(void (*action)(void), const char* fault_line)
{
    InterruptAction = action;
    FaultLine = fault_line;
    SetConsoleCtrlHandler(on_control_event, TRUE);
    SetUnhandledExceptionFilter(on_unhandled_exception);
}
