// The reader decodes ahead on a second thread from its second window on.
// Whatever the frame, it must deliver exactly what reading on demand
// delivers: the same bytes up to the same point, then the same failure.
// The point is computed here by reading on demand with the decoder itself,
// window by window under the reader's rules, and compared with what
// core_probe ("read-stream BLOB PIECE") delivers before it ends.
#include <gtest/gtest.h>

#include <zstd.h>

#include "common/fnv1a.h"
#include "launcher/fatal.h"
#include "payload/stream.h"
#include "tests/e2e/launcher_run.h"
#include "tests/e2e/test_blob.h"
#include "tests/support/probe.h"

using namespace tolbek_test;

namespace {

// Text-like content that compresses into many blocks, so that a damaged
// byte mostly shows where it lies and not only at the end.
std::string lines_of(size_t size, unsigned seed)
{
    std::string text;
    for (unsigned line = 0; text.size() < size; line++) {
        text += "line " + std::to_string(line * 2654435761u ^ seed) + " of the reader's test, seed " +
                std::to_string(seed) + "\n";
    }
    text.resize(size);
    return text;
}

// What reading on demand delivers from `frame` in pieces of `piece` before
// it fails, as the probe's last line puts it ("read=N fnv=D", or "" for
// nothing): the reader's rules, with the decoder's calls into a fresh
// window each.
std::string delivered_on_demand(const std::string& frame, size_t piece)
{
    ZSTD_DCtx* context = ZSTD_createDCtx();
    std::vector<char> window(PAYLOAD_WINDOW_SIZE);
    ZSTD_inBuffer input = {frame.data(), frame.size(), 0};
    size_t filled = 0;
    size_t position = 0;
    bool input_left = !frame.empty();
    unsigned long long delivered = 0;
    unsigned long long digest = FNV1A64_START;
    std::string last;
    for (;;) {
        size_t needed = piece;
        bool full = false;  // as the reader: this read's own refills only
        while (needed > 0) {
            if (position < filled) {
                size_t take = std::min(needed, filled - position);
                digest = fnv1a64(digest, window.data() + position, take);
                position += take;
                needed -= take;
                continue;
            }
            bool failed = !input_left && !full;
            if (!failed) {
                ZSTD_outBuffer output = {window.data(), window.size(), 0};
                size_t result = ZSTD_decompressStream(context, &output, &input);
                failed = ZSTD_isError(result) != 0;
                full = output.pos == window.size();
                filled = output.pos;
                position = 0;
                input_left = input.pos < input.size;
            }
            if (failed) {
                ZSTD_freeDCtx(context);
                return last;
            }
        }
        delivered += piece;
        char line[80];
        snprintf(line, sizeof(line), "read=%llu fnv=%016llx", delivered, digest);
        last = line;
    }
}

// The last "read=" line of the probe's output, or "".
std::string last_read(const std::string& out)
{
    size_t at = out.rfind("read=");
    if (at == std::string::npos) return "";
    return out.substr(at, out.find('\n', at) - at);
}

struct ReadCase {
    const char* name;
    double damage_at;  // place of the flipped byte in the frame, 0..1; < 0: none
    size_t piece;
};

void PrintTo(const ReadCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReadAhead : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadAhead, DeliversWhatReadingOnDemandDelivers)
{
    const ReadCase& c = GetParam();
    // About ten windows of entry stream in a few files.
    std::vector<BlobEntry> entries;
    for (unsigned i = 0; i < 5; i++) {
        entries.push_back({L"file" + std::to_wstring(i) + L".txt", lines_of(250000 + 777 * i, i)});
    }
    std::string stream = make_entry_stream(entries);
    std::string frame(ZSTD_compressBound(stream.size()), '\0');
    ZSTD_CCtx* compressor = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(compressor, ZSTD_c_checksumFlag, 1);
    frame.resize(ZSTD_compress2(compressor, &frame[0], frame.size(), stream.data(), stream.size()));
    ZSTD_freeCCtx(compressor);
    ASSERT_FALSE(ZSTD_isError(frame.size()));
    if (c.damage_at >= 0) frame[(size_t)(c.damage_at * (frame.size() - 1))] ^= 0x5A;

    PrivateFolder work(L"e2e_read_ahead");
    std::wstring blob = work.path() + L"\\payload.bin";
    ASSERT_TRUE(write_blob_file(blob, blob_around_frame(frame)));
    ProcessResult result = run_probe({L"read-stream", blob, std::to_wstring(c.piece)});

    std::string expected = delivered_on_demand(frame, c.piece);
    EXPECT_EQ(last_read(result.out), expected) << "stream of " << stream.size() << " bytes";
    EXPECT_EQ(result.exit_code, (DWORD)FATAL_EXIT_STATUS);
    EXPECT_NE(result.out.find("Error, couldn't decode attached data.\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.err, "");
    if (c.damage_at < 0) {
        EXPECT_EQ(expected.substr(0, expected.find(' ')), "read=" + std::to_string(stream.size() / c.piece * c.piece));
    }
}

const ReadCase READ_CASES[] = {
    {"intact_pieces_across_windows", -1, 5000},
    {"intact_window_sized_pieces", -1, PAYLOAD_WINDOW_SIZE},
    {"damage_in_the_first_window", 0.02, 5000},
    {"damage_a_third_in", 0.33, 5000},
    {"damage_half_way", 0.5, 4096},
    {"damage_near_the_end", 0.9, 5000},
    {"damage_in_the_checksum", 1.0, 5000},
};

INSTANTIATE_TEST_SUITE_P(Frames, ReadAhead, testing::ValuesIn(READ_CASES),
                         [](const testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

}  // namespace
