/* ******************************************************************
 * fatal.h — the launcher's reporting operations.
 *
 * The launcher has no recoverable errors. A failure it can put into words
 * prints exactly one line and ends the process with exit status 2:
 *   - a message without a system error code goes to standard output;
 *   - a message with a code, or with a path, goes to standard error.
 * A violated size bound ends the process through runtime_abort(), silently.
 * Either way a parent that holds its folder removes it first
 * (clean_up_after_failure in launcher/cleanup.h).
 *
 * The portable payload reader (payload/stream.cpp) reports through the
 * declarations below and nothing else. The Windows build links fatal.cpp;
 * a host build (the packer's `list`, fuzzers) links its own definitions,
 * which throw instead of ending the process.
 ****************************************************************** */
#ifndef TOLBEK_LAUNCHER_FATAL_H
#define TOLBEK_LAUNCHER_FATAL_H

#include <stdint.h>

/* Exit status after every reported failure. */
#define FATAL_EXIT_STATUS 2
/* Status of the runtime's abnormal termination on Windows. */
#define ABORT_EXIT_STATUS 3

/* Makes every abort of the C runtime end the process at once with status 3,
 * with no message box and no message: a GUI program would otherwise hang on
 * the runtime's dialog (abort, assert) with nobody to click it away.
 * Call first thing in wWinMain. Windows only. */
void install_quiet_abort(void);

/* Puts back the three process-wide settings that install_quiet_abort()
 * changed — the SIGABRT disposition, the runtime's report mode and the
 * system's error mode — as they were before it ran, so that the
 * application runs as if it had been started directly. The child calls it
 * before it loads the application; from then on an abort or a crash is
 * handled as the application's own. Nothing when install_quiet_abort()
 * has not run. Windows only. */
void restore_start_settings(void);

/* The system's error mode as this process was given it: the one
 * install_quiet_abort() replaced, or the current one before that has run.
 * Windows only. */
unsigned start_error_mode(void);

/* Ends the process at once with the abnormal status, no message, no exit
 * handlers. The "runtime abort" of every bound violation. */
[[noreturn]] void runtime_abort(void);

/* Writes `message`, then one newline, to standard output; exits with 2. */
[[noreturn]] void fatal_error(const char* message);

/* Writes "%s ([Error %ld] %s)\n" to standard error: the message, the code as
 * a signed 32-bit decimal, and the system's US English text for the code
 * with trailing CR/LF removed. Returns. */
void print_system_error(const char* message, uint32_t code);

/* print_system_error, then exit with 2. */
[[noreturn]] void fatal_error_with_code(const char* message, uint32_t code);

/* "Error, failed to open '%ls' for writing.\n" on standard error; exit 2. */
[[noreturn]] void fatal_open_failure(const wchar_t* path);

/* "Error, couldn't runtime expand spec '%ls'.\n" on standard error with the
 * template as written; then runtime_abort(). */
[[noreturn]] void fatal_expand_failure(const wchar_t* template_text);

/* Fixed messages. */
[[noreturn]] void fatal_header_missing(void);      /* stdout, 2 */
[[noreturn]] void fatal_out_of_memory(void);       /* stdout, 2 */
[[noreturn]] void fatal_decode_failure(void);      /* stdout, 2 */
[[noreturn]] void fatal_unpack_failure(void);      /* stderr + last error, 2 */
[[noreturn]] void fatal_launch_failure(uint32_t code); /* stderr + code, 2 */
/* Program mode: "Error, couldn't launch program" with the code. */
[[noreturn]] void fatal_program_launch_failure(uint32_t code); /* stderr + code, 2 */

#endif
