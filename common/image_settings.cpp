/* ******************************************************************
 * image_settings.cpp — parses a launcher's ".tolbek" section.
 * No Windows header: the packer and the host tests compile it too.
 ****************************************************************** */
#include "common/image_settings.h"

#include <string.h>

#include "common/little_endian.h"
#include "common/section.h"

/* The text of a record's value: an even number of bytes, at least one
 * unit, the last unit 0. NULL when it is not. */
static const char16_t* record_text(const unsigned char* value, uint64_t n)
{
    if (n < 2 || n % 2 != 0) return nullptr;
    if (value[n - 2] != 0 || value[n - 1] != 0) return nullptr;
    return reinterpret_cast<const char16_t*>(value);
}

bool parse_image_settings(const unsigned char* section, uint64_t size, ImageSettings* settings)
{
    if (size < PACK_SECTION_FIXED_SIZE) return false;
    if (memcmp(section, PACK_SECTION_MARKER, PACK_SECTION_MARKER_SIZE) != 0) return false;
    if (read_le(section + PACK_SECTION_VERSION_OFFSET, 4) != PACK_SECTION_VERSION) return false;
    uint64_t length = read_le(section + PACK_SECTION_LENGTH_OFFSET, 8);
    uint64_t blob_at = read_le(section + PACK_SECTION_BLOB_OFFSET_OFFSET, 4);
    if (blob_at < PACK_SECTION_FIXED_SIZE || blob_at % PACK_SECTION_BLOB_ALIGNMENT != 0) return false;
    bool outside = (read_le(section + PACK_SECTION_FLAGS_OFFSET, 4) & PACK_SECTION_FLAG_OUTSIDE) != 0;
    if (blob_at > size || (!outside && length > size - blob_at)) return false;

    const char16_t* texts[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    const unsigned char* identity = nullptr;
    uint32_t keep_versions = 0;
    uint64_t at = PACK_SECTION_FIXED_SIZE;
    while (blob_at - at >= PACK_SETTING_HEAD_SIZE) {
        uint64_t tag = read_le(section + at, 2);
        uint64_t n = read_le(section + at + 2, 2);
        if (tag == PACK_SETTING_END) break;
        at += PACK_SETTING_HEAD_SIZE;
        if (n > blob_at - at) return false;
        if (tag >= PACK_SETTING_COMPANY && tag <= PACK_SETTING_TARGET_TEMPLATE) {
            texts[tag] = record_text(section + at, n);
            if (texts[tag] == nullptr) return false;
        }
        if (tag == PACK_SETTING_PAYLOAD_IDENTITY) {
            if (n != PACK_PAYLOAD_IDENTITY_SIZE) return false;
            identity = section + at;
        }
        if (tag == PACK_SETTING_KEEP_VERSIONS) {
            if (n != PACK_KEEP_VERSIONS_SIZE) return false;
            keep_versions = (uint32_t)read_le(section + at, PACK_KEEP_VERSIONS_SIZE);
            if (keep_versions == 0) return false;
        }
        /* The padding may be cut by the end of the records. */
        uint64_t padded = (n + 3) & ~(uint64_t)3;
        at = padded > blob_at - at ? blob_at : at + padded;
    }
    if (texts[PACK_SETTING_COMPANY] == nullptr || texts[PACK_SETTING_PRODUCT] == nullptr ||
        texts[PACK_SETTING_VERSION] == nullptr) {
        return false;
    }
    *settings = ImageSettings{outside ? nullptr : section + blob_at,
                              length,
                              outside,
                              blob_at,
                              texts[PACK_SETTING_COMPANY],
                              texts[PACK_SETTING_PRODUCT],
                              texts[PACK_SETTING_VERSION],
                              texts[PACK_SETTING_TARGET_TEMPLATE],
                              identity,
                              (uint32_t)read_le(section + PACK_SECTION_FLAGS_OFFSET, 4),
                              keep_versions};
    return true;
}
