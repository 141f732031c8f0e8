/* ******************************************************************
 * kit.cpp — the launcher kit a launcher is made from.
 ****************************************************************** */
#include "packer/image/kit.h"

#include <stdlib.h>

#include <sstream>

#include "packer/platform/file_status.h"
#include "packer/support/error.h"
#include "packer/support/files.h"
#include "packer/support/output.h"

/* Files a kit must hold, relative to its folder. */
static const char* const KIT_FILES[] = {
    KIT_LAUNCHER_IMAGE, "resources/app.manifest", "resources/app.ico", "resources/splash.png", "kit.conf",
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

static bool path_exists(const std::string& path)
{
    try {
        file_status(path, path);
        return true;
    } catch (const PackError&) {
        return false;
    }
}

Kit load_kit(const std::string& folder)
{
    for (const char* file : KIT_FILES) {
        if (!path_exists(folder + "/" + file)) {
            throw PackError("no launcher kit in " + quoted(folder) + " (" + file +
                            " missing); give --kit DIR or set TOLBEK_KIT");
        }
    }
    /* Read through the platform layer: a UTF-8 path reaches Windows as
     * UTF-16, which a C++ stream would not give it. */
    std::string text = read_whole_file(folder + "/kit.conf");
    Kit kit;
    kit.folder = absolute_path(folder);
    parse_kit_conf(text, &kit);
    kit.image = load_prebuilt_image(kit.folder + "/" KIT_LAUNCHER_IMAGE);
    return kit;
}
