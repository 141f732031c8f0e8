/* ******************************************************************
 * folder_listing_posix.cpp — folder members through readdir.
 ****************************************************************** */
#include "packer/platform/folder_listing.h"

#include <dirent.h>
#include <errno.h>

#include "packer/support/error.h"

/* Reads the names of the open folder `folder`. */
static std::vector<std::string> read_names(DIR* folder, const std::string& shown)
{
    std::vector<std::string> members;
    // readdir returns null both at the end and on failure, and leaves errno alone at the end.
    // Clearing it before each call, here and at the loop's foot, tells the two apart.
    errno = 0;
    while (struct dirent* member = readdir(folder)) {
        std::string name = member->d_name;
        if (name != "." && name != "..") members.push_back(name);
        errno = 0;
    }
    if (errno != 0) throw_system_error("cannot read the folder " + quoted(shown));
    return members;
}

std::vector<std::string> folder_members(const std::string& path, const std::string& shown)
{
    OpenFolder folder(path, shown);
    return folder.members();
}

OpenFolder::OpenFolder(const std::string& path, const std::string& shown) : path_(path), handle_(0)
{
    DIR* folder = opendir(path.c_str());
    if (folder == NULL) throw_system_error("cannot read the folder " + quoted(shown));
    // The destructor does not run for an object whose constructor throws, so the folder must be
    // closed here.
    try {
        members_ = read_names(folder, shown);
    } catch (...) {
        closedir(folder);
        throw;
    }
    handle_ = (intptr_t)folder;
}

OpenFolder::~OpenFolder()
{
    // Each fully constructed object holds an open folder, so no test for 0 is needed.
    closedir((DIR*)handle_);
}

FileStatus OpenFolder::member_status(const std::string& name, const std::string& shown) const
{
    // dirfd lends the descriptor; it still belongs to the DIR and must not be closed separately.
    return file_status_at(dirfd((DIR*)handle_), name, shown);
}
