/* ******************************************************************
 * settings.h — the fixed fields and settings records that open a
 * launcher's ".tolbek" section (layout: common/section.h).
 ****************************************************************** */
#ifndef TOLBEK_PACKER_IMAGE_SETTINGS_H
#define TOLBEK_PACKER_IMAGE_SETTINGS_H

#include <stdint.h>

#include <string>

#include "packer/image/product.h"

/* The extraction folder chosen at pack time. */
struct TargetSettings {
    std::string target_template; /* checked; empty: the launcher's default */
    uint64_t payload_hash = 0;   /* of the blob, known once it is written */
    uint32_t keep_versions = 0;  /* with a kept folder's template; 0: keep all */
};

/* The bytes before the blob: marker, `blob_length`, layout version, the
 * blob's offset, `flags` (PACK_SECTION_FLAG_ bits, section.h; 0 gives the
 * head of a launcher without options), then the three text records and,
 * with a chosen template, the template and payload identity records (and
 * the number of versions to keep when it is not 0),
 * padded to the blob's alignment. Its size depends on neither `blob_length` nor the
 * hash. Texts must have passed product_text_problem(). */
std::string section_head(const ProductTexts& texts, const TargetSettings& target, uint64_t blob_length,
                         uint32_t flags = 0);

#endif
