/* ******************************************************************
 * target_template.h — the launcher's extraction folder, chosen at pack
 * time as a path template (the launcher's tokens, paths/template.h).
 ****************************************************************** */
#ifndef TOLBEK_PACKER_TARGET_TEMPLATE_H
#define TOLBEK_PACKER_TARGET_TEMPLATE_H

#include <optional>
#include <string>

/* The template every launcher uses unless --target-dir says otherwise. */
#define DEFAULT_TARGET_TEMPLATE "{TEMP}\\Morvane9K_{PID}_{TIME_US}"

/* The values of {COMPANY} and {PRODUCT} the launcher will expand. */
struct TemplateTexts {
    std::string company;
    std::string product;
};

/* Why `text` cannot be an extraction folder template, as the rest of a
 * sentence that starts with the option's name, or nothing when it can.
 * A usable template names known tokens only (any case), each closed; it
 * starts with a token whose value is an absolute folder ({TEMP}, {HOME},
 * {CACHE_DIR}, {PROGRAM_DIR}), a drive ("C:\") or a share ("\\host\share"),
 * and names at least one folder below that root; no component is empty,
 * made of dots and blanks only (".", ".."), or holds a character Windows
 * refuses in a name.
 *
 * A kept folder's template must not name a well-known folder itself
 * (known_folders.h), compared as Windows compares paths: in any case,
 * with the trailing dots and blanks of each component dropped, and with
 * {CACHE_DIR} and {TEMP} as their usual places in the profile. `texts`,
 * when given, are the values {COMPANY} and {PRODUCT} expand to, taken as
 * the launcher takes them (a '\\' in them starts a new component, ".."
 * goes up, and going above the root is refused); without them a component
 * holding a token is no well-known folder. */
std::optional<std::string> target_template_problem(const std::string& text, const TemplateTexts* texts = nullptr);

/* True when `text` (a usable template) names no value that differs between
 * starts ({PID}, {TIME}, {TIME_US}, {RANDOM}): every start of the
 * launcher then finds the same folder and reuses it. */
bool target_template_is_kept(const std::string& text);

/* Why --keep-versions cannot go with the template `text`, as the rest of a
 * sentence that starts with the option's name, or nothing when it can:
 * the template must name a kept folder, and a version token ({VERSION},
 * {FILE_VERSION}, {PRODUCT_VERSION}) may stand in its last folder name
 * only, where the launcher looks for the other versions. */
std::optional<std::string> keep_versions_problem(const std::string& text);

#endif
