/* ******************************************************************
 * folder_trust.h — whether a launcher started here by this user trusts
 * the folders above its kept folder.
 *
 * A launcher uses a kept folder (and a chosen per-run one) only when every
 * existing ancestor is a plain folder that nobody but the user and the
 * system may rename or re-permission; otherwise every start runs from a
 * per-run folder in {TEMP}, silently. The packer asks the same question
 * with the launcher's own rule (folder/folder_trust.h), run as the user
 * who runs the packer.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_PLATFORM_FOLDER_TRUST_H
#define TOLBEK_PACKER_PLATFORM_FOLDER_TRUST_H

#include <optional>
#include <string>

/* The ancestor of the absolute `folder` that is not trusted, when there is
 * one; nothing when they are all trusted, or where no launcher runs (any
 * system but Windows). */
std::optional<std::string> untrusted_ancestor(const std::string& folder);

#endif
