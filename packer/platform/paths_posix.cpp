/* ******************************************************************
 * paths_posix.cpp — the current folder and the executable on Linux.
 ****************************************************************** */
#include "packer/platform/paths.h"

#include <limits.h>
#include <unistd.h>

#include <vector>

#include "packer/support/error.h"

// Builds absolute paths by joining text and finds the executable through /proc. absolute_path puts
// the current folder in front of a relative path and leaves "." and ".." components as they are.
std::string absolute_path(const std::string& path)
{
    if (!path.empty() && path[0] == '/') return path;
    std::vector<char> buffer(PATH_MAX);
    if (getcwd(buffer.data(), buffer.size()) == NULL) throw_system_error("cannot read the current folder");
    return std::string(buffer.data()) + "/" + path;
}

std::string executable_path(void)
{
    std::vector<char> buffer(PATH_MAX);
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) throw_system_error("cannot find the folder of tolbek-pack");
    // readlink writes no terminator, so the text is built from the length it returned.
    return std::string(buffer.data(), (size_t)length);
}
