/* ******************************************************************
 * folder_listing.h — the names in a folder.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_PLATFORM_FOLDER_LISTING_H
#define TOLBEK_PACKER_PLATFORM_FOLDER_LISTING_H

#include <stdint.h>

#include <string>
#include <vector>

#include "packer/platform/file_status.h"

/* The names of the folder's members (UTF-8 on Windows, the bytes as they
 * are on POSIX), without "." and "..", in no particular order. Throws
 * PackError "cannot read the folder <shown>: ...". */
std::vector<std::string> folder_members(const std::string& path, const std::string& shown);

/* A folder held open while its members are listed and looked up. On
 * POSIX each lookup goes through the folder's descriptor and so walks one
 * path component instead of the whole path: on a tree of many small files
 * those walks were most of the tree walk's time. On Windows it takes the
 * whole path, as file_status() does. */
class OpenFolder {
public:
    /* Lists the folder at `path`; throws as folder_members() does. */
    OpenFolder(const std::string& path, const std::string& shown);
    ~OpenFolder();
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;

    /* The names of the members, as folder_members() gives them. */
    const std::vector<std::string>& members() const { return members_; }

    /* What the member `name` leads to: file_status() of its path, with
     * `shown` naming it in messages. */
    FileStatus member_status(const std::string& name, const std::string& shown) const;

private:
    std::string path_;
    intptr_t handle_; /* the open folder (POSIX: a DIR*), or 0 */
    std::vector<std::string> members_;
};

#endif
