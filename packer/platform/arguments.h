/* ******************************************************************
 * arguments.h — the command line as UTF-8 texts, and standard streams
 * that carry bytes unchanged.
 *
 * On Windows the arguments come from GetCommandLineW, so characters
 * outside the ANSI code page survive, and standard output and error are
 * put in binary mode, so the packer writes the same bytes ("\n", UTF-8
 * names) as on Linux.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_PLATFORM_ARGUMENTS_H
#define TOLBEK_PACKER_PLATFORM_ARGUMENTS_H

#include <string>
#include <vector>

/* The arguments after the program's name. Call once, first in main(). */
std::vector<std::string> program_arguments(int argc, char** argv);

#endif
