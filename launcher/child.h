/* ******************************************************************
 * child.h — starting the child and waiting for it.
 ****************************************************************** */
#ifndef TOLBEK_LAUNCHER_CHILD_H
#define TOLBEK_LAUNCHER_CHILD_H

#include <stdint.h>

/* Capacity of the child's command line, terminator included. */
#define CHILD_COMMAND_LINE_CAPACITY 32768
/* Wait between two looks at the splash feedback file. */
#define SPLASH_POLL_INTERVAL_MS 50
/* How often the child's start is tried when it fails with
 * ERROR_INTERNAL_ERROR, and the pause before each new try (see
 * start_child_process in child.cpp). Every other failure is final at once. */
#define CHILD_START_ATTEMPTS 3
#define CHILD_START_RETRY_PAUSE_MS 20

/* Publishes TOLBEK_ONEFILE_DIRECTORY and TOLBEK_ORIGINAL_ARGV0 and starts
 * this executable again with the rebuilt command line; on return
 * ChildProcess holds the child's handle. In program mode it also publishes
 * TOLBEK_ONEFILE_LAUNCHER and starts the program extracted as the first
 * entry instead, with this process's own command line after argument 0
 * and the start-up information this process received
 * (launcher/program_start.h), once it has checked that TargetDirectory
 * still names the folder it holds; a failure there, or of the start,
 * reports "Error, couldn't launch program" with the code and exits with 2. A failed start reports
 * "Error, couldn't launch child" and exits with 2; a start that failed with
 * ERROR_INTERNAL_ERROR is tried again first, up to CHILD_START_ATTEMPTS
 * times in all. */
void launch_child(void);

/* Rebuilds this process's arguments (as the runtime split them) into a
 * command line with the module path as argument 0, quoting each argument so
 * that the child's runtime splits it back exactly (an empty argument is kept
 * as ""). Aborts when it does not fit. */
const wchar_t* build_child_command_line(void);

/* Appends `argument` to `line` (capacity in code units), quoted as the
 * runtime's splitting needs it. Aborts when it does not fit. */
void append_quoted_argument(wchar_t* line, size_t capacity, const wchar_t* argument);

/* Whether the splash is still active after one look at the feedback file
 * (and, in program mode with a picture shown, at the program's windows);
 * withdraws the window when the file is gone or the program shows its
 * first visible top-level window. */
bool poll_splash_feedback(void);

/* Waits for the child (polling the splash feedback file while the splash
 * is active), runs the clean-up and returns the child's exit code. */
uint32_t supervise_child(void);

#endif
