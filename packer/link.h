/* ******************************************************************
 * link.h — links a launcher from a blob and the kit.
 *
 * In a private work folder beside the output:
 *   1. payload.s     the blob (by .incbin) and the product texts;
 *   2. resources.rc  manifest, icon, splash and version resource, from
 *                    copies of the pictures under fixed names, compiled
 *                    by windres to resources.o in that folder;
 *   3. the compiler links the kit's entry point and libraries with both
 *      to launcher.exe, which is then renamed to the output.
 * The work folder is removed afterwards, whatever happened.
 *
 * Tools: the compiler is TOLBEK_CXX, else x86_64-w64-mingw32-g++-posix;
 * the resource compiler TOLBEK_WINDRES, else x86_64-w64-mingw32-windres.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_LINK_H
#define TOLBEK_PACKER_LINK_H

#include <stdint.h>

#include <optional>
#include <string>

#include "packer/kit.h"
#include "packer/output.h"
#include "packer/product.h"

struct LinkRequest {
    std::string blob_path;              /* any path; made absolute here */
    uint64_t blob_length;
    std::optional<std::string> splash;  /* PNG to show; none for no splash */
    std::string icon;                   /* ICO file */
    ProductTexts texts;                 /* checked by the caller */
    Kit kit;
    std::string output;
};

/* Checks that `path` starts like a PNG file (its 8-byte signature) or,
 * for an icon, like an ICO file (reserved 0, type 1, at least one
 * image). Throws PackError naming the option and the file. */
void check_splash_file(const std::string& path);
void check_icon_file(const std::string& path);

/* Checks that the file name of `output` can be the resource's
 * OriginalFilename: UTF-8 without control characters. Throws PackError. */
void check_output_name(const std::string& output);

/* Links the launcher of `request` in `folder` (made by the caller, so a
 * blob can be written into it first) and renames it to request.output.
 * Throws PackError; the output is then untouched. */
void link_launcher(const LinkRequest& request, WorkFolder* folder);

#endif
