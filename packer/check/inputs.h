/* ******************************************************************
 * inputs.h — the entries of a build or blob, checked before any byte is
 * compressed.
 *
 * In the cheap order: the files and their names (tree.h), the
 * application DLL (dll_check.h), the output against --data
 * (output_path.h), then the dependencies (dependencies.h), whose
 * collected DLLs join the entries at the top level.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_CHECK_INPUTS_H
#define TOLBEK_PACKER_CHECK_INPUTS_H

#include <vector>

#include "packer/cli/cli.h"
#include "packer/payload/tree.h"

/* The entries to pack for `options` (build or blob). Throws PackError
 * naming the first thing refused. */
std::vector<Entry> checked_entries(const Options& options);

#endif
