/* ******************************************************************
 * settings.cpp — the head of a launcher's ".tolbek" section.
 ****************************************************************** */
#include "packer/image/settings.h"

#include "packer/image/bytes.h"
#include "common/section.h"
#include "packer/support/error.h"
#include "packer/support/utf.h"

/* One record holding `text` as UTF-16 with its final 0 unit. */
static void append_text_record(std::string& head, unsigned tag, const std::string& text)
{
    std::u16string units;
    if (!utf8_to_utf16(text, units)) throw PackError("a launcher text is not valid UTF-8");
    units.push_back(0);
    if (units.size() * 2 > 0xFFFF) throw PackError("a launcher text is longer than 32767 UTF-16 units");
    append_le(head, tag, 2);
    append_le(head, units.size() * 2, 2);
    append_utf16(head, units);
    pad_to(head, 4);
}

std::string section_head(const ProductTexts& texts, const TargetSettings& target, uint64_t blob_length,
                         uint32_t flags)
{
    std::string head(PACK_SECTION_MARKER, PACK_SECTION_MARKER_SIZE);
    append_le(head, blob_length, 8);
    append_le(head, PACK_SECTION_VERSION, 4);
    append_le(head, 0, 4); /* the blob's offset, set below */
    append_le(head, flags, 4);
    append_le(head, 0, 4); /* reserved */
    append_text_record(head, PACK_SETTING_COMPANY, texts.company);
    append_text_record(head, PACK_SETTING_PRODUCT, texts.product);
    append_text_record(head, PACK_SETTING_VERSION, version_text(texts.version));
    if (!target.target_template.empty()) {
        append_text_record(head, PACK_SETTING_TARGET_TEMPLATE, target.target_template);
        append_le(head, PACK_SETTING_PAYLOAD_IDENTITY, 2);
        append_le(head, PACK_PAYLOAD_IDENTITY_SIZE, 2);
        append_le(head, target.payload_hash, 8);
        append_le(head, blob_length, 8);
        if (target.keep_versions != 0) {
            append_le(head, PACK_SETTING_KEEP_VERSIONS, 2);
            append_le(head, PACK_KEEP_VERSIONS_SIZE, 2);
            append_le(head, target.keep_versions, PACK_KEEP_VERSIONS_SIZE);
        }
    }
    append_le(head, PACK_SETTING_END, 4);
    pad_to(head, PACK_SECTION_BLOB_ALIGNMENT);
    put_le(head, PACK_SECTION_BLOB_OFFSET_OFFSET, head.size(), 4);
    return head;
}
