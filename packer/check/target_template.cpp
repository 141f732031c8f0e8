/* ******************************************************************
 * target_template.cpp — checks of the extraction folder template.
 ****************************************************************** */
#include "packer/check/target_template.h"

#include <string.h>

#include <vector>

#include "packer/image/product.h"

/* The launcher's tokens; the first four yield an absolute folder. */
static const char* const ROOT_TOKENS[] = {"TEMP", "HOME", "CACHE_DIR", "PROGRAM_DIR"};
static const char* const OTHER_TOKENS[] = {"PROGRAM", "PROGRAM_BASE", "PID", "COMPANY", "PRODUCT", "VERSION",
                                           "FILE_VERSION", "PRODUCT_VERSION", "RANDOM", "TIME_US", "TIME"};
/* Tokens whose value differs from one start to the next. */
static const char* const PER_RUN_TOKENS[] = {"PID", "TIME", "TIME_US", "RANDOM"};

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
        if (component == "." || component == "..") {
            return "has a '" + component + "' path component";
        }
        for (char c : component) {
            if (bad_name_character(c)) return std::string("has a character Windows refuses in a name");
        }
        at = end + 1;
    }
    return std::nullopt;
}

std::optional<std::string> target_template_problem(const std::string& text)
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
    return below_root_problem(below);
}

bool target_template_is_persistent(const std::string& text)
{
    std::vector<TemplatePart> parts;
    if (split_template(text, parts)) return false;
    for (const TemplatePart& part : parts) {
        if (part.token && listed(PER_RUN_TOKENS, part.text)) return false;
    }
    return true;
}
