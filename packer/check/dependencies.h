/* ******************************************************************
 * dependencies.h — the DLLs the packed DLLs need, found or named.
 *
 * Windows loads a DLL's imports when it loads the DLL; one that is not
 * found ends the application on the end user's machine. So the packer
 * follows the imports of the application DLL (or program) and of every DLL it packs
 * (files below --data whose name ends in ".dll", and the DLLs it collects
 * itself) and sorts each imported name into one of:
 *   - a system DLL (system_dlls.h): met;
 *   - in the payload: a top-level entry of that name (the extraction
 *     folder, where the launcher's loader looks), or an entry beside the
 *     importing DLL in its own folder: met;
 *   - named by --allow-missing (the user knows the target has it): met;
 *   - found in a --dll-path folder (searched in the order given; the first
 *     PE32+ x86-64 DLL of that name, in any case, wins): collected as a
 *     top-level entry, and its own imports followed in turn;
 *   - else missing.
 * Names are compared without case, as Windows does. A .dll file below
 * --data that is no PE32+ x86-64 DLL (a 32-bit helper, a renamed data
 * file) is packed as data: its imports are not followed.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_CHECK_DEPENDENCIES_H
#define TOLBEK_PACKER_CHECK_DEPENDENCIES_H

#include <string>
#include <vector>

#include "packer/payload/tree.h"

struct DependencySearch {
    std::vector<std::string> dll_path;       /* folders, in order */
    std::vector<std::string> allow_missing;  /* DLL names */
};

/* Checks the imports of `entries` (collect_entries(); entries[0] is the
 * application DLL or program, whose imports are `application_imports`). Returns the
 * DLLs to add at the top level of the payload. Throws PackError with one
 * line naming every missing DLL and the DLLs that need it. */
std::vector<Entry> collect_dependencies(const std::vector<Entry>& entries,
                                        const std::vector<std::string>& application_imports,
                                        const DependencySearch& search);

#endif
