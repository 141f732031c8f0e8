/* ******************************************************************
 * texts.h — where a launcher's product texts come from.
 *
 * Each of company, product and version is the option's (--company,
 * --product, --version) when given. Otherwise:
 *   a DLL's launcher       the kit's default (kit.conf);
 *   a program's launcher   the program's version resource (program_face.h);
 *                          a text it lacks is never the kit's: company and
 *                          product are the program's file name without its
 *                          extension, the version 0.0.0.0.
 * So two programs of different names never share a kept folder whose
 * template names {PRODUCT}, and the launcher's file properties never show
 * the kit's product for somebody else's program.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_CLI_TEXTS_H
#define TOLBEK_PACKER_CLI_TEXTS_H

#include <string>

#include "packer/cli/cli.h"
#include "packer/image/kit.h"
#include "packer/image/product.h"
#include "packer/image/program_face.h"

enum TextOrigin { TEXT_FROM_OPTION, TEXT_FROM_KIT, TEXT_FROM_RESOURCE, TEXT_FROM_FILE_NAME, TEXT_FROM_NOTHING };

struct TextOrigins {
    TextOrigin company = TEXT_FROM_KIT, product = TEXT_FROM_KIT, version = TEXT_FROM_KIT;
};

/* The texts of the launcher of `options`; `face` is the program's, null
 * for a DLL. Fills `origins`. Throws PackError for a kit.conf text that
 * cannot be a product text. */
ProductTexts launcher_texts(const Options& options, const Kit& kit, const ProgramFace* face, TextOrigins* origins);

/* "company from --company, product and version from the version resource":
 * each text's origin, neighbours of one origin named together. */
std::string text_origins_text(const TextOrigins& origins);

/* "app" for "app.exe": the name up to its last dot, unless that would
 * leave nothing. */
std::string name_without_extension(const std::string& file_name);

#endif
