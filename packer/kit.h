/* ******************************************************************
 * kit.h — the launcher kit a launcher is linked from.
 *
 * The Windows build assembles it (launcher/CMakeLists.txt):
 *   lib/liblauncher_core.a  lib/libzstd.a  lib/launcher_main.o
 *   resources/app.manifest  resources/app.ico  resources/splash.png
 *   kit.conf
 * kit.conf holds `key=value` lines: company, product and version (the
 * defaults of the product texts) and system_libs (blank-separated names of
 * the Windows libraries to link). Other keys are ignored.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_KIT_H
#define TOLBEK_PACKER_KIT_H

#include <optional>
#include <string>
#include <vector>

struct Kit {
    std::string folder;
    std::string company, product, version;
    std::vector<std::string> system_libs;
};

/* The kit folder: `option` (--kit) when given, else the environment
 * variable TOLBEK_KIT when set and not empty, else ../kit from the folder
 * of the running executable. */
std::string find_kit_folder(const std::optional<std::string>& option);

/* Checks that the kit's files are there and reads kit.conf. Throws
 * PackError naming the first file missing or the bad line. */
Kit load_kit(const std::string& folder);

/* Reads kit.conf text into `kit`. Throws PackError for a line without '='
 * or a missing company, product or version key, or a library name that
 * is not a plain name. */
void parse_kit_conf(const std::string& text, Kit* kit);

#endif
