/* ******************************************************************
 * paths.cpp — splitting paths, on every platform.
 ****************************************************************** */
#include "packer/platform/paths.h"

// Splits paths by looking only at their text; nothing here asks the file system. folder_of and
// final_component both cut at the position last_separator finds, so "a/b/c" gives "a/b" and "c".
// folder_of also measures the root, so that cutting never shortens it.
bool is_path_separator(char c)
{
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

size_t last_separator(const std::string& path)
{
    // `i` stays one above the index it tests, so the unsigned counter ends at 0 without wrapping
    // and an empty path skips the loop.
    for (size_t i = path.size(); i > 0; i--) {
        if (is_path_separator(path[i - 1])) return i - 1;
    }
    return std::string::npos;
}

/* The length of the part of `path` that names its root ("/", "C:\",
 * "C:", "\\server\share\"), 0 for a relative path. */
static size_t root_length(const std::string& path)
{
#ifdef _WIN32
    if (path.size() >= 2 && path[1] == ':') return path.size() >= 3 && is_path_separator(path[2]) ? 3 : 2;
#endif
    return !path.empty() && is_path_separator(path[0]) ? 1 : 0;
}

std::string folder_of(const std::string& path)
{
    size_t slash = last_separator(path);
    size_t root = root_length(path);
    if (slash == std::string::npos) return root > 0 ? path.substr(0, root) : ".";
    // The last separator belongs to the root itself and must stay: "/file" has slash 0 and root 1
    // and gives "/", not an empty text.
    if (slash < root) return path.substr(0, root);
    return path.substr(0, slash);
}

std::string final_component(const std::string& path)
{
    size_t slash = last_separator(path);
    // A path ending in a separator gives an empty name.
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
#ifdef _WIN32
    if (slash == std::string::npos && name.size() >= 2 && name[1] == ':') name = name.substr(2);
#endif
    return name;
}
