/* ******************************************************************
 * fatal.h — the launcher's reporting operations.
 *
 * The launcher has no recoverable errors; the operations the shared
 * readers call, and their wording, are in common/fatal.h. Reporting knows
 * no folder of its own: a failing parent's clean-up comes through
 * set_failure_cleanup.
 ****************************************************************** */
#ifndef TOLBEK_LAUNCHER_FATAL_H
#define TOLBEK_LAUNCHER_FATAL_H

#include <stdint.h>

#include "common/fatal.h"

/* Makes every abort of the C runtime end the process at once with status 3,
 * with no message box and no message: a GUI program would otherwise hang on
 * the runtime's dialog (abort, assert) with nobody to click it away.
 * Call first thing in wWinMain. Windows only. */
void install_quiet_abort(void);

/* Puts back the three process-wide settings that install_quiet_abort()
 * changed (the SIGABRT disposition, the runtime's report mode and the
 * system's error mode), so that the application runs as if it had been
 * started directly: from then on an abort or a crash is its own. Nothing
 * when install_quiet_abort() has not run. Windows only. */
void restore_start_settings(void);

/* The system's error mode as this process was given it: the one
 * install_quiet_abort() replaced, or the current one before that has run.
 * Windows only. */
unsigned start_error_mode(void);

/* What runs before a failure ends the process (runtime_abort and every
 * fatal_ operation): `clean_up` must report nothing and return. Set once
 * by the entry point before anything can fail; with none set, a failure
 * only ends the process. */
void set_failure_cleanup(void (*clean_up)(void));

/* Program mode: "Error, couldn't launch program" with the code. */
[[noreturn]] void fatal_program_launch_failure(uint32_t code); /* stderr + code, 2 */

#endif
