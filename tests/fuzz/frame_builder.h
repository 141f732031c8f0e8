// Zstandard frames written by hand from a known entry stream, so that a
// fuzzer can shape the stream (names, sizes, end marker) directly and still
// hand the reader a well-formed frame whose content it knows exactly.
// Only raw and RLE blocks are written; how the content is cut into blocks,
// and which frame header is used, is chosen by the caller.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

// Frame header forms the launcher may meet.
enum FrameHeader {
    HEADER_PACKER,        // window log 27, no content size: what tolbek-pack writes
    HEADER_SMALL_WINDOW,  // window log 10: blocks of at most 1 KiB
    HEADER_SINGLE_SEGMENT,// content size given, window = content size
    HEADER_MEDIUM_WINDOW, // window log 17: cheap to fuzz, full-size blocks
    HEADER_CHECKSUM,      // window log 17, with the content checksum
    HEADER_WINDOW_TOO_LARGE, // window log 28: beyond what the reader accepts
    HEADER_COUNT
};

// Whether a frame of this header form must be refused by the reader.
bool header_is_refused(FrameHeader header);

// Cuts `content` into blocks whose sizes come from `seed` (zero-sized raw
// blocks included; runs of one byte value become RLE blocks) and returns
// the whole blob: magic "VRX", the frame, the two filler bytes and the
// trailer, as the packer lays them out.
std::vector<uint8_t> build_blob(const std::vector<uint8_t>& content, FrameHeader header, uint32_t seed);
