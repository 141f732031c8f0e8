/* ******************************************************************
 * known_folders.h — the folders of Windows and of a user profile that a
 * kept extraction folder must not be: a launcher owns its kept folder and
 * may repair it, so the folder has to be one of the application's own.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_CHECK_KNOWN_FOLDERS_H
#define TOLBEK_PACKER_CHECK_KNOWN_FOLDERS_H

#include <optional>
#include <string>
#include <vector>

/* A folder as the check compares it: its root, then its components, each
 * in the case-folded form (uppercase) Windows file systems compare names
 * in, trailing dots and blanks dropped, no "." or "..". Roots: "{HOME}"
 * (the profile; {CACHE_DIR} and {TEMP} are given as their places below
 * it), "{PROGRAM_DIR}", a drive "C:", or a share "\\HOST\SHARE". */
struct FolderPath {
    std::string root;
    std::vector<std::string> components;
};

/* What `folder` is when it is a well-known folder itself, as a phrase
 * ("the folder Documents", "the temporary folder"), or nothing. A
 * component in the form of a short (8.3) name counts as each long name it
 * can stand for. Folders below a well-known one are not well-known. */
std::optional<std::string> well_known_folder(const FolderPath& folder);

#endif
