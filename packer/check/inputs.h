/* ******************************************************************
 * inputs.h — the entries of a build or blob, checked before any byte of
 * the blob is written.
 *
 * The checks run on a thread of their own while the writer already reads
 * and compresses the entries the walk has found (entry_feed.h); the
 * writer holds its output back until they have passed, and a refusal is
 * reported ahead of anything that went wrong meanwhile.
 *
 * In the cheap order: the files and their names (tree.h), the
 * application DLL (dll_check.h) or program (program_check.h), the output against --data
 * (output_path.h), then the dependencies (dependencies.h), whose
 * collected DLLs join the entries at the top level.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_CHECK_INPUTS_H
#define TOLBEK_PACKER_CHECK_INPUTS_H

#include <vector>

#include "packer/cli/cli.h"
#include "packer/payload/tree.h"

/* The entries to pack for `options` (build or blob), each given to
 * `found` (when set) as the walk finds it. Throws PackError naming the
 * first thing refused. */
std::vector<Entry> checked_entries(const Options& options, const EntrySink& found = nullptr);

#endif
