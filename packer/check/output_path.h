/* ******************************************************************
 * output_path.h — whether -o names a file the packer can write and
 * Windows can hold, checked before any work.
 *
 * Refused: an existing folder; a path whose folder does not exist or is
 * no folder; a file name Windows cannot hold (names.h: the characters
 * < > : " / \ | ? * and controls, a trailing dot or blank, the device
 * names CON, PRN, AUX, NUL, COM1-9, LPT1-9 with or without an extension).
 *
 * An output inside the --data folder is refused too, not skipped: a
 * launcher written there would be packed into the next build of itself,
 * and the packer's own temporary files would be packed while they grow.
 * "Inside" is decided on the real paths (symbolic links resolved), and
 * also when the output's folder is one the data walk went through by a
 * symbolic link (a collected entry lies in it).
 *
 * So is an output that is one of the files the command reads (--dll,
 * --icon, --splash, --blob, a DLL collected from --dll-path): the output
 * replaces its path whole once written, and the input would be gone.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_CHECK_OUTPUT_PATH_H
#define TOLBEK_PACKER_CHECK_OUTPUT_PATH_H

#include <string>
#include <vector>

#include "packer/payload/tree.h"

/* Throws PackError "-o 'output' <what is wrong>". */
void check_output_path(const std::string& output);

/* A file a command reads, and how messages name it ("the --dll file"). */
struct NamedInput {
    std::string what;
    std::string path;
};

/* Throws PackError when `output` leads to the same file as one of
 * `inputs`. */
void check_output_is_no_input(const std::string& output, const std::vector<NamedInput>& inputs);

/* Throws PackError when `output` lies inside `data_folder`, whose
 * collected entries are `entries`. */
void check_output_outside_data(const std::string& output, const std::string& data_folder,
                               const std::vector<Entry>& entries);

#endif
