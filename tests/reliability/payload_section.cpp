#include "tests/reliability/payload_section.h"

#include <string.h>

#include <algorithm>

namespace tolbek_test {

namespace {

uint64_t read_le(const std::string& image, size_t offset, int bytes)
{
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; i--) value = (value << 8) | (unsigned char)image[offset + i];
    return value;
}

void write_le(std::string* image, size_t offset, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; i++) (*image)[offset + i] = (char)(value >> (8 * i));
}

const char SECTION_NAME[8] = {'.', 't', 'o', 'l', 'b', 'e', 'k', '\0'};
const char MARKER[] = "TOLBEKPL";
const size_t LENGTH_AT = 8;       // u64 blob length
const size_t BLOB_OFFSET_AT = 20; // u32 offset of the blob from the section's start

}  // namespace

bool find_payload_section(const std::string& image, PayloadSection* section)
{
    if (image.size() < 0x40 || image.compare(0, 2, "MZ") != 0) return false;
    size_t pe = read_le(image, 0x3C, 4);
    if (pe + 24 > image.size() || image.compare(pe, 4, std::string("PE\0\0", 4)) != 0) return false;
    size_t count = read_le(image, pe + 6, 2);
    size_t table = pe + 24 + read_le(image, pe + 20, 2);
    for (size_t i = 0; i < count && table + (i + 1) * 40 <= image.size(); i++) {
        size_t header = table + i * 40;
        if (memcmp(image.data() + header, SECTION_NAME, 8) != 0) continue;
        size_t present = std::min(read_le(image, header + 8, 4), read_le(image, header + 16, 4));
        size_t start = read_le(image, header + 20, 4);
        if (present < BLOB_OFFSET_AT + 4 || start + present > image.size()) return false;
        if (image.compare(start, 8, MARKER) != 0) return false;
        size_t blob_at = read_le(image, start + BLOB_OFFSET_AT, 4);
        if (blob_at > present) return false;
        *section = PayloadSection{start + LENGTH_AT, start + blob_at, present - blob_at};
        return true;
    }
    return false;
}

std::string with_payload(const std::string& image, const PayloadSection& section, const std::string& blob)
{
    if (blob.size() > section.capacity) return "";
    std::string result = image;
    std::copy(blob.begin(), blob.end(), result.begin() + section.blob_offset);
    std::fill(result.begin() + section.blob_offset + blob.size(),
              result.begin() + section.blob_offset + section.capacity, '\0');
    write_le(&result, section.length_offset, blob.size(), 8);
    return result;
}

}  // namespace tolbek_test
