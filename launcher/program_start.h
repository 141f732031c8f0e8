/* ******************************************************************
 * program_start.h — program mode: what the packed program is started
 * with.
 *
 * A launcher whose section head carries PACK_SECTION_FLAG_PROGRAM starts
 * the program extracted as its first entry, instead of itself, as its
 * child. The program is to see what a direct start would have given it:
 * its own full path as argument 0 and every later argument as the
 * launcher received it, the start-up information the launcher received,
 * the launcher's current directory, standard handles and environment.
 ****************************************************************** */
#ifndef TOLBEK_LAUNCHER_PROGRAM_START_H
#define TOLBEK_LAUNCHER_PROGRAM_START_H

#include <windows.h>
#include <stddef.h>

#include "folder/extraction_folder.h"

/* Capacity of the program's command line, terminator included. */
#define PROGRAM_COMMAND_LINE_CAPACITY 32768
/* How long an abandoned start's process is given to end once terminated,
 * before the folder is removed. */
#define ABANDONED_START_WAIT_MS 5000

/* The program-mode hand-off, called by the parent in place of
 * launch_child() once the folder is held and the first entry's name is
 * known, with the folder's record. It publishes TOLBEK_ONEFILE_DIRECTORY,
 * TOLBEK_ORIGINAL_ARGV0 and TOLBEK_ONEFILE_LAUNCHER, opens the program
 * relative to the held folder so that nobody can write, rename or delete
 * it, starts it suspended by the path that handle resolves to, with this
 * process's environment less the child-role variables and the start-up
 * information it received (launcher/child.h), checks that the started
 * image is the pinned file, gives it its own hold on the folder and lets
 * it run; on return ChildProcess holds its handle. Any failure, the
 * start's included, reports "Error, couldn't launch program" with the code
 * and exits with 2; a start whose image is another file ends with
 * ERROR_FILE_INVALID. */
void start_program(const ExtractionFolder* folder);

/* The text of `command_line` after its argument 0, by the rule the system
 * and the runtimes share for argument 0: a leading quote runs to the next
 * quote (no escapes), else the argument runs to the first blank or tab.
 * Blanks and tabs after argument 0 are skipped; the rest is returned
 * untouched, so any argument parser splits it as it split it for the
 * launcher. */
const wchar_t* command_line_after_argument_zero(const wchar_t* command_line);

/* Writes into `line` (capacity in code units) the program's command line:
 * `program` in quotes, then, when `command_line` has any arguments after
 * its argument 0, one blank and those arguments exactly as written there.
 * Aborts when it does not fit. */
void build_program_command_line(wchar_t* line, size_t capacity, const wchar_t* program,
                                const wchar_t* command_line);

#endif
