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

/* Throws when the entry name `name` is the launcher's own (names.h). */
static void check_not_reserved(const std::u16string& name, const std::string& shown)
{
    if (is_reserved_name(name)) {
        throw PackError(quoted(shown) + " has the name the launcher keeps for its own marker file");
    }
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
    const EntrySink* found;
    const Entry* dll;                   /* skipped when met at the top */
    const std::string* dll_path;
    std::vector<FileIdentity> ancestry; /* folders on the current path */
};

/* One member of a folder, named and looked up. */
struct Member {
    std::string path;
    std::u16string name;
    std::string shown;
    FileStatus status;
};

/* `base` + `separator` + `component`, in one allocation. */
static std::string joined(const std::string& base, char separator, const std::string& component)
{
    std::string text;
    text.reserve(base.size() + 1 + component.size());
    text.append(base).push_back(separator);
    text.append(component);
    return text;
}

/* The code unit at `at` of the member's name as the payload order takes
 * it (a folder's with a backslash after it); -1 past its end. */
static int order_unit(const Member& member, size_t at)
{
    if (at < member.name.size()) return member.name[at];
    return at == member.name.size() && member.status.kind == FILE_KIND_FOLDER ? u'\\' : -1;
}

/* Whether `a` comes before `b` in payload order; their names agree on
 * their first `shared` units (those of their folder). */
static bool before_in_payload(const Member& a, const Member& b, size_t shared)
{
    size_t common = std::min(a.name.size(), b.name.size());
    int order = a.name.compare(shared, common - shared, b.name, shared, common - shared);
    if (order != 0) return order < 0;
    for (size_t at = common;; at++) {
        int unit_a = order_unit(a, at);
        int unit_b = order_unit(b, at);
        if (unit_a != unit_b || unit_a < 0) return unit_a < unit_b;
    }
}

static void walk_folder(Walk& walk, const std::string& path, const std::u16string& name,
                        const std::string& shown);

/* The members of the folder at `path`, checked and in payload order.
 * Throws for a name the payload cannot hold and for anything but a file
 * or a folder. */
static std::vector<Member> sorted_members(const std::string& path, const std::u16string& name,
                                          const std::string& shown)
{
    std::vector<Member> members;
    OpenFolder folder(path, shown);
    members.reserve(folder.members().size());
    for (const std::string& listed : folder.members()) {
        Member member{joined(path, PATH_SEPARATOR, listed), {}, shown.empty() ? listed : joined(shown, '/', listed), {}};
        member.name.reserve(name.size() + 1 + listed.size());
        member.name = name;
        extend_name(member.name, listed, member.shown);
        member.status = folder.member_status(listed, member.shown);
        if (member.status.kind == FILE_KIND_OTHER) {
            throw PackError(quoted(member.shown) + " is not a regular file or folder");
        }
        members.push_back(std::move(member));
    }
    size_t shared = name.empty() ? 0 : name.size() + 1;
    std::sort(members.begin(), members.end(),
              [shared](const Member& a, const Member& b) { return before_in_payload(a, b, shared); });
    return members;
}

/* Whether `file`, found at the top of the data folder, is the DLL itself. */
static bool is_the_dll(const Walk& walk, const Member& file)
{
    return walk.dll != nullptr && file.name == walk.dll->name && same_file(file.path, *walk.dll_path);
}

/* Adds a file as an entry, or walks a folder. */
static void walk_member(Walk& walk, Member& member, bool at_top)
{
    if (member.status.kind == FILE_KIND_REGULAR) {
        if (at_top) {
            if (is_the_dll(walk, member)) return;
            check_not_reserved(member.name, member.shown);
        }
        walk.entries->push_back(Entry{std::move(member.name), std::move(member.shown), std::move(member.path),
                                      member.status.size});
        if (*walk.found) (*walk.found)(walk.entries->back());
        return;
    }
    for (const FileIdentity& ancestor : walk.ancestry) {
        if (ancestor == member.status.identity) {
            throw PackError(quoted(member.shown) + " is a symbolic link to a folder that contains it");
        }
    }
    walk.ancestry.push_back(member.status.identity);
    walk_folder(walk, member.path, member.name, member.shown);
    walk.ancestry.pop_back();
}

/* Adds every file below the folder at `path`, whose entry name is `name`
 * (empty for the data folder itself) and whose shown name is `shown`. */
static void walk_folder(Walk& walk, const std::string& path, const std::u16string& name,
                        const std::string& shown)
{
    for (Member& member : sorted_members(path, name, shown)) walk_member(walk, member, name.empty());
}

/* Adds the files below `folder`, in payload order, but the DLL `dll`
 * when it lies at the top. */
static void collect_data(Walk& walk, const std::string& folder)
{
    FileStatus status = file_status(folder, folder);
    if (status.kind != FILE_KIND_FOLDER) throw PackError("--data " + quoted(folder) + " is not a folder");
    walk.ancestry.push_back(status.identity);
    walk_folder(walk, folder, std::u16string(), std::string());
}

/*-*******************************************************
 *  All entries
 *********************************************************/

static Entry dll_entry(const std::string& path, const char* option)
{
    std::string file_name = final_component(path);
    FileStatus status = file_status(path, path);
    if (status.kind != FILE_KIND_REGULAR) {
        throw PackError(std::string(option) + " " + quoted(path) + " is not a regular file");
    }
    Entry entry{std::u16string(), file_name, path, status.size};
    extend_name(entry.name, file_name, path);
    check_not_reserved(entry.name, path);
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
                                   const std::optional<std::string>& data_folder, const EntrySink& found,
                                   const char* option)
{
    std::vector<Entry> entries{dll_entry(dll_path, option)};
    if (found) found(entries[0]);
    if (data_folder) {
        /* The DLL is often in the data folder itself; it is not packed a
         * second time under the same name. */
        Entry dll = entries[0];
        Walk walk{&entries, &found, &dll, &dll_path, {}};
        collect_data(walk, *data_folder);
    }
    check_name_clashes(entries);
    return entries;
}

void add_top_level_entries(std::vector<Entry>& entries, const std::vector<Entry>& extra)
{
    if (extra.empty()) return;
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
