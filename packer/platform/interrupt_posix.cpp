/* ******************************************************************
 * interrupt_posix.cpp — the stop signals.
 ****************************************************************** */
#include "packer/platform/interrupt.h"

#include <signal.h>
#include <string.h>

static void (*InterruptAction)(void);

static void on_stop_signal(int signal_number)
{
    InterruptAction();
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

void on_interrupt(void (*action)(void))
{
    InterruptAction = action;
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    for (int signal_number : signals) {
        struct sigaction handler;
        memset(&handler, 0, sizeof(handler));
        handler.sa_handler = on_stop_signal;
        sigemptyset(&handler.sa_mask);
        sigaction(signal_number, &handler, NULL);
    }
}
