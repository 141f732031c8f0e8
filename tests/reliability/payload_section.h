// The payload section of a launcher image, for writing another blob into
// it. A launcher reads its blob from the section: marker "TOLBEKPL", the
// blob's length, the settings (whose size the head records), then the
// blob (common/section.h). Writing a blob there and setting the length
// gives the launcher that `tolbek-pack link` would make around the blob,
// as long as the section has room — without a link per blob.
#pragma once

#include <stddef.h>

#include <string>

namespace tolbek_test {

struct PayloadSection {
    size_t length_offset;  // file offset of the u64 blob length
    size_t blob_offset;    // file offset of the blob's first byte
    size_t capacity;       // bytes the section holds for a blob
};

// Finds the ".tolbek" section of the executable image `image` through the
// PE section table; false when there is none or it is not well formed.
bool find_payload_section(const std::string& image, PayloadSection* section);

// `image` with `blob` as its payload: blob bytes, zeros up to the
// capacity, the length field set. Empty when the blob does not fit.
std::string with_payload(const std::string& image, const PayloadSection& section, const std::string& blob);

}  // namespace tolbek_test
