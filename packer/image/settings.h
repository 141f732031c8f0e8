/* ******************************************************************
 * settings.h — the fixed fields and settings records that open a
 * launcher's ".tolbek" section (layout: packer/image/section.h).
 ****************************************************************** */
#ifndef TOLBEK_PACKER_IMAGE_SETTINGS_H
#define TOLBEK_PACKER_IMAGE_SETTINGS_H

#include <stdint.h>

#include <string>

#include "packer/image/product.h"

/* The bytes before the blob: marker, `blob_length`, layout version, the
 * blob's offset, flags, then the three text records, padded to the
 * blob's alignment. Its size does not depend on `blob_length`. Texts
 * must have passed product_text_problem(). */
std::string section_head(const ProductTexts& texts, uint64_t blob_length);

#endif
