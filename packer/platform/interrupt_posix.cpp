/* ******************************************************************
 * interrupt_posix.cpp — the stop signals.
 ****************************************************************** */
#include "packer/platform/interrupt.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

static void (*InterruptAction)(void);
static const char* FaultLine;

static void on_stop_signal(int signal_number)
{
    InterruptAction();
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

/* A mapped file read beyond its end: the packer's mappings are of its
 * inputs, so one was cut short while it was read. */
static void on_bus_error(int)
{
    InterruptAction();
    ssize_t written = write(STDERR_FILENO, FaultLine, strlen(FaultLine));
    (void)written;
    _exit(1);
}

static void handle(int signal_number, void (*handler_function)(int))
{
    struct sigaction handler;
    memset(&handler, 0, sizeof(handler));
    handler.sa_handler = handler_function;
    sigemptyset(&handler.sa_mask);
    sigaction(signal_number, &handler, NULL);
}

void on_interrupt(void (*action)(void), const char* fault_line)
{
    InterruptAction = action;
    FaultLine = fault_line;
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    for (int signal_number : signals) handle(signal_number, on_stop_signal);
    handle(SIGBUS, on_bus_error);
}
