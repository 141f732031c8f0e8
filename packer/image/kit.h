/* ******************************************************************
 * kit.h — the launcher kit a launcher is made from.
 *
 * The Windows build assembles it (launcher/CMakeLists.txt):
 *   launcher-gui.exe        the prebuilt launcher image (image/prebuilt.h)
 *   launcher-console.exe    the same with the console subsystem
 *   resources/app.manifest  resources/app.ico  resources/splash.png
 *   kit.conf
 * kit.conf holds `key=value` lines: company, product and version (the
 * defaults of the product texts). Other keys are ignored.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_KIT_H
#define TOLBEK_PACKER_KIT_H

#include <optional>
#include <string>
#include "packer/image/prebuilt.h"

/* The kit's launcher images, relative to its folder. */
#define KIT_LAUNCHER_IMAGE "launcher-gui.exe"
#define KIT_CONSOLE_LAUNCHER_IMAGE "launcher-console.exe"
#define KIT_MANIFEST "resources/app.manifest"

/* Which of the kit's images a launcher is made from. */
enum LauncherKind { LAUNCHER_GUI, LAUNCHER_CONSOLE };

struct Kit {
    std::string folder;
    std::string company, product, version;
    PrebuiltImage image;
};

/* The kit folder: `option` (--kit) when given, else the environment
 * variable TOLBEK_KIT when set and not empty, else ../kit from the folder
 * of the running executable. */
std::string find_kit_folder(const std::optional<std::string>& option);

/* Checks that the kit's files are there, reads kit.conf and reads and
 * checks the launcher image of `kind`, which must have that kind's
 * subsystem. Only that image must be there: a kit without the console
 * image still makes GUI launchers. Throws PackError naming the first file
 * missing, the bad line or the damaged image. */
Kit load_kit(const std::string& folder, LauncherKind kind = LAUNCHER_GUI);

/* Reads kit.conf text into `kit`. Throws PackError for a line without '='
 * or a missing company, product or version key. */
void parse_kit_conf(const std::string& text, Kit* kit);

#endif
