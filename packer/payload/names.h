/* ******************************************************************
 * names.h — the rules an entry name must follow.
 *
 * An entry name is a relative Windows path: components joined by
 * backslashes, 1 to PAYLOAD_NAME_MAX_CODE_UNITS UTF-16 code units. The
 * launcher creates exactly the names it reads, so anything Windows cannot
 * create, or would take for another file, is refused here, when the user
 * can still rename the file, and not on an end user's machine.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_NAMES_H
#define TOLBEK_PACKER_NAMES_H

#include <string>
#include <string_view>
#include <vector>

#include "common/marker.h"

/* Why `component`, one Linux file name (UTF-8 bytes), cannot be a
 * component of an entry name, or NULL when it can. Refused: the empty
 * name, "." and "..", and the characters Windows forbids in file names:
 * the controls U+0001..U+001F and < > : " / \ | ? *. A backslash would
 * also split the name in two on Windows. Refused too, since the launcher
 * writes through ordinary Win32 paths: a trailing dot or blank (Windows
 * drops it, so the file would get another name) and the device names CON,
 * PRN, AUX, NUL, COM1-COM9 and LPT1-LPT9, alone or before an extension
 * (they open the device, not a file). */
const char* component_problem(std::string_view component);

/* Appends `component` (UTF-8, already accepted by component_problem) to
 * the entry name `name`, with a backslash unless `name` is empty. False
 * when the component is not well-formed UTF-8. */
bool append_component(std::u16string& name, std::string_view component);

/* Whether `name` is within the length bound of an entry name. */
bool name_length_ok(const std::u16string& name);

/* The top-level name the launcher keeps for the marker of a kept
 * extraction folder (folder/kept_folder.h). */
#define RESERVED_TOP_LEVEL_NAME MARKER_FILE_NAME_UTF16

/* Whether the entry name `name` is RESERVED_TOP_LEVEL_NAME, in any case:
 * the launcher creates that file itself, last, as a new file, so a payload
 * holding one could never be extracted into a kept folder. */
bool is_reserved_name(const std::u16string& name);

/* One entry name with the text shown for it in messages, both held
 * elsewhere: a check over every entry of a tree copies no name. */
struct NamedFile {
    std::u16string_view name;
    std::string_view shown;
};

/* Finds two names Windows would take for the same file: equal after
 * fold_case(), or a file whose folded name equals a folded directory
 * above another file (the launcher could create only one of them).
 * Returns the message naming both, or an empty string when there is none. */
std::string find_name_clash(const std::vector<NamedFile>& files);

#endif
