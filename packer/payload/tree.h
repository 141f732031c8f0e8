/* ******************************************************************
 * tree.h — the files a payload holds, in payload order.
 *
 * The first entry is the application DLL, named by its file name alone.
 * Then every regular file below the data folder, named by its path
 * relative to that folder with backslashes, sorted by the UTF-16 code
 * units of that name (plain numeric order of the units, so the order is
 * the same on every machine and in every locale).
 *
 * Symbolic links are followed, to files and to folders alike, as a copy
 * of the tree would: the entry carries the target's content under the
 * link's name. A broken link and a folder link that leads back into its
 * own ancestry are refused. So are other non-regular files (devices,
 * FIFOs, sockets): the launcher could only make ordinary files of them.
 * Empty folders have no entry: the payload holds files only. When the DLL
 * itself lies directly in the data folder, it is packed once, as the first
 * entry.
 *
 * The walk finds the entries in payload order, so each can be handed on
 * the moment it is found: each folder's members are sorted by their name,
 * a folder's name taken with a backslash after it. Since no component
 * holds a backslash, a folder's files then come exactly where the sort of
 * the full names puts them: "a.txt" (0x2E) before "a\..." (0x5C) before
 * "a_b" (0x5F).
 ****************************************************************** */
#ifndef TOLBEK_PACKER_TREE_H
#define TOLBEK_PACKER_TREE_H

#include <stdint.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct Entry {
    std::u16string name;  /* the entry name in the payload */
    std::string shown;    /* the name as the user knows it, for messages */
    std::string path;     /* where to read the content */
    uint64_t size;        /* content bytes when collected */
};

/* Called with each entry the moment the walk has found and checked it, in
 * payload order, before the checks that need every entry. */
using EntrySink = std::function<void(const Entry&)>;

/* Collects the application (the DLL, or the program in program mode) and
 * the files below `data_folder` (when given), checks every name (names.h)
 * and returns the entries in payload order; each is also given to `found`
 * (when set) as it is found. Throws PackError naming the first offending
 * file; `option` names the application's option in messages. */
std::vector<Entry> collect_entries(const std::string& dll_path,
                                   const std::optional<std::string>& data_folder,
                                   const EntrySink& found = nullptr, const char* option = "--dll");

/* Adds `extra` (files for the top of the extraction folder, named by
 * their file names) to `entries`, keeping the payload order and the name
 * checks of collect_entries(). Throws PackError on a clash. */
void add_top_level_entries(std::vector<Entry>& entries, const std::vector<Entry>& extra);

/* Sum of the entries' sizes. */
uint64_t total_size(const std::vector<Entry>& entries);

#endif
