/* ******************************************************************
 * interrupt.h — a last action when the packer is stopped from outside.
 *
 * POSIX: SIGINT, SIGTERM and SIGHUP run the action in the signal handler,
 * which then lets the signal take its usual effect, so the parent sees how
 * the packer ended. Windows: Ctrl-C, Ctrl-Break and the console's closing
 * run it on the control handler's thread; the default handler then ends
 * the process with STATUS_CONTROL_C_EXIT.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_PLATFORM_INTERRUPT_H
#define TOLBEK_PACKER_PLATFORM_INTERRUPT_H

/* Installs `action`, which must do only async-signal-safe work. Once.
 *
 * The action also runs when reading a mapped file faults because another
 * program cut the file short meanwhile (POSIX: SIGBUS; Windows: an in-page
 * error): then `fault_line` (a whole line) goes to standard error and the
 * process exits with status 1, instead of dying without a word and with
 * its temporaries left. */
void on_interrupt(void (*action)(void), const char* fault_line);

#endif
