/* ******************************************************************
 * known_folders.cpp — the well-known folders a kept folder must not be.
 *
 * A kept folder belongs to the launcher: it is put in place whole, replaced
 * whole on repair, and deleted whole by the user or an uninstaller. A
 * folder the system or the user keeps other things in can never be that.
 * The tables hold the folders Windows creates in every profile and on the
 * system drive, and the old names that still lead to them as junctions.
 ****************************************************************** */
#include "packer/check/known_folders.h"

#include <ctype.h>

#include <cstddef>

/* A well-known folder as a path below its root, components separated by
 * '\\'; `phrase` names it in the refusal (NULL: "the folder <path>"). */
struct KnownFolder {
    const char* path;
    const char* phrase;
};

/* A name that leads to another folder of the same root (a junction). */
struct FolderAlias {
    const char* name;
    const char* means;
};

/* Below a profile ({HOME}, or a folder of C:\Users). */
static const KnownFolder PROFILE_FOLDERS[] = {
    {"", nullptr}, /* the profile itself; phrased by the caller */
    {"Desktop", nullptr},
    {"Documents", nullptr},
    {"Downloads", nullptr},
    {"Pictures", nullptr},
    {"Music", nullptr},
    {"Videos", nullptr},
    {"Favorites", nullptr},
    {"Contacts", nullptr},
    {"Links", nullptr},
    {"Saved Games", nullptr},
    {"Searches", nullptr},
    {"3D Objects", nullptr},
    {"OneDrive", nullptr},
    {"OneDrive\\Desktop", nullptr},
    {"OneDrive\\Documents", nullptr},
    {"OneDrive\\Pictures", nullptr},
    {"AppData", nullptr},
    {"AppData\\Local", nullptr},
    {"AppData\\LocalLow", nullptr},
    {"AppData\\Roaming", nullptr},
    {"AppData\\Local\\Temp", "the temporary folder"},
    {"AppData\\Local\\Microsoft", nullptr},
    {"AppData\\Local\\Packages", nullptr},
    {"AppData\\Local\\Programs", nullptr},
    {"AppData\\LocalLow\\Microsoft", nullptr},
    {"AppData\\Roaming\\Microsoft", nullptr},
};

static const FolderAlias PROFILE_ALIASES[] = {
    {"My Documents", "Documents"},
    {"Application Data", "AppData\\Roaming"},
    {"Local Settings", "AppData\\Local"},
};

/* Below a drive's root. Its folders of Users are profiles. */
static const KnownFolder DRIVE_FOLDERS[] = {
    {"", "the root of a drive"},
    {"Users", nullptr},
    {"Windows", nullptr},
    {"Windows\\System32", nullptr},
    {"Windows\\SysWOW64", nullptr},
    {"Windows\\Temp", "the system's temporary folder"},
    {"ProgramData", nullptr},
    {"ProgramData\\Microsoft", nullptr},
    {"Program Files", nullptr},
    {"Program Files (x86)", nullptr},
    {"Program Files\\Common Files", nullptr},
    {"Program Files (x86)\\Common Files", nullptr},
};

static const FolderAlias DRIVE_ALIASES[] = {
    {"Documents and Settings", "Users"},
};

static std::string ascii_upper(const std::string& text)
{
    std::string result = text;
    for (char& c : result) {
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    }
    return result;
}

static std::vector<std::string> split_path(const std::string& path)
{
    std::vector<std::string> parts;
    size_t at = 0;
    while (at < path.size()) {
        size_t end = path.find('\\', at);
        if (end == std::string::npos) end = path.size();
        parts.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

/* Whether `component` has the form of a short (8.3) name Windows may give
 * the long `name` (both uppercase): the name's leading characters without
 * its blanks and dots, as many as fit in eight with '~' and the number
 * (six for ~1 to ~9), or two of them and four hexadecimal digits and "~1"
 * (the form taken once the numbered ones run out). */
static bool short_name_of(const std::string& component, const std::string& name)
{
    size_t tilde = component.find('~');
    if (tilde == std::string::npos || tilde == 0 || tilde + 1 == component.size() || component.size() > 8) {
        return false;
    }
    for (size_t i = tilde + 1; i < component.size(); i++) {
        if (!isdigit((unsigned char)component[i])) return false;
    }
    std::string squeezed;
    for (char c : name) {
        if (c != ' ' && c != '.') squeezed += c;
    }
    std::string head = component.substr(0, tilde);
    if (head == squeezed.substr(0, 8 - (component.size() - tilde))) return true;
    if (head.size() != 6 || component.substr(tilde) != "~1" || squeezed.compare(0, 2, head, 0, 2) != 0) return false;
    for (size_t i = 2; i < 6; i++) {
        if (!isxdigit((unsigned char)head[i])) return false;
    }
    return true;
}

/* Whether the folded `component` names the folder `name` (as written). */
static bool names(const std::string& component, const std::string& name)
{
    std::string known = ascii_upper(name);
    return component == known || short_name_of(component, known);
}

/* `components` with an alias at `at` replaced by what it means. */
template <size_t N>
static std::vector<std::string> without_alias(const std::vector<std::string>& components, size_t at,
                                              const FolderAlias (&aliases)[N])
{
    if (components.size() <= at) return components;
    for (const FolderAlias& alias : aliases) {
        if (!names(components[at], alias.name)) continue;
        std::vector<std::string> result(components.begin(), components.begin() + (std::ptrdiff_t)at);
        for (const std::string& part : split_path(alias.means)) result.push_back(ascii_upper(part));
        result.insert(result.end(), components.begin() + (std::ptrdiff_t)at + 1, components.end());
        return result;
    }
    return components;
}

/* The phrase of the folder of `table` that components[at..] name. */
template <size_t N>
static std::optional<std::string> find_known(const std::vector<std::string>& components, size_t at,
                                             const KnownFolder (&table)[N])
{
    for (const KnownFolder& known : table) {
        std::vector<std::string> parts = split_path(known.path);
        if (parts.size() != components.size() - at) continue;
        bool same = true;
        for (size_t i = 0; i < parts.size() && same; i++) same = names(components[at + i], parts[i]);
        if (same) return known.phrase != nullptr ? std::string(known.phrase) : "the folder " + std::string(known.path);
    }
    return std::nullopt;
}

/* A profile's well-known folders from components[at] on. */
static std::optional<std::string> profile_folder(const std::vector<std::string>& components, size_t at,
                                                 const char* profile_phrase)
{
    if (components.size() == at) return std::string(profile_phrase);
    return find_known(without_alias(components, at, PROFILE_ALIASES), at, PROFILE_FOLDERS);
}

/* A drive's well-known folders, its profiles included. */
static std::optional<std::string> drive_folder(const std::vector<std::string>& components)
{
    std::vector<std::string> path = without_alias(components, 0, DRIVE_ALIASES);
    if (path.size() >= 2 && names(path[0], "Users")) return profile_folder(path, 2, "a profile in Users");
    return find_known(path, 0, DRIVE_FOLDERS);
}

/* "X:" (a drive), or "\\HOST\X$" (a drive's administrative share). */
static bool drive_root(const std::string& root)
{
    if (root.size() == 2 && isalpha((unsigned char)root[0]) && root[1] == ':') return true;
    size_t share = root.rfind('\\');
    return root.compare(0, 2, "\\\\") == 0 && share != std::string::npos && root.size() == share + 3 &&
           isalpha((unsigned char)root[share + 1]) && root[share + 2] == '$';
}

std::optional<std::string> well_known_folder(const FolderPath& folder)
{
    if (folder.root == "{HOME}") return profile_folder(folder.components, 0, "the user profile");
    if (drive_root(folder.root)) return drive_folder(folder.components);
    if (!folder.components.empty()) return std::nullopt;
    if (folder.root == "{PROGRAM_DIR}") return std::string("the launcher's own folder");
    return std::string("the root of a share");
}
