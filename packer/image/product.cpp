/* ******************************************************************
 * product.cpp — the product texts of a launcher.
 ****************************************************************** */
#include "packer/image/product.h"

#include "packer/support/utf.h"

bool parse_version(const std::string& text, unsigned version[4])
{
    size_t at = 0;
    for (int part = 0; part < 4; part++) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.') return false;
            at++;
        }
        size_t digits = 0;
        unsigned long value = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            value = value * 10 + (unsigned long)(text[at] - '0');
            if (value > 65535) return false;
            at++;
            digits++;
        }
        if (digits == 0) return false;
        version[part] = (unsigned)value;
    }
    return at == text.size();
}

std::string version_text(const unsigned version[4])
{
    return std::to_string(version[0]) + "." + std::to_string(version[1]) + "." +
           std::to_string(version[2]) + "." + std::to_string(version[3]);
}

const char* product_text_problem(const std::string& text)
{
    std::u16string converted;
    if (!utf8_to_utf16(text, converted)) return "is not valid UTF-8";
    for (char16_t unit : converted) {
        if (unit < 0x20 || unit == 0x7F) return "holds a control character";
    }
    return nullptr;
}
