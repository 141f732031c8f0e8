/* ******************************************************************
 * template_expansion.h — the folder a launcher's kept template names on
 * the machine the packer runs on, expanded as the launcher expands it
 * (paths/template.cpp).
 ****************************************************************** */
#ifndef TOLBEK_PACKER_TEMPLATE_EXPANSION_H
#define TOLBEK_PACKER_TEMPLATE_EXPANSION_H

#include <optional>
#include <string>

/* What the launcher's texts and its own place give the tokens. */
struct TemplateValues {
    std::string launcher_path; /* {PROGRAM}: the launcher file, a full path */
    std::string company;       /* {COMPANY} */
    std::string product;       /* {PRODUCT} */
    std::string version;       /* {VERSION}, {FILE_VERSION}, {PRODUCT_VERSION} */
};

/* The full path `text` names for the user running the packer. Token
 * names are taken in any case; {TEMP}, {HOME} and {CACHE_DIR} come from
 * this machine (packer/platform/user_folders.h), and drop every backslash
 * before them as the launcher does; {PROGRAM_DIR} is {PROGRAM} up to its
 * last backslash and {PROGRAM_BASE} is {PROGRAM} without ".exe". Nothing
 * when a token has no single value here: a per-run token ({PID}, {TIME},
 * {TIME_US}, {RANDOM}), an unknown one, or a user folder this system does
 * not have. Nothing at all on a system without the user's Windows folders
 * (any system but Windows). The launcher resolves links in its
 * own path; this takes the path as given. */
std::optional<std::string> expand_kept_template(const std::string& text, const TemplateValues& values);

#endif
