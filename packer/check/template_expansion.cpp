/* ******************************************************************
 * template_expansion.cpp — a kept template expanded for this machine.
 ****************************************************************** */
#include "packer/check/template_expansion.h"

#include <ctype.h>

#include "packer/platform/paths.h"
#include "packer/platform/user_folders.h"

static std::string upper(const std::string& text)
{
    std::string result = text;
    for (char& c : result) c = (char)toupper((unsigned char)c);
    return result;
}

static void drop_trailing_backslashes(std::string* out)
{
    while (!out->empty() && out->back() == '\\') out->pop_back();
}

static bool append_user_folder(std::string* out, UserFolder which)
{
    std::optional<std::string> folder = user_folder(which);
    if (!folder) return false;
    *out += *folder;
    drop_trailing_backslashes(out);
    return true;
}

/* {PROGRAM_BASE}: the whole path without a final ".exe" in any case. */
static std::string program_base(const std::string& path)
{
    if (path.size() >= 4 && upper(path.substr(path.size() - 4)) == ".EXE") return path.substr(0, path.size() - 4);
    return path;
}

static std::string program_dir(const std::string& path)
{
    size_t backslash = path.rfind('\\');
    return backslash == std::string::npos ? path : path.substr(0, backslash);
}

static bool append_token(std::string* out, const std::string& name, const TemplateValues& values)
{
    std::string token = upper(name);
    if (token == "TEMP") return append_user_folder(out, UserFolder::temp);
    if (token == "HOME") return append_user_folder(out, UserFolder::home);
    if (token == "CACHE_DIR") return append_user_folder(out, UserFolder::cache);
    if (token == "PROGRAM") *out += values.launcher_path;
    else if (token == "PROGRAM_DIR") *out += program_dir(values.launcher_path);
    else if (token == "PROGRAM_BASE") *out += program_base(values.launcher_path);
    else if (token == "COMPANY") *out += values.company;
    else if (token == "PRODUCT") *out += values.product;
    else if (token == "VERSION" || token == "FILE_VERSION" || token == "PRODUCT_VERSION") *out += values.version;
    else return false;
    return true;
}

std::optional<std::string> expand_kept_template(const std::string& text, const TemplateValues& values)
{
    /* Without the user's folders this is no machine a launcher runs on. */
    if (!user_folder(UserFolder::temp)) return std::nullopt;
    std::string out;
    std::string token;
    bool in_token = false;
    for (char c : text) {
        if (c == '{') {
            /* A "{" inside a token starts the name afresh. */
            in_token = true;
            token.clear();
        } else if (c == '}' && in_token) {
            in_token = false;
            if (!append_token(&out, token, values)) return std::nullopt;
        } else if (in_token) {
            token += c;
        } else {
            out += c;
        }
    }
    /* A token still open at the end is dropped, as the launcher drops it. */
    return absolute_path(out);
}
