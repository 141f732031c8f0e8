/* ******************************************************************
 * assembly.cpp — the assembly source that places the payload and the
 * product texts in a launcher.
 ****************************************************************** */
#include "packer/assembly.h"

#include <stdio.h>

#include "packer/section.h"
#include "packer/utf.h"

std::string gas_string(const std::string& path)
{
    std::string literal = "\"";
    for (char c : path) {
        bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '/' || c == '.' || c == '_' || c == '-';
        if (safe) {
            literal += c;
        } else {
            // Holds a backslash, three octal digits and the terminating NUL, five bytes in all.
            char escape[8];
            // The cast to unsigned char comes first because a negative char would widen to a huge
            // value: byte 0xC3 gives \303, not \37777777703. The fixed width keeps a digit that
            // follows out of the escape, so a blank before "1" becomes \0401.
            snprintf(escape, sizeof(escape), "\\%03o", (unsigned)(unsigned char)c);
            literal += escape;
        }
    }
    return literal + "\"";
}

/* A global label with `.short` lines holding the UTF-16 code units of
 * `text` and a final 0. */
static std::string utf16_array(const char* symbol, const std::string& text)
{
    std::u16string units;
    utf8_to_utf16(text, units);
    // The terminator also means the loop below runs at least once, so an empty text still yields a
    // complete ".short 0" line.
    units.push_back(0);
    std::string source = "\t.balign 2\n\t.globl " + std::string(symbol) + "\n" + symbol + ":\n";
    for (size_t i = 0; i < units.size(); i++) {
        source += i % 16 == 0 ? "\t.short " : ",";
        source += std::to_string((unsigned)units[i]);
        // Ends a line after 16 units or at the last one; 17 units give lines of 16 and 1.
        if (i % 16 == 15 || i + 1 == units.size()) source += "\n";
    }
    return source;
}

std::string payload_assembly(const std::string& blob_path, uint64_t blob_length, const ProductTexts& texts)
{
    // The length is written as given, not measured from the included file, so the caller must pass
    // that file's exact size.
    return "\t.section " PACK_SECTION_NAME ",\"dr\"\n"
           "\t.balign 16\n"
           "\t.ascii \"" PACK_SECTION_MARKER "\"\n"
           "\t.globl tolbek_payload_length\n"
           "tolbek_payload_length:\n"
           "\t.quad " + std::to_string(blob_length) + "\n"
           "\t.globl tolbek_payload_start\n"
           "tolbek_payload_start:\n"
           "\t.incbin " + gas_string(blob_path) + "\n"
           "\t.section .rdata,\"dr\"\n" +
           utf16_array("tolbek_company_name", texts.company) +
           utf16_array("tolbek_product_name", texts.product) +
           utf16_array("tolbek_version_text", version_text(texts.version));
}
