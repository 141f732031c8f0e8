/* ******************************************************************
 * interrupt_win32.cpp — the console control handler.
 ****************************************************************** */
#include "packer/platform/interrupt.h"

#include <windows.h>

static void (*InterruptAction)(void);

/* Runs the action on every event that ends the process, then hands the
 * event on (FALSE) to the default handler, which ends it. */
static BOOL WINAPI on_control_event(DWORD)
{
    InterruptAction();
    return FALSE;
}

void on_interrupt(void (*action)(void))
{
    InterruptAction = action;
    SetConsoleCtrlHandler(on_control_event, TRUE);
}
