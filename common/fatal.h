/* ******************************************************************
 * fatal.h — the reporting operations the shared readers call.
 *
 * The payload reader (payload/stream.cpp) and the walks built on it report
 * a failure through these declarations and nothing else, and expect none
 * to return. Each program defines them: the launcher (launcher/fatal.cpp)
 * prints one line and ends the process with exit status 2; the packer
 * (packer/support/host_fatal.cpp) and the fuzzers throw instead, carrying
 * the launcher's own words.
 *
 * The launcher's wording and streams:
 *   - a message without a system error code goes to standard output;
 *   - a message with a code, or with a path, goes to standard error.
 * A violated size bound ends the process through runtime_abort(), silently.
 ****************************************************************** */
#ifndef TOLBEK_COMMON_FATAL_H
#define TOLBEK_COMMON_FATAL_H

#include <stdint.h>

/* Exit status after every reported failure. */
#define FATAL_EXIT_STATUS 2
/* Status of the runtime's abnormal termination on Windows. */
#define ABORT_EXIT_STATUS 3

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

#endif
