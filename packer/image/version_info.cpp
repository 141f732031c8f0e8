/* ******************************************************************
 * version_info.cpp — the version resource of a launcher.
 ****************************************************************** */
#include "packer/image/version_info.h"

#include <vector>

#include "packer/image/bytes.h"
#include "packer/support/error.h"
#include "packer/support/utf.h"

#define BLOCK_BINARY 0
#define BLOCK_TEXT 1
#define FIXED_FILE_INFO_SIGNATURE 0xFEEF04BDu
#define FIXED_FILE_INFO_VERSION 0x00010000u

static std::u16string utf16(const std::string& text)
{
    std::u16string units;
    if (!utf8_to_utf16(text, units)) throw PackError("a product text is not valid UTF-8");
    return units;
}

/* One block; `value_length` is the value's length field as the block's
 * type counts it. */
static std::string block(const std::u16string& key, const std::string& value, size_t value_length, int type,
                         const std::vector<std::string>& children)
{
    std::string out;
    append_le(out, 0, 2); /* length, set below */
    append_le(out, value_length, 2);
    append_le(out, (uint64_t)type, 2);
    append_utf16(out, key + u'\0');
    pad_to(out, 4);
    out += value;
    for (const std::string& child : children) {
        pad_to(out, 4);
        out += child;
    }
    if (out.size() > 0xFFFF) throw PackError("the product texts are too long for the version resource");
    put_le(out, 0, out.size(), 2);
    return out;
}

/* A String block: the value is text with its 0, its length in words. */
static std::string string_block(const char16_t* key, const std::string& text)
{
    std::u16string value = utf16(text) + u'\0';
    std::string bytes;
    append_utf16(bytes, value);
    return block(key, bytes, value.size(), BLOCK_TEXT, {});
}

static std::string fixed_file_info(const unsigned version[4])
{
    uint32_t high = (version[0] << 16) | version[1];
    uint32_t low = (version[2] << 16) | version[3];
    std::string info;
    for (uint32_t field : {FIXED_FILE_INFO_SIGNATURE, FIXED_FILE_INFO_VERSION, high, low, high, low,
                           0x3Fu /* flags mask */, 0u /* flags */, 0x40004u /* VOS_NT_WINDOWS32 */,
                           1u /* VFT_APP */, 0u /* subtype */, 0u, 0u /* date */}) {
        append_le(info, field, 4);
    }
    return info;
}

std::string version_info(const ProductTexts& texts, const std::string& file_name)
{
    std::string version = version_text(texts.version);
    std::string table = block(u"040904b0", std::string(), 0, BLOCK_TEXT,
                              {string_block(u"CompanyName", texts.company),
                               string_block(u"FileDescription", texts.product),
                               string_block(u"FileVersion", version),
                               string_block(u"OriginalFilename", file_name),
                               string_block(u"ProductName", texts.product),
                               string_block(u"ProductVersion", version)});
    std::string string_file_info = block(u"StringFileInfo", std::string(), 0, BLOCK_TEXT, {table});
    std::string translation;
    append_le(translation, 0x409, 2);  /* US English */
    append_le(translation, 1200, 2);   /* UTF-16 */
    std::string var = block(u"Translation", translation, translation.size(), BLOCK_BINARY, {});
    std::string var_file_info = block(u"VarFileInfo", std::string(), 0, BLOCK_TEXT, {var});
    std::string fixed = fixed_file_info(texts.version);
    return block(u"VS_VERSION_INFO", fixed, fixed.size(), BLOCK_BINARY, {string_file_info, var_file_info});
}
