/* ******************************************************************
 * resources.h — the resource script of a launcher.
 *
 * The script names its files by fixed names (RESOURCE_MANIFEST_FILE and
 * the others), which the link copies into its work folder and compiles
 * from there: no user path ever appears in the script. Resource types are
 * numeric, so the script needs no header. Texts are UTF-8; the resource
 * compiler is told so (code page 65001).
 ****************************************************************** */
#ifndef TOLBEK_PACKER_RESOURCES_H
#define TOLBEK_PACKER_RESOURCES_H

#include <string>

#include "packer/product.h"

#define RESOURCE_MANIFEST_FILE "app.manifest"
#define RESOURCE_ICON_FILE "app.ico"
#define RESOURCE_SPLASH_FILE "splash.png"
/* The splash picture's RCDATA resource id, where the launcher looks. */
#define RESOURCE_SPLASH_ID 28

/* `text` as a resource-script string literal: in double quotes, with '"'
 * doubled and '\' doubled (the compiler reads C escapes in strings). */
std::string rc_string(const std::string& text);

/* The whole script: manifest (type 24, id 1), icon (id 1), the splash
 * picture when `splash`, and the version resource from `texts`, with
 * `file_name` as OriginalFilename. Texts must have passed
 * product_text_problem(). */
std::string resource_script(const ProductTexts& texts, const std::string& file_name, bool splash);

#endif
