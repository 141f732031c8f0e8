/* ******************************************************************
 * tree.cpp — the files a payload holds, in payload order.
 ****************************************************************** */
#include "packer/tree.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "packer/error.h"
#include "packer/names.h"

/*-*******************************************************
 *  One file
 *********************************************************/

/* Stats `path` through any symbolic links; throws naming `shown` when the
 * link is broken or the file is gone. */
static struct stat stat_following(const std::string& path, const std::string& shown)
{
    struct stat info;
    if (stat(path.c_str(), &info) == 0) return info;
    if (errno == ENOENT && lstat(path.c_str(), &info) == 0) {
        throw PackError(quoted(shown) + " is a broken symbolic link");
    }
    throw_system_error("cannot read " + quoted(shown));
}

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
    std::vector<std::pair<dev_t, ino_t>> ancestry; /* folders on the current path */
};

static void walk_folder(Walk& walk, const std::string& path, const std::u16string& name,
                        const std::string& shown);

/* Names of a folder's members, without "." and "..", in no particular
 * order (the entries are sorted at the end). */
static std::vector<std::string> folder_members(const std::string& path, const std::string& shown)
{
    std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir(path.c_str()), closedir);
    if (!folder) throw_system_error("cannot read the folder " + quoted(shown));
    std::vector<std::string> members;
    errno = 0;
    while (struct dirent* member = readdir(folder.get())) {
        std::string member_name = member->d_name;
        if (member_name != "." && member_name != "..") members.push_back(member_name);
    }
    if (errno != 0) throw_system_error("cannot read the folder " + quoted(shown));
    return members;
}

/* Adds the folder member at `path` (entry name `name`): a file as an
 * entry, a folder by walking it. Throws for anything else. */
static void walk_member(Walk& walk, const std::string& path, const std::u16string& name,
                        const std::string& shown)
{
    struct stat info = stat_following(path, shown);
    if (S_ISDIR(info.st_mode)) {
        for (const auto& ancestor : walk.ancestry) {
            if (ancestor.first == info.st_dev && ancestor.second == info.st_ino) {
                throw PackError(quoted(shown) + " is a symbolic link to a folder that contains it");
            }
        }
        walk.ancestry.emplace_back(info.st_dev, info.st_ino);
        walk_folder(walk, path, name, shown);
        walk.ancestry.pop_back();
    } else if (S_ISREG(info.st_mode)) {
        walk.entries->push_back(Entry{name, shown, path, (uint64_t)info.st_size});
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
        walk_member(walk, path + "/" + member, member_name, member_shown);
    }
}

/* The files below `folder`, in payload order. */
static std::vector<Entry> collect_data(const std::string& folder)
{
    struct stat info = stat_following(folder, folder);
    if (!S_ISDIR(info.st_mode)) throw PackError("--data " + quoted(folder) + " is not a folder");
    std::vector<Entry> entries;
    Walk walk{&entries, {{info.st_dev, info.st_ino}}};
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
    size_t slash = path.find_last_of('/');
    std::string file_name = slash == std::string::npos ? path : path.substr(slash + 1);
    struct stat info = stat_following(path, path);
    if (!S_ISREG(info.st_mode)) throw PackError("--dll " + quoted(path) + " is not a regular file");
    Entry entry{std::u16string(), file_name, path, (uint64_t)info.st_size};
    extend_name(entry.name, file_name, path);
    return entry;
}

/* Whether the two paths lead to the same file. */
static bool same_file(const std::string& a, const std::string& b)
{
    struct stat first, second;
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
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
