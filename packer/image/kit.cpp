/* ******************************************************************
 * kit.cpp — the launcher kit a launcher is made from.
 ****************************************************************** */
#include "packer/image/kit.h"

#include <stdlib.h>

#include <sstream>

#include "packer/image/pe_layout.h"
#include "packer/platform/file_status.h"
#include "packer/support/error.h"
#include "packer/support/files.h"
#include "packer/support/output.h"

/* Files a kit must hold, relative to its folder, besides the image. */
static const char* const KIT_FILES[] = {
    "resources/app.manifest", "resources/app.ico", "resources/splash.png", "kit.conf",
};

/*-*******************************************************
 *  Locating
 *********************************************************/

/* The folder of the running executable. */
static std::string own_folder(void)
{
    return folder_of(executable_path());
}

std::string find_kit_folder(const std::optional<std::string>& option)
{
    if (option) return *option;
    const char* environment = getenv("TOLBEK_KIT");
    if (environment != NULL && environment[0] != '\0') return environment;
    return own_folder() + "/../kit";
}

/*-*******************************************************
 *  kit.conf
 *********************************************************/

void parse_kit_conf(const std::string& text, Kit* kit)
{
    bool seen[3] = {false, false, false};
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        size_t equals = line.find('=');
        if (equals == std::string::npos) throw PackError("kit.conf: line without '=': " + line);
        std::string key = line.substr(0, equals);
        std::string value = line.substr(equals + 1);
        if (key == "company") { kit->company = value; seen[0] = true; }
        else if (key == "product") { kit->product = value; seen[1] = true; }
        else if (key == "version") { kit->version = value; seen[2] = true; }
    }
    const char* keys[3] = {"company", "product", "version"};
    for (int i = 0; i < 3; i++) {
        if (!seen[i]) throw PackError(std::string("kit.conf: no ") + keys[i] + "= line");
    }
}

/*-*******************************************************
 *  Loading
 *********************************************************/

/* Throws PackError when the kit file `file` is not there. */
static void require_kit_file(const std::string& folder, const char* file)
{
    try {
        file_status(folder + "/" + file, folder + "/" + file);
    } catch (const PackError&) {
        throw PackError("no launcher kit in " + quoted(folder) + " (" + file +
                        " missing); give --kit DIR or set TOLBEK_KIT");
    }
}

Kit load_kit(const std::string& folder, LauncherKind kind)
{
    const char* image = kind == LAUNCHER_CONSOLE ? KIT_CONSOLE_LAUNCHER_IMAGE : KIT_LAUNCHER_IMAGE;
    require_kit_file(folder, image);
    for (const char* file : KIT_FILES) require_kit_file(folder, file);
    /* Read through the platform layer: a UTF-8 path reaches Windows as
     * UTF-16, which a C++ stream would not give it. */
    std::string text = read_whole_file(folder + "/kit.conf");
    Kit kit;
    kit.folder = absolute_path(folder);
    parse_kit_conf(text, &kit);
    std::string image_path = kit.folder + "/" + image;
    kit.image = load_prebuilt_image(image_path);
    uint16_t wanted = kind == LAUNCHER_CONSOLE ? PE_SUBSYSTEM_CONSOLE : PE_SUBSYSTEM_GUI;
    if (kit.image.subsystem != wanted) {
        throw PackError("the kit's launcher image " + quoted(image_path) + " is damaged or foreign: not a " +
                        (kind == LAUNCHER_CONSOLE ? "console" : "GUI") + " program");
    }
    return kit;
}
