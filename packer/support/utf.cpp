/* ******************************************************************
 * utf.cpp — UTF-8 / UTF-16 conversion and case folding of names.
 ****************************************************************** */
#include "packer/support/utf.h"

#include <stdint.h>

#include "packer/platform/upcase.h"

/*-*******************************************************
 *  UTF-8 to UTF-16
 *********************************************************/

/* Decodes one code point starting at `text[*index]` and advances the index.
 * Returns -1 for anything that is not the shortest well-formed form. */
static int32_t next_code_point(std::string_view text, size_t* index)
{
    unsigned char lead = (unsigned char)text[*index];
    int length;
    uint32_t value;
    uint32_t minimum;
    if (lead < 0x80) { *index += 1; return lead; }
    if (lead >= 0xC2 && lead <= 0xDF) { length = 2; value = lead & 0x1F; minimum = 0x80; }
    else if (lead >= 0xE0 && lead <= 0xEF) { length = 3; value = lead & 0x0F; minimum = 0x800; }
    else if (lead >= 0xF0 && lead <= 0xF4) { length = 4; value = lead & 0x07; minimum = 0x10000; }
    else return -1;
    if (text.size() - *index < (size_t)length) return -1;
    for (int i = 1; i < length; i++) {
        unsigned char next = (unsigned char)text[*index + i];
        if ((next & 0xC0) != 0x80) return -1;
        value = (value << 6) | (next & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return -1;
    *index += length;
    return (int32_t)value;
}

bool utf8_to_utf16(std::string_view text, std::u16string& out)
{
    out.clear();
    return append_utf8_as_utf16(text, out);
}

bool append_utf8_as_utf16(std::string_view text, std::u16string& out)
{
    size_t index = 0;
    while (index < text.size()) {
        int32_t value = next_code_point(text, &index);
        if (value < 0) return false;
        if (value < 0x10000) {
            out.push_back((char16_t)value);
        } else {
            value -= 0x10000;
            out.push_back((char16_t)(0xD800 + (value >> 10)));
            out.push_back((char16_t)(0xDC00 + (value & 0x3FF)));
        }
    }
    return true;
}

/*-*******************************************************
 *  UTF-16 to UTF-8
 *********************************************************/

static void append_code_point(std::string& out, uint32_t value)
{
    if (value < 0x80) {
        out.push_back((char)value);
    } else if (value < 0x800) {
        out.push_back((char)(0xC0 | (value >> 6)));
        out.push_back((char)(0x80 | (value & 0x3F)));
    } else if (value < 0x10000) {
        out.push_back((char)(0xE0 | (value >> 12)));
        out.push_back((char)(0x80 | ((value >> 6) & 0x3F)));
        out.push_back((char)(0x80 | (value & 0x3F)));
    } else {
        out.push_back((char)(0xF0 | (value >> 18)));
        out.push_back((char)(0x80 | ((value >> 12) & 0x3F)));
        out.push_back((char)(0x80 | ((value >> 6) & 0x3F)));
        out.push_back((char)(0x80 | (value & 0x3F)));
    }
}

std::string utf16_to_utf8(std::u16string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        uint32_t unit = text[i];
        bool high = unit >= 0xD800 && unit <= 0xDBFF;
        bool pair = high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
        if (pair) {
            append_code_point(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            i++;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            append_code_point(out, 0xFFFD);
        } else {
            append_code_point(out, unit);
        }
    }
    return out;
}

/*-*******************************************************
 *  Case folding
 *********************************************************/

/* The simple uppercase form of one code unit (see fold_case). */
static char16_t fold_unit(char16_t unit)
{
    if (unit >= u'a' && unit <= u'z') return (char16_t)(unit - u'a' + u'A');
    if (unit < 0x80 || (unit >= 0xD800 && unit <= 0xDFFF)) return unit;
    return upcase_unit(unit);
}

std::u16string fold_case(std::u16string_view name)
{
    std::u16string folded(name);
    for (char16_t& unit : folded) unit = fold_unit(unit);
    return folded;
}
