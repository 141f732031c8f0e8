/* ******************************************************************
 * commands.h — what each command of tolbek-pack does.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_COMMANDS_H
#define TOLBEK_PACKER_COMMANDS_H

#include "packer/cli/cli.h"

/* Carries out `options` (already checked by parse_command_line) and
 * returns the exit status; failures are thrown (error.h). The work is
 * checked in the cheap order: the output path first, the kit and the
 * pictures before any file is packed, the names, the application DLL and
 * its dependencies (check/inputs.h, on a thread of their own while the
 * first entries are compressed) before any byte of the output is written,
 * and a linked payload's framing (check/payload_check.h) before any byte
 * is linked. A
 * successful build, blob or link prints one summary line (summary.h)
 * unless --quiet. */
int run_command(const Options& options);

#endif
