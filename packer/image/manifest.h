/* ******************************************************************
 * manifest.h — a launcher's application manifest (RT_MANIFEST, id 1).
 *
 * By default the launcher carries the kit's manifest. `--manifest FILE`
 * replaces it byte for byte, once it reads as well-formed XML
 * (xml_reader.h) whose root element is `assembly` (in any namespace
 * prefix). A program's launcher (`--exe`) takes over from the program's
 * own manifest its requestedExecutionLevel only: the level (asInvoker,
 * highestAvailable or requireAdministrator) and uiAccess (true or false),
 * written into the kit's manifest in place of the kit's values. Windows
 * then asks for elevation when the launcher starts, and the program,
 * started by an elevated launcher, inherits its token. Nothing else is
 * copied: the program's side-by-side dependencies would have to be
 * resolved for the launcher's own start, which does not need them.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_IMAGE_MANIFEST_H
#define TOLBEK_PACKER_IMAGE_MANIFEST_H

#include <optional>
#include <string>

struct ExecutionLevel {
    std::string level;     /* one of the three levels, as Windows spells it */
    bool ui_access = false;
};

/* Throws PackError "<shown> is not an application manifest: <why>" unless
 * `text` is well-formed XML with an `assembly` root. */
void check_manifest(const std::string& text, const std::string& shown);

/* The requestedExecutionLevel of the manifest `text`, nothing when it has
 * none. Throws PackError "<shown> ..." when the manifest is no
 * application manifest, or its level or uiAccess is none Windows knows. */
std::optional<ExecutionLevel> manifest_execution_level(const std::string& text, const std::string& shown);

/* The manifest `text` (the kit's) with the level and uiAccess of its
 * requestedExecutionLevel replaced by `level`'s; the rest byte for byte.
 * Throws PackError "<shown> ..." when it has no such element with both
 * attributes. */
std::string manifest_with_execution_level(const std::string& text, const ExecutionLevel& level,
                                          const std::string& shown);

/* "asInvoker", "requireAdministrator, uiAccess", or "none". */
std::string execution_level_text(const std::optional<ExecutionLevel>& level);

#endif
