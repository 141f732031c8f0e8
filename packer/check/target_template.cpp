/* ******************************************************************
 * target_template.cpp — checks of the extraction folder template.
 ****************************************************************** */
#include "packer/check/target_template.h"

#include <string.h>

#include <vector>

#include "packer/check/known_folders.h"
#include "packer/image/product.h"
#include "packer/support/utf.h"

/* The launcher's tokens; the first four yield an absolute folder. */
static const char* const ROOT_TOKENS[] = {"TEMP", "HOME", "CACHE_DIR", "PROGRAM_DIR"};
static const char* const OTHER_TOKENS[] = {"PROGRAM", "PROGRAM_BASE", "PID", "COMPANY", "PRODUCT", "VERSION",
                                           "FILE_VERSION", "PRODUCT_VERSION", "RANDOM", "TIME_US", "TIME"};
/* Tokens whose value differs from one start to the next. */
static const char* const PER_RUN_TOKENS[] = {"PID", "TIME", "TIME_US", "RANDOM"};
/* Tokens whose value differs from one version to the next. */
static const char* const PER_VERSION_TOKENS[] = {"VERSION", "FILE_VERSION", "PRODUCT_VERSION"};

static std::string upper(const std::string& text)
{
    std::string result = text;
    for (char& c : result) {
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    }
    return result;
}

template <size_t N>
static bool listed(const char* const (&names)[N], const std::string& name)
{
    for (const char* known : names) {
        if (upper(name) == known) return true;
    }
    return false;
}

/* A template cut into literal text and tokens. */
struct TemplatePart {
    bool token;
    std::string text; /* the literal text, or the token's name as written */
};

/* The parts of `text`, or the problem that stops the cut. */
static std::optional<std::string> split_template(const std::string& text, std::vector<TemplatePart>& parts)
{
    size_t at = 0;
    while (at < text.size()) {
        size_t open = text.find_first_of("{}", at);
        if (open == std::string::npos) open = text.size();
        if (open > at) parts.push_back(TemplatePart{false, text.substr(at, open - at)});
        if (open == text.size()) break;
        if (text[open] == '}') return std::string("has a '}' that closes no token");
        size_t close = text.find_first_of("{}", open + 1);
        if (close == std::string::npos || text[close] == '{') return std::string("has a '{' that is not closed");
        std::string name = text.substr(open + 1, close - open - 1);
        if (name.empty()) return std::string("has an empty token {}");
        if (!listed(ROOT_TOKENS, name) && !listed(OTHER_TOKENS, name)) {
            return "has an unknown token {" + name +
                   "}; known: TEMP, HOME, CACHE_DIR, PROGRAM_DIR, PROGRAM, PROGRAM_BASE, PID, COMPANY, "
                   "PRODUCT, VERSION, FILE_VERSION, PRODUCT_VERSION, RANDOM, TIME_US, TIME";
        }
        parts.push_back(TemplatePart{true, name});
        at = close + 1;
    }
    return std::nullopt;
}

/* Characters Windows refuses in a file name (the drive's colon is taken
 * off before this check). */
static bool bad_name_character(char c)
{
    return (unsigned char)c < 0x20 || strchr("<>:\"|?*", c) != nullptr;
}

/* The length of the root that literal text starts with ("C:\" or
 * "\\host\share\"), or 0 when it starts with none. */
static size_t literal_root_length(const std::string& text)
{
    bool letter = !text.empty() && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
    if (letter && text.size() >= 3 && text[1] == ':' && (text[2] == '\\' || text[2] == '/')) return 3;
    if (text.size() >= 2 && (text[0] == '\\' || text[0] == '/') && (text[1] == '\\' || text[1] == '/')) {
        size_t host_end = text.find_first_of("\\/", 2);
        if (host_end == std::string::npos || host_end == 2) return 0;
        size_t share_end = text.find_first_of("\\/", host_end + 1);
        if (share_end == std::string::npos || share_end == host_end + 1) return 0;
        return share_end + 1;
    }
    return 0;
}

/* The problem of the path below the root: `below` with tokens as "{}". */
static std::optional<std::string> below_root_problem(const std::string& below)
{
    if (below.empty()) return std::string("names no folder below its root");
    size_t at = 0;
    while (at <= below.size()) {
        size_t end = below.find_first_of("\\/", at);
        if (end == std::string::npos) end = below.size();
        std::string component = below.substr(at, end - at);
        if (component.empty()) {
            return std::string("has an empty path component (a doubled or final '\\')");
        }
        /* Windows drops a component's trailing dots and blanks: "..." would
         * name no folder of its own. */
        if (component.find_first_not_of(". ") == std::string::npos) {
            return "has a '" + component + "' path component";
        }
        for (char c : component) {
            if (bad_name_character(c)) return std::string("has a character Windows refuses in a name");
        }
        at = end + 1;
    }
    return std::nullopt;
}

/*-*******************************************************
 *  The folder a kept template names
 *********************************************************/

/* `text` folded as Windows compares names (ASCII alone should it not
 * convert; the texts are checked UTF-8 before). */
static std::string folded(const std::string& text)
{
    std::u16string wide;
    if (!utf8_to_utf16(text, wide)) return upper(text);
    return utf16_to_utf8(fold_case(wide));
}

/* The root of literal text that starts with one (literal_root_length), and
 * the components the root takes from `components` (those of "\\?\UNC\"). */
static std::string literal_root(const std::string& root_text, std::vector<std::string>& components)
{
    std::string root = root_text;
    while (!root.empty() && (root.back() == '\\' || root.back() == '/')) root.pop_back();
    if (root.size() == 2 && root[1] == ':') return upper(root);
    size_t host_end = root.find_first_of("\\/", 2);
    std::string host = root.substr(2, host_end - 2);
    std::string share = root.substr(host_end + 1);
    if (host == "?" || host == ".") {
        /* A device path: "\\?\C:\" is the drive, "\\?\UNC\host\share\" the share. */
        if (share.size() == 2 && share[1] == ':') return upper(share);
        if (upper(share) == "UNC" && components.size() >= 2) {
            host = components[0];
            share = components[1];
            components.erase(components.begin(), components.begin() + 2);
        }
    }
    return "\\\\" + folded(host) + "\\" + folded(share);
}

/* The folder of a usable template, or nothing when texts take it above its
 * root. Tokens whose value is not known stand as "{NAME}", which no folder
 * name can be. */
static std::optional<FolderPath> folder_of(const std::vector<TemplatePart>& parts, const TemplateTexts* texts)
{
    FolderPath folder;
    std::string rest;
    if (parts[0].token) {
        std::string root = upper(parts[0].text);
        folder.root = root == "PROGRAM_DIR" ? "{PROGRAM_DIR}" : "{HOME}";
        if (root == "CACHE_DIR") folder.components = {"APPDATA", "LOCAL"};
        if (root == "TEMP") folder.components = {"APPDATA", "LOCAL", "TEMP"};
    } else {
        size_t root_length = literal_root_length(parts[0].text);
        rest = parts[0].text.substr(root_length);
        folder.root = parts[0].text.substr(0, root_length);
    }
    for (size_t i = 1; i < parts.size(); i++) {
        const TemplatePart& part = parts[i];
        std::string name = upper(part.text);
        if (!part.token) rest += part.text;
        else if (texts != nullptr && name == "COMPANY") rest += texts->company;
        else if (texts != nullptr && name == "PRODUCT") rest += texts->product;
        else rest += "{" + name + "}";
    }
    std::vector<std::string> given;
    size_t at = 0;
    while (at <= rest.size()) {
        size_t end = rest.find_first_of("\\/", at);
        if (end == std::string::npos) end = rest.size();
        given.push_back(rest.substr(at, end - at));
        at = end + 1;
    }
    if (!parts[0].token) folder.root = literal_root(folder.root, given);
    for (std::string component : given) {
        /* As Windows makes a path full: trailing dots and blanks dropped,
         * empty components and "." skipped, ".." up one. */
        bool up = component == "..";
        while (!component.empty() && (component.back() == '.' || component.back() == ' ')) component.pop_back();
        if (up) {
            if (folder.components.empty()) return std::nullopt;
            folder.components.pop_back();
        } else if (!component.empty()) {
            folder.components.push_back(folded(component));
        }
    }
    return folder;
}

/* Why a kept folder's template cannot be used, or nothing. */
static std::optional<std::string> kept_folder_problem(const std::string& text, const std::vector<TemplatePart>& parts,
                                                      const TemplateTexts* texts)
{
    std::string values;
    for (const TemplatePart& part : parts) {
        std::string name = upper(part.text);
        if (texts == nullptr || !part.token || values.find("{" + name + "}") != std::string::npos) continue;
        if (name == "COMPANY") values += (values.empty() ? " with {COMPANY} '" : " and {COMPANY} '") + texts->company + "'";
        if (name == "PRODUCT") values += (values.empty() ? " with {PRODUCT} '" : " and {PRODUCT} '") + texts->product + "'";
    }
    std::optional<FolderPath> folder = folder_of(parts, texts);
    if (!folder) return "goes above its root folder" + values;
    std::optional<std::string> known = well_known_folder(*folder);
    if (!known) return std::nullopt;
    return "names " + *known + " itself" + values + "; choose a folder of the application's own below it, such as '" +
           text + "\\<name>'";
}

/*-*******************************************************
 *  Checks
 *********************************************************/

std::optional<std::string> target_template_problem(const std::string& text, const TemplateTexts* texts)
{
    if (text.empty()) return std::string("is empty");
    if (const char* problem = product_text_problem(text)) return std::string(problem);
    std::vector<TemplatePart> parts;
    if (std::optional<std::string> problem = split_template(text, parts)) return problem;

    /* What follows the root, tokens standing as a neutral name. */
    std::string below;
    size_t first = 0;
    if (parts[0].token) {
        if (!listed(ROOT_TOKENS, parts[0].text)) {
            return std::string("is not an absolute path: it must start with {TEMP}, {HOME}, {CACHE_DIR}, "
                               "{PROGRAM_DIR}, a drive (C:\\) or a share (\\\\host\\share\\)");
        }
        first = 1;
        if (parts.size() < 2 || parts[1].token || (parts[1].text[0] != '\\' && parts[1].text[0] != '/')) {
            return std::string("must go on with '\\' after its root token");
        }
    } else {
        size_t root = literal_root_length(parts[0].text);
        if (root == 0) {
            return std::string("is not an absolute path: it must start with {TEMP}, {HOME}, {CACHE_DIR}, "
                               "{PROGRAM_DIR}, a drive (C:\\) or a share (\\\\host\\share\\)");
        }
        below = parts[0].text.substr(root);
        first = 1;
    }
    for (size_t i = first; i < parts.size(); i++) below += parts[i].token ? "token" : parts[i].text;
    /* After a root token the first separator belongs to the root. */
    if (parts[0].token) below = below.substr(1);
    if (std::optional<std::string> problem = below_root_problem(below)) return problem;
    if (!target_template_is_kept(text)) return std::nullopt;
    return kept_folder_problem(text, parts, texts);
}

bool target_template_is_kept(const std::string& text)
{
    std::vector<TemplatePart> parts;
    if (split_template(text, parts)) return false;
    for (const TemplatePart& part : parts) {
        if (part.token && listed(PER_RUN_TOKENS, part.text)) return false;
    }
    return true;
}

std::optional<std::string> keep_versions_problem(const std::string& text)
{
    std::vector<TemplatePart> parts;
    if (text.empty() || split_template(text, parts) || !target_template_is_kept(text)) {
        return std::string("needs --target-dir with a kept folder's template (one without {PID}, {TIME}, "
                           "{TIME_US} or {RANDOM})");
    }
    /* The versions are found beside the kept folder: a version token
     * above its last name would put each version under another parent. */
    bool separator_after = false;
    for (size_t i = parts.size(); i-- > 0;) {
        if (!parts[i].token) {
            if (parts[i].text.find_first_of("\\/") != std::string::npos) separator_after = true;
        } else if (separator_after && listed(PER_VERSION_TOKENS, parts[i].text)) {
            return "needs {" + parts[i].text + "} in the last folder name of --target-dir only";
        }
    }
    return std::nullopt;
}
