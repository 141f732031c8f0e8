// Fuzz target: the entry stream itself, wrapped by frame_builder into a
// well-formed frame whose block cuts and header form the input chooses.
// Since the content is known, the walk is checked byte for byte:
//   - the reader hands out exactly the stream's bytes, in order;
//   - it fails to decode only when a read asks for more than the stream
//     holds (or the header form must be refused, before any byte);
//   - it never reports anything but a decode failure or the name bound.
//
// Input: [header form][seed low][seed high] then the stream, where 0xFE k
// stands for a run: k == 0 is one 0xFE byte, otherwise the next byte
// repeated k * 1024 times. Runs let a small input reach the reader's
// 131072-byte window boundaries; the stream is capped at 1 MiB (eight
// windows), which keeps the sanitizers' cost per input low.
#include <algorithm>
#include <vector>

#include "tests/fuzz/frame_builder.h"
#include "tests/fuzz/walk_driver.h"

namespace {

const uint8_t RUN_ESCAPE = 0xFE;
const size_t RUN_UNIT = 1024;
const size_t STREAM_CAP = 1u << 20;

std::vector<uint8_t> expand_stream(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> stream;
    for (size_t i = 0; i < size && stream.size() < STREAM_CAP; i++) {
        if (data[i] != RUN_ESCAPE || i + 1 >= size) {
            stream.push_back(data[i]);
        } else if (data[++i] == 0) {
            stream.push_back(RUN_ESCAPE);
        } else if (i + 1 < size) {
            size_t count = data[i] * RUN_UNIT;
            stream.insert(stream.end(), count, data[++i]);
        }
    }
    if (stream.size() > STREAM_CAP) stream.resize(STREAM_CAP);
    return stream;
}

void check(bool condition)
{
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) return 0;
    FrameHeader header = (FrameHeader)(data[0] % HEADER_COUNT);
    uint32_t seed = data[1] | (data[2] << 8);
    std::vector<uint8_t> stream = expand_stream(data + 3, size - 3);
    std::vector<uint8_t> blob = build_blob(stream, header, seed);

    std::vector<uint8_t> record;
    WalkResult result = walk_blob(blob.data(), blob.size(), &record);

    check(record.size() == result.bytes_read);
    check(record.size() <= stream.size());
    check(std::equal(record.begin(), record.end(), stream.begin()));
    if (header_is_refused(header)) {
        check(!result.complete && result.stop == STOP_DECODE_FAILURE && result.bytes_read == 0);
        return 0;
    }
    if (result.complete) return 0;
    check(result.stop == STOP_DECODE_FAILURE || result.stop == STOP_BOUND);
    if (result.stop == STOP_DECODE_FAILURE) check(result.bytes_read + result.failed_request > stream.size());
    return 0;
}
