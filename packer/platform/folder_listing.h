/* ******************************************************************
 * folder_listing.h — the names in a folder.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_PLATFORM_FOLDER_LISTING_H
#define TOLBEK_PACKER_PLATFORM_FOLDER_LISTING_H

#include <string>
#include <vector>

/* The names of the folder's members (UTF-8 on Windows, the bytes as they
 * are on POSIX), without "." and "..", in no particular order. Throws
 * PackError "cannot read the folder <shown>: ...". */
std::vector<std::string> folder_members(const std::string& path, const std::string& shown);

#endif
