/* ******************************************************************
 * names.cpp — the rules an entry name must follow.
 ****************************************************************** */
#include "packer/payload/names.h"

#include <string.h>

#include <map>
#include <unordered_map>

#include "packer/support/utf.h"
#include "common/payload_layout.h"

/*-*******************************************************
 *  Components
 *********************************************************/

/* Whether `component` names a DOS device: the part before its first dot
 * is one of the reserved names, in any case. */
static bool device_name(std::string_view component)
{
    std::string base(component.substr(0, component.find('.')));
    for (char& c : base) {
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    }
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
    bool numbered = base.size() == 4 && base[3] >= '1' && base[3] <= '9';
    return numbered && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0);
}

const char* component_problem(std::string_view component)
{
    if (component.empty()) return "has an empty path component";
    if (component == "." || component == "..") return "has a '.' or '..' path component";
    if (component.back() == '.' || component.back() == ' ') return "has a name ending in a dot or blank, which Windows drops";
    if (device_name(component)) return "has a name Windows reserves for a device";
    for (char c : component) {
        unsigned char byte = (unsigned char)c;
        if (byte < 0x20) return "has a control character in its name";
        if (byte == '\\') return "has a backslash in its name";
        if (byte == ':') return "has a colon in its name";
        if (strchr("<>\"/|?*", c) != NULL) return "has a character Windows forbids in file names (< > \" / | ? *)";
    }
    return NULL;
}

bool append_component(std::u16string& name, std::string_view component)
{
    if (!name.empty()) name.push_back(u'\\');
    return append_utf8_as_utf16(component, name);
}

bool name_length_ok(const std::u16string& name)
{
    return !name.empty() && name.size() <= PAYLOAD_NAME_MAX_CODE_UNITS;
}

bool is_reserved_name(const std::u16string& name)
{
    return fold_case(name) == fold_case(RESERVED_TOP_LEVEL_NAME);
}

/*-*******************************************************
 *  Clashes
 *********************************************************/

static std::string clash_message(std::string_view first, std::string_view second)
{
    return "'" + std::string(first) + "' and '" + std::string(second) +
           "' would be the same file on Windows (names differ only in case)";
}

std::string find_name_clash(const std::vector<NamedFile>& files)
{
    /* Folded name -> shown text, for files and for the directories above
     * them. Directories may repeat; files may not, nor meet a directory. */
    std::unordered_map<std::u16string, std::string_view> file_keys;
    std::map<std::u16string, std::string_view> directory_keys;
    file_keys.reserve(files.size());
    std::u16string_view last_folder; /* of the previous file; its folders are in */
    for (const NamedFile& file : files) {
        auto inserted = file_keys.emplace(fold_case(file.name), file.shown);
        if (!inserted.second) return clash_message(inserted.first->second, file.shown);
        const std::u16string& key = inserted.first->first;
        size_t folder_end = key.rfind(u'\\');
        if (folder_end == std::u16string::npos) continue;
        /* Files come mostly folder by folder: a folder met just before
         * adds nothing, as emplace() keeps the first file's text. */
        std::u16string_view folder(key.data(), folder_end);
        if (folder == last_folder) continue;
        last_folder = folder;
        for (size_t at = key.find(u'\\'); at != std::u16string::npos; at = key.find(u'\\', at + 1)) {
            directory_keys.emplace(key.substr(0, at), file.shown);
        }
    }
    for (const auto& directory : directory_keys) {
        auto file = file_keys.find(directory.first);
        if (file != file_keys.end()) return clash_message(file->second, directory.second);
    }
    return std::string();
}
