/* ******************************************************************
 * terminal.h — whether standard error shows on a terminal that takes
 * the progress line's control sequences ("\r", "ESC[K").
 ****************************************************************** */
#ifndef TOLBEK_PACKER_PLATFORM_TERMINAL_H
#define TOLBEK_PACKER_PLATFORM_TERMINAL_H

/* True when standard error is a terminal; on Windows a console that
 * accepts (or has just been switched to) virtual terminal sequences. */
bool error_stream_is_terminal(void);

#endif
