/* ******************************************************************
 * product.h — the product texts of a launcher.
 *
 * Company, product and version go into the version resource and into the
 * symbols launcher/product.h declares, from one setting. Texts are UTF-8
 * on the command line and become UTF-16; the version is four numbers
 * A.B.C.D, each 0..65535, the form of the resource's FILEVERSION.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_PRODUCT_H
#define TOLBEK_PACKER_PRODUCT_H

#include <string>

struct ProductTexts {
    std::string company;
    std::string product;
    unsigned version[4];
};

/* Reads "A.B.C.D" (decimal digits only, each part 0..65535) into
 * `version`. False for anything else. */
bool parse_version(const std::string& text, unsigned version[4]);

/* The version as "A.B.C.D" without leading zeros: the one text used in the
 * resource and for {VERSION}, however the user wrote it. */
std::string version_text(const unsigned version[4]);

/* Why `text` cannot be a product text, or NULL when it can: not valid
 * UTF-8, or holding a control character (the texts are single lines in
 * the resource script and in messages). */
const char* product_text_problem(const std::string& text);

#endif
