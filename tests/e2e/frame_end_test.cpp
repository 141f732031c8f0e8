// The parent decodes the payload's frame to its very end, so the frame's
// checksum is verified however the entry stream lines up with the reader's
// 131072-byte window, and also when the frame holds bytes after the end
// marker, which the walk itself never asks for. The frames here are written
// as the packer writes its own (a content checksum, no content size); the
// walk is core_probe's "extract".
#include <gtest/gtest.h>

#include <zstd.h>

#include "tests/e2e/launcher_run.h"
#include "tests/e2e/test_blob.h"
#include "tests/support/probe.h"

using namespace tolbek_test;

namespace {

const size_t WINDOW = 131072;
// Name "app.dll" with its terminator, the size field, and the end marker.
const size_t RECORD_OVERHEAD = 2 * 8 + 8 + 2;

// A frame with a content checksum and without a content size; empty when
// zstd refuses.
std::string checksummed_frame(const std::string& stream)
{
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 3);
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
    std::string frame(ZSTD_compressBound(stream.size()) + 64, '\0');
    ZSTD_inBuffer input = {stream.data(), stream.size(), 0};
    ZSTD_outBuffer output = {frame.data(), frame.size(), 0};
    size_t left = ZSTD_compressStream2(context, &output, &input, ZSTD_e_end);
    ZSTD_freeCCtx(context);
    if (ZSTD_isError(left) || left != 0) return std::string();
    frame.resize(output.pos);
    return frame;
}

struct FrameEndCase {
    const char* name;
    size_t stream_size;  // the whole decoded stream, end marker included
    size_t after_end;    // bytes of the stream after the end marker
    bool damaged;        // the checksum's last byte flipped
};

void PrintTo(const FrameEndCase& c, std::ostream* os)
{
    *os << c.name;
}

class FrameEnd : public testing::TestWithParam<FrameEndCase> {};

TEST_P(FrameEnd, ChecksumIsVerifiedWhereverTheStreamEnds)
{
    const FrameEndCase& c = GetParam();
    std::string content = pattern_bytes(c.stream_size - c.after_end - RECORD_OVERHEAD);
    std::string stream = make_entry_stream({{L"app.dll", content}}) + std::string(c.after_end, 'z');
    ASSERT_EQ(stream.size(), c.stream_size);
    std::string frame = checksummed_frame(stream);
    ASSERT_FALSE(frame.empty());
    if (c.damaged) frame.back() ^= 0x01;

    PrivateFolder work(L"e2e_frame_end");
    std::wstring blob = work.path() + L"\\payload.bin";
    std::wstring target = work.path() + L"\\target";
    ASSERT_TRUE(write_blob_file(blob, blob_around_frame(frame)));
    ProcessResult result = run_probe({L"extract", blob, target});

    if (c.damaged) {
        EXPECT_EQ(result.exit_code, 2u) << result.out << result.err;
        EXPECT_EQ(result.out, "Error, couldn't decode attached data.\n");
        EXPECT_EQ(result.err, "");
        return;
    }
    EXPECT_EQ(result.exit_code, 0u) << result.out << result.err;
    EXPECT_EQ(result.out, "first=" + narrow(target) + "\\app.dll\n");
    EXPECT_TRUE(read_file(target + L"\\app.dll") == content);
}

const FrameEndCase FRAME_END_CASES[] = {
    {"one_window_exactly_intact", WINDOW, 0, false},
    {"one_window_exactly_damaged", WINDOW, 0, true},
    {"three_windows_exactly_damaged", 3 * WINDOW, 0, true},
    {"inside_a_window_damaged", 3 * WINDOW - 1000, 0, true},
    {"inside_a_window_intact", 3 * WINDOW - 1000, 0, false},
    // Bytes after the end marker are decoded and thrown away, across
    // whole windows, before the checksum.
    {"two_windows_after_the_end_damaged", 4 * WINDOW, 2 * WINDOW + 5, true},
    {"two_windows_after_the_end_intact", 4 * WINDOW, 2 * WINDOW + 5, false},
};

INSTANTIATE_TEST_SUITE_P(Streams, FrameEnd, testing::ValuesIn(FRAME_END_CASES),
                         [](const testing::TestParamInfo<FrameEndCase>& info) { return info.param.name; });

}  // namespace
