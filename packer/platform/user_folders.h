/* ******************************************************************
 * user_folders.h — the user's folders that a launcher's template starts
 * from, as this machine gives them to the user running the packer.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_PLATFORM_USER_FOLDERS_H
#define TOLBEK_PACKER_PLATFORM_USER_FOLDERS_H

#include <optional>
#include <string>

enum class UserFolder {
    temp,  /* {TEMP}: the temporary folder (GetTempPathW) */
    home,  /* {HOME}: the profile folder */
    cache, /* {CACHE_DIR}: the local application data folder */
};

/* The folder as a launcher started here by this user would expand it,
 * without a trailing separator; nothing where there is no such folder:
 * on any system but Windows, or when the system cannot say. */
std::optional<std::string> user_folder(UserFolder which);

#endif
