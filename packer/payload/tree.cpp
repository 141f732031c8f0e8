/* ******************************************************************
 * tree.cpp — the files a payload holds, in payload order.
 ****************************************************************** */
#include "packer/payload/tree.h"

#include <algorithm>

#include "packer/payload/names.h"
#include "packer/platform/file_status.h"
#include "packer/platform/folder_listing.h"
#include "packer/platform/paths.h"
#include "packer/support/error.h"

/*-*******************************************************
 *  One file
 *********************************************************/

/* Throws unless `component` may be part of an entry name. */
static void check_component(std::string_view component, const std::string& shown)
{
    const char* problem = component_problem(component);
    if (problem != NULL) throw PackError(quoted(shown) + " " + problem);
}

/* Appends `component` to `name`, enforcing the encoding and the length. */
static void extend_name(std::u16string& name, std::string_view component, const std::string& shown)
{
    check_component(component, shown);
    if (!append_component(name, component)) {
        throw PackError(quoted(shown) + " has a name that is not valid UTF-8");
    }
    if (!name_length_ok(name)) {
        throw PackError(quoted(shown) + " has a name longer than 1023 UTF-16 code units");
    }
}

/*-*******************************************************
 *  The data folder
 *********************************************************/

struct Walk {
    std::vector<Entry>* entries;
    std::vector<FileIdentity> ancestry; /* folders on the current path */
};

static void walk_folder(Walk& walk, const std::string& path, const std::u16string& name,
                        const std::string& shown);

/* Adds the folder member at `path` (entry name `name`): a file as an
 * entry, a folder by walking it. Throws for anything else. */
static void walk_member(Walk& walk, const std::string& path, const std::u16string& name,
                        const std::string& shown)
{
    FileStatus status = file_status(path, shown);
    if (status.kind == FILE_KIND_FOLDER) {
        for (const FileIdentity& ancestor : walk.ancestry) {
            if (ancestor == status.identity) {
                throw PackError(quoted(shown) + " is a symbolic link to a folder that contains it");
            }
        }
        walk.ancestry.push_back(status.identity);
        walk_folder(walk, path, name, shown);
        walk.ancestry.pop_back();
    } else if (status.kind == FILE_KIND_REGULAR) {
        walk.entries->push_back(Entry{name, shown, path, status.size});
    } else {
        throw PackError(quoted(shown) + " is not a regular file or folder");
    }
}

/* Adds every member of the folder at `path`, whose entry name is `name`
 * (empty for the data folder itself) and whose shown name is `shown`. */
static void walk_folder(Walk& walk, const std::string& path, const std::u16string& name,
                        const std::string& shown)
{
    for (const std::string& member : folder_members(path, shown)) {
        std::string member_shown = shown.empty() ? member : shown + "/" + member;
        std::u16string member_name = name;
        extend_name(member_name, member, member_shown);
        walk_member(walk, path + PATH_SEPARATOR + member, member_name, member_shown);
    }
}

/* The files below `folder`, in payload order. */
static std::vector<Entry> collect_data(const std::string& folder)
{
    FileStatus status = file_status(folder, folder);
    if (status.kind != FILE_KIND_FOLDER) throw PackError("--data " + quoted(folder) + " is not a folder");
    std::vector<Entry> entries;
    Walk walk{&entries, {status.identity}};
    walk_folder(walk, folder, std::u16string(), std::string());
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return entries;
}

/*-*******************************************************
 *  All entries
 *********************************************************/

static Entry dll_entry(const std::string& path)
{
    std::string file_name = final_component(path);
    FileStatus status = file_status(path, path);
    if (status.kind != FILE_KIND_REGULAR) throw PackError("--dll " + quoted(path) + " is not a regular file");
    Entry entry{std::u16string(), file_name, path, status.size};
    extend_name(entry.name, file_name, path);
    return entry;
}

/* Throws PackError when two entries would be one file on Windows. */
static void check_name_clashes(const std::vector<Entry>& entries)
{
    std::vector<NamedFile> names;
    names.reserve(entries.size());
    for (const Entry& entry : entries) names.push_back(NamedFile{entry.name, entry.shown});
    std::string clash = find_name_clash(names);
    if (!clash.empty()) throw PackError(clash);
}

std::vector<Entry> collect_entries(const std::string& dll_path,
                                   const std::optional<std::string>& data_folder)
{
    std::vector<Entry> entries{dll_entry(dll_path)};
    if (data_folder) {
        std::vector<Entry> data = collect_data(*data_folder);
        /* The DLL is often in the data folder itself; it is not packed a
         * second time under the same name. */
        data.erase(std::remove_if(data.begin(), data.end(),
                                  [&](const Entry& entry) {
                                      return entry.name == entries[0].name && same_file(entry.path, dll_path);
                                  }),
                   data.end());
        entries.insert(entries.end(), data.begin(), data.end());
    }
    check_name_clashes(entries);
    return entries;
}

void add_top_level_entries(std::vector<Entry>& entries, const std::vector<Entry>& extra)
{
    entries.insert(entries.end(), extra.begin(), extra.end());
    std::sort(entries.begin() + 1, entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    check_name_clashes(entries);
}

uint64_t total_size(const std::vector<Entry>& entries)
{
    uint64_t total = 0;
    for (const Entry& entry : entries) total += entry.size;
    return total;
}
