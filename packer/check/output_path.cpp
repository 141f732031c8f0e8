/* ******************************************************************
 * output_path.cpp — whether -o names a file the packer can write.
 ****************************************************************** */
#include "packer/check/output_path.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <set>

#include "packer/error.h"
#include "packer/names.h"
#include "packer/output.h"

static std::string file_name_of(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void check_output_path(const std::string& output)
{
    std::string shown = "-o " + quoted(output);
    struct stat info;
    if (stat(output.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        throw PackError(shown + " is a folder; name the file to write");
    }
    std::string folder = folder_of(output);
    if (stat(folder.c_str(), &info) != 0) {
        throw PackError(shown + ": the folder " + quoted(folder) + " does not exist");
    }
    if (!S_ISDIR(info.st_mode)) throw PackError(shown + ": " + quoted(folder) + " is not a folder");
    const char* problem = component_problem(file_name_of(output));
    if (problem != nullptr) throw PackError(shown + " " + problem);
}

/* The real path of `path`, or "" when it cannot be resolved. */
static std::string real_path(const std::string& path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

static bool same_folder(const struct stat& a, const std::string& path)
{
    struct stat b;
    return stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void check_output_outside_data(const std::string& output, const std::string& data_folder,
                               const std::vector<Entry>& entries)
{
    std::string folder = real_path(folder_of(output));
    std::string data = real_path(data_folder);
    bool inside = !folder.empty() && !data.empty() &&
                  (folder == data || folder.rfind(data == "/" ? data : data + "/", 0) == 0);
    struct stat info;
    if (!inside && stat(folder_of(output).c_str(), &info) == 0) {
        std::set<std::string> walked;
        for (size_t i = 1; i < entries.size(); i++) walked.insert(folder_of(entries[i].path));
        for (const std::string& walked_folder : walked) inside = inside || same_folder(info, walked_folder);
    }
    if (inside) {
        throw PackError("-o " + quoted(output) + " lies inside --data " + quoted(data_folder) +
                        ", so it would be packed into itself; write it elsewhere");
    }
}
