/* ******************************************************************
 * image_settings.h — the settings a launcher's ".tolbek" section carries
 * (layout: common/section.h), as both programs read them.
 *
 * The launcher reads its own section at every start; the packer reads a
 * launcher's (`info`, `list`) and its host tests read what it wrote. The
 * parser has no Windows header and reads bytes only; finding the section
 * in the running image is the launcher's (launcher/own_file.h).
 ****************************************************************** */
#ifndef TOLBEK_COMMON_IMAGE_SETTINGS_H
#define TOLBEK_COMMON_IMAGE_SETTINGS_H

#include <stdint.h>

struct ImageSettings {
    /* Inside the section: the blob. Outside (PACK_SECTION_FLAG_OUTSIDE):
     * NULL, and the blob lies in the file `blob_file_offset` bytes after
     * the section's start (PointerToRawData). */
    const unsigned char* blob;
    uint64_t blob_length;
    bool blob_outside;
    uint64_t blob_file_offset;
    /* NUL-terminated UTF-16 texts inside the section. */
    const char16_t* company;
    const char16_t* product;
    const char16_t* version;
    /* The extraction folder's template, or NULL for the default. */
    const char16_t* target_template;
    /* PACK_PAYLOAD_IDENTITY_SIZE bytes naming the payload, or NULL. */
    const unsigned char* payload_identity;
    /* The PACK_SECTION_FLAG_ bits of the fixed fields. */
    uint32_t flags;
    /* Versions a start of a kept folder keeps (PACK_SETTING_KEEP_VERSIONS);
     * 0 when the record is missing: all. */
    uint32_t keep_versions;
};

/* Reads the section content `section` of `size` bytes (the section's
 * virtual size). A blob outside the image is not looked at. False when
 * the marker, the layout version, an offset, a length or a record does
 * not fit, a text is missing or not terminated, or an identity or
 * keep-versions record has another size (or keeps 0); `settings` is then
 * unchanged. Every read is bounded by `size`. */
bool parse_image_settings(const unsigned char* section, uint64_t size, ImageSettings* settings);

#endif
