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

/* Why `text` cannot be an extraction folder template, as the rest of a
 * sentence that starts with the option's name, or nothing when it can.
 * A usable template names known tokens only (any case), each closed; it
 * starts with a token whose value is an absolute folder ({TEMP}, {HOME},
 * {CACHE_DIR}, {PROGRAM_DIR}), a drive ("C:\") or a share ("\\host\share"),
 * and names at least one folder below that root; no component is "." or
 * "..", empty, or holds a character Windows refuses in a name. */
std::optional<std::string> target_template_problem(const std::string& text);

/* True when `text` (a usable template) names no value that differs between
 * starts ({PID}, {TIME}, {TIME_US}, {RANDOM}): every start of the
 * launcher then finds the same folder and reuses it. */
bool target_template_is_persistent(const std::string& text);

#endif
