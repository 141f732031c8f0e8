/* ******************************************************************
 * folder_listing_posix.cpp — folder members through readdir.
 ****************************************************************** */
#include "packer/platform/folder_listing.h"

#include <dirent.h>
#include <errno.h>

#include <memory>

#include "packer/support/error.h"

std::vector<std::string> folder_members(const std::string& path, const std::string& shown)
{
    std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir(path.c_str()), closedir);
    if (!folder) throw_system_error("cannot read the folder " + quoted(shown));
    std::vector<std::string> members;
    errno = 0;
    while (struct dirent* member = readdir(folder.get())) {
        std::string name = member->d_name;
        if (name != "." && name != "..") members.push_back(name);
    }
    if (errno != 0) throw_system_error("cannot read the folder " + quoted(shown));
    return members;
}
