/* ******************************************************************
 * terminal_posix.cpp — isatty.
 ****************************************************************** */
#include "packer/platform/terminal.h"

#include <unistd.h>

// Tests standard error alone, so redirecting standard output does not change the answer.
bool error_stream_is_terminal(void) { return isatty(STDERR_FILENO) != 0; }
