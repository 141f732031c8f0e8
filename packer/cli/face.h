/* ******************************************************************
 * face.h — what a program's launcher takes over from the program.
 *
 * `build --exe` reads the program file; `link --exe` decodes the blob's
 * first entry, which `blob --exe` made the program, so both give the
 * same launcher from the same program and options. The program's icon
 * group is taken unless --icon is given. Its version resource is taken
 * byte for byte unless --company, --product or --version is given: then
 * the packer writes the version resource from the texts, as for a DLL, so
 * that the file's properties show what the option says; the texts not
 * given still come from the program's version resource. Each text is the
 * option's, else the program's (program_face.h), else the kit's.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_CLI_FACE_H
#define TOLBEK_PACKER_CLI_FACE_H

#include <optional>

#include "packer/cli/cli.h"
#include "packer/image/program_face.h"

/* The face of the program of `options` (build or link in program mode),
 * read as far as the options leave anything to it; nothing for a DLL.
 * Throws PackError naming the program when a resource it reads is
 * damaged, with the options that would make it unneeded. */
std::optional<ProgramFace> program_face_of(const Options& options);

/* Whether `options` make the packer write the version resource itself. */
bool version_texts_given(const Options& options);

#endif
