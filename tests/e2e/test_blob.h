// Payload blobs written by the tests themselves, so that an extraction test
// states its entries (names, contents, duplicates) right where it checks
// them. Written from the byte layout alone, independently of the packer:
//   "VRX", one Zstandard frame holding the entry stream, two zero bytes,
//   then the u64 count of the bytes before it;
//   entry stream: per entry the UTF-16LE name, a 0 code unit, the u64
//   content size and the content; an empty name ends it.
#pragma once

#include <string>
#include <vector>

namespace tolbek_test {

struct BlobEntry {
    std::wstring name;     // relative path with backslashes
    std::string content;   // the file's bytes
};

// The blob holding `entries` in this order, end marker included.
std::string make_payload_blob(const std::vector<BlobEntry>& entries);

// The uncompressed entry stream of `entries`, end marker included.
std::string make_entry_stream(const std::vector<BlobEntry>& entries);

// The blob around an already compressed `frame`: "VRX", the frame, the
// filler and the trailer.
std::string blob_around_frame(const std::string& frame);

// Writes `bytes` to `path`; false when the file cannot be written whole.
bool write_blob_file(const std::wstring& path, const std::string& bytes);

// `size` bytes of a pattern whose period (251, a prime) never lines up with
// a power-of-two chunk, so a chunk written twice or skipped shows.
std::string pattern_bytes(size_t size);

}  // namespace tolbek_test
