/* ******************************************************************
 * output.cpp — outputs that appear complete or not at all.
 ****************************************************************** */
#include "packer/output.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "packer/cleanup.h"
#include "packer/error.h"

/*-*******************************************************
 *  Paths
 *********************************************************/

std::string folder_of(const std::string& path)
{
    // The result is never empty, so a caller can append "/" and a name: "x" gives ".", "/x" gives
    // "/", "a/b" gives "a".
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string absolute_path(const std::string& path)
{
    // Only puts the current folder in front; "..", "." and links stay as they are, so the path
    // need not exist yet.
    if (!path.empty() && path[0] == '/') return path;
    std::vector<char> buffer(PATH_MAX);
    if (getcwd(buffer.data(), buffer.size()) == NULL) throw_system_error("cannot read the current folder");
    return std::string(buffer.data()) + "/" + path;
}

/* A temporary name beside `final_path`, hidden, with mkstemp's XXXXXX. The
 * base name is cut so the result stays within NAME_MAX. */
static std::string temporary_template(const std::string& final_path, const char* suffix)
{
    size_t slash = final_path.find_last_of('/');
    std::string base = slash == std::string::npos ? final_path : final_path.substr(slash + 1);
    // With the leading dot and the longer suffix of 14 characters, the name has at most 1 + 200 +
    // 14 = 215 bytes.
    if (base.size() > 200) base.resize(200);
    return folder_of(final_path) + "/." + base + suffix;
}

/*-*******************************************************
 *  Pending file
 *********************************************************/

PendingFile pending_create(const std::string& final_path)
{
    std::string name = temporary_template(final_path, ".tolbek-XXXXXX");
    // mkstemp writes the chosen name over the X's in place, so `name` is the real path from here
    // on. Being in the final file's folder lets the later rename replace the output in one step.
    int fd = mkstemp(&name[0]);
    if (fd < 0) throw_system_error("cannot create a file beside " + quoted(final_path));
    return PendingFile{final_path, name, fd, cleanup_register(name, false)};
}

/* The process's umask, left unchanged. */
static mode_t current_umask(void)
{
    // POSIX offers no call that only reads the mask, so it is set and put back at once.
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

void pending_commit(PendingFile* file, bool executable)
{
    // mkstemp creates the file for its owner alone. With a umask of 022 this gives 0755 for an
    // executable and 0644 otherwise.
    mode_t mode = (executable ? 0777 : 0666) & ~current_umask();
    bool ok = fchmod(file->fd, mode) == 0;
    // close stands first so that it runs even after a failed fchmod; it can also report a late
    // write error.
    ok = close(file->fd) == 0 && ok;
    file->fd = -1;
    if (!ok) {
        // The text is built before the discard, whose own system calls may overwrite errno.
        std::string message = system_error_text("cannot write " + quoted(file->final_path));
        pending_discard(file);
        throw PackError(message);
    }
    if (rename(file->temp_path.c_str(), file->final_path.c_str()) != 0) {
        std::string message = system_error_text("cannot create " + quoted(file->final_path));
        pending_discard(file);
        throw PackError(message);
    }
    cleanup_forget(file->cleanup);
}

void pending_discard(PendingFile* file)
{
    if (file->fd >= 0) close(file->fd);
    file->fd = -1;
    unlink(file->temp_path.c_str());
    cleanup_forget(file->cleanup);
    file->cleanup = -1;
}

/*-*******************************************************
 *  Work folder
 *********************************************************/

WorkFolder work_folder_create(const std::string& final_path)
{
    // Absolute, because link.cpp runs a tool inside this folder and still uses paths built from
    // it.
    std::string name = temporary_template(absolute_path(final_path), ".work-XXXXXX");
    if (mkdtemp(&name[0]) == NULL) throw_system_error("cannot create a folder beside " + quoted(final_path));
    return WorkFolder{name, {cleanup_register(name, true)}};
}

std::string work_folder_file(WorkFolder* folder, const std::string& name)
{
    // Registers the path before anything exists there, so a file left half written by a tool is
    // covered too.
    std::string path = folder->path + "/" + name;
    folder->cleanups.push_back(cleanup_register(path, false));
    return path;
}

void work_folder_remove(WorkFolder* folder)
{
    if (DIR* listing = opendir(folder->path.c_str())) {
        // Names are gathered first, as deleting entries during readdir can disturb the listing.
        // Going by the listing also removes files that were never registered.
        std::vector<std::string> members;
        while (struct dirent* member = readdir(listing)) {
            std::string name = member->d_name;
            if (name != "." && name != "..") members.push_back(name);
        }
        closedir(listing);
        for (const std::string& name : members) unlink((folder->path + "/" + name).c_str());
    }
    rmdir(folder->path.c_str());
    // The handles are given up last, so the paths stay registered until the removal has been
    // tried.
    for (int handle : folder->cleanups) cleanup_forget(handle);
    folder->cleanups.clear();
}
