/* ******************************************************************
 * main.cpp — tolbek-pack: packs an application into a Windows launcher.
 *
 * Turns every failure into one line on standard error, after any output
 * of a failed tool, and an exit status (error.h).
 ****************************************************************** */
#include <stdio.h>

#include <new>
#include <string>
#include <vector>

#include "packer/cli/cli.h"
#include "packer/cli/commands.h"
#include "packer/platform/arguments.h"
#include "packer/support/cleanup.h"
#include "packer/support/error.h"

/* Prints the one failure line; returns `status`. */
static int fail(const std::string& message, int status)
{
    fflush(stdout);
    fprintf(stderr, "tolbek-pack: %s\n", message.c_str());
    return status;
}

int main(int argc, char** argv)
{
    cleanup_install();
    try {
        Options options = parse_command_line(program_arguments(argc, argv));
        return run_command(options);
    } catch (const UsageError& error) {
        return fail(std::string(error.what()) + " (see tolbek-pack --help)", PACK_EXIT_USAGE);
    } catch (const PackError& error) {
        if (!error.details.empty()) {
            fputs(error.details.c_str(), stderr);
            if (error.details.back() != '\n') fputc('\n', stderr);
        }
        return fail(error.what(), PACK_EXIT_FAILURE);
    } catch (const std::bad_alloc&) {
        return fail("out of memory", PACK_EXIT_FAILURE);
    } catch (const std::exception& error) {
        return fail(error.what(), PACK_EXIT_FAILURE);
    }
}
