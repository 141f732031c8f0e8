/* ******************************************************************
 * reader_test.cpp — the payload reader (payload/stream.cpp) over blobs
 * made by hand with the host's zstd: exact reads through its window, and
 * the entry walk of `list` with the reader's refusals.
 ****************************************************************** */
#include <gtest/gtest.h>

#include <functional>

#include "packer/payload/list.h"
#include "packer/support/error.h"
#include "payload/stream.h"
#include "support.h"

// Tests compare these texts whole with what a PackError carries, so a new wording in the reader
// has to be repeated here.
static const char DECODE_FAILURE[] = "Error, couldn't decode attached data.";
static const char HEADER_MISSING[] = "Error, couldn't find attached data header.";

/*-*******************************************************
 *  Exact reads
 *********************************************************/

struct ReadCase {
    // Also becomes the test's name through test_name, so each row needs its own: Google Test
    // refuses two tests with the same name.
    const char* what;
    size_t stream_size;
    std::vector<uint64_t> reads;  /* sizes, in order; together the whole stream */
};

// The edge these rows aim at is 131072 bytes. In the first row the second read covers bytes 100000
// to 199999 and so crosses it. In the third the first read stops right on it, a single byte
// follows, and the last read ends at 262144, twice that size. In the last row four reads add up to
// 131070, which leaves two bytes before the edge for the fifth read to start with.
static const ReadCase READ_CASES[] = {
    {"a read straddling two windows", 200000, {100000, 100000}},
    {"one read larger than the window", 300000, {300000}},
    {"a read ending exactly at a window's end", 262144, {131072, 1, 131071}},
    {"zero-length reads between others", 140000, {0, 70000, 0, 70000, 0}},
    {"many small odd reads", 140001, {1, 3, 5, 131061, 8931}},
};

// Google Test finds this by argument-dependent lookup, so it must stay in the namespace of
// ReadCase; without it a failing parameter prints as raw bytes.
static void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.what; }

class ReaderReads : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReaderReads, ReturnsTheStreamInOrder)
{
    const ReadCase& c = GetParam();
    std::string data = sample_data(c.stream_size, 7);
    // 27 is the window log of the frame; the walk table below shows that 28 is refused.
    Bytes blob = make_blob(compress_frame(Bytes(data.begin(), data.end()), 27));
    // The reader has no handle: the blob is set first, then opened, read and closed, and each read
    // goes on where the last one stopped. The blob stays in scope until the close because the
    // reader is given its address.
    payload_set_blob(blob.data(), blob.size());
    payload_open();
    size_t at = 0;
    for (uint64_t size : c.reads) {
        // With size 0 the string is empty, yet &piece[0] still points at its terminator, so a
        // zero-length read gets a valid pointer.
        std::string piece(size, '\0');
        payload_read(&piece[0], size);
        // In the zero-length row the last comparison has `at` equal to 140000, the length of data;
        // substr accepts that position and returns an empty string.
        ASSERT_EQ(piece, data.substr(at, size)) << c.what << ", read at " << at;
        at += size;
    }
    payload_close();
}

INSTANTIATE_TEST_SUITE_P(Table, ReaderReads, ::testing::ValuesIn(READ_CASES),
                         [](const auto& info) { return test_name(info.param.what); });

TEST(ReaderEnd, ReadingPastTheEndMarkerIsADecodeFailure)
{
    Bytes stream = entry_stream({{u"app.dll", "MZ"}});
    Bytes blob = make_blob(compress_frame(stream, 27));
    payload_set_blob(blob.data(), blob.size());
    payload_open();
    // The stream includes its end marker, so this read uses up all the decompressed bytes and the
    // next one has nothing left.
    Bytes all(stream.size());
    payload_read(all.data(), all.size());
    EXPECT_EQ(all, stream);
    unsigned char beyond;
    try {
        payload_read(&beyond, 1);
        // Reached only if the read returned; without this line a missing exception would let the
        // test pass.
        ADD_FAILURE() << "read past the end marker succeeded";
    } catch (const PackError& error) {
        EXPECT_STREQ(error.what(), DECODE_FAILURE);
    }
    payload_close();
}

/*-*******************************************************
 *  Entry walk
 *********************************************************/

struct Listed {
    std::u16string name;
    uint64_t size;
    bool operator==(const Listed& other) const { return name == other.name && size == other.size; }
};

struct WalkCase {
    const char* what;
    // A function, so that compressing happens inside the test that needs it and not while the
    // static table is being set up.
    std::function<Bytes()> blob;
    std::vector<Listed> listed;  /* expected when `failure` is empty */
    std::string failure;         /* expected message, else empty */
};

/* A well-formed blob of `entries`. */
static Bytes packed(const std::vector<StreamEntry>& entries, bool ended = true)
{
    // With `ended` false only the end marker inside the stream is left out; the zstd frame around
    // it is still complete.
    return make_blob(compress_frame(entry_stream(entries, ended), 27));
}

static const std::vector<StreamEntry> TWO_ENTRIES = {{u"app.dll", "MZ!"}, {u"data\\x.txt", "xyz"}};

static const WalkCase WALK_CASES[] = {
    {"an odd-sized entry puts the next name at an odd offset",
     [] { return packed({{u"a.dll", "abc"}, {u"b", "12345"}, {u"c\\d", ""}}); },
     {{u"a.dll", 3}, {u"b", 5}, {u"c\\d", 0}}, ""},
    {"a size-0 entry", [] { return packed({{u"app.dll", ""}}); }, {{u"app.dll", 0}}, ""},
    {"an entry larger than the window",
     [] { return packed({{u"big.dll", sample_data(400000, 3)}, {u"after", "z"}}); },
     {{u"big.dll", 400000}, {u"after", 1}}, ""},
    {"names beyond ASCII and the Basic Multilingual Plane",
     [] { return packed({{u"\u00e9t\u00e9.dll", "1"}, {u"\U0001F600", "22"}}); },
     {{u"\u00e9t\u00e9.dll", 1}, {u"\U0001F600", 2}}, ""},
    {"any trailer value is ignored",
     [] { return make_blob(compress_frame(entry_stream(TWO_ENTRIES), 27), 0xFFFFFFFFFFFFFFFFull); },
     {{u"app.dll", 3}, {u"data\\x.txt", 3}}, ""},
    {"a name of 1023 code units", [] { return packed({{std::u16string(1023, u'n'), "x"}}); },
     {{std::u16string(1023, u'n'), 1}}, ""},
    {"a name of 1024 code units", [] { return packed({{std::u16string(1024, u'n'), "x"}}); },
     {}, "entry name longer than 1023 code units"},
    {"bad magic in the third byte only",
     [] { Bytes blob = packed(TWO_ENTRIES); blob[2] = 'Y'; return blob; }, {}, HEADER_MISSING},
    {"a blob shorter than the magic", [] { return Bytes{'V', 'R'}; }, {}, HEADER_MISSING},
    {"a frame with window log 28", [] { return make_blob(compress_frame(entry_stream(TWO_ENTRIES), 28)); },
     {}, DECODE_FAILURE},
    {"a frame cut short",
     [] {
         // The magic takes the first 3 bytes, so the cut keeps it and half of the frame, and the
         // failure comes from decoding, not from the header check.
         Bytes frame = compress_frame(entry_stream({{u"big.dll", sample_data(200000, 5)}}), 27);
         Bytes blob = make_blob(frame);
         blob.resize(3 + frame.size() / 2);
         return blob;
     },
     {}, DECODE_FAILURE},
    {"a stream without an end marker", [] { return packed(TWO_ENTRIES, false); }, {}, DECODE_FAILURE},
    {"garbage instead of a frame",
     [] { Bytes blob = packed(TWO_ENTRIES); blob[3] ^= 0xFF; return blob; }, {}, DECODE_FAILURE},
};

static void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.what; }

class ReaderWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(ReaderWalk, ListsEntriesOrFailsWithTheLaunchersMessage)
{
    const WalkCase& c = GetParam();
    Bytes blob = c.blob();
    std::vector<Listed> listed;
    std::string failure;
    try {
        visit_blob(blob.data(), blob.size(),
                   [&](const std::u16string& name, uint64_t size) { listed.push_back({name, size}); });
    } catch (const PackError& error) {
        // Copied into a string because the text must outlive the exception.
        failure = error.what();
    }
    // One comparison covers both directions: an unexpected success leaves `failure` empty, which
    // differs from an expected message.
    EXPECT_EQ(failure, c.failure) << c.what;
    // Entries may already have been reported before a walk fails, so the list is compared only for
    // walks that should succeed.
    if (c.failure.empty()) {
        EXPECT_TRUE(listed == c.listed) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ReaderWalk, ::testing::ValuesIn(WALK_CASES),
                         [](const auto& info) { return test_name(info.param.what); });

TEST(ReaderWalk, ReaderCanBeOpenedAgainAfterAFailure)
{
    /* Every way out of visit_blob closes the reader; a later walk works. */
    Bytes bad = packed(TWO_ENTRIES, false);
    // The missing end marker lets the walk start and then fail, so the reader has to be closed on
    // the way out through an exception.
    EXPECT_THROW(visit_blob(bad.data(), bad.size(), [](const std::u16string&, uint64_t) {}), PackError);
    Bytes good = packed(TWO_ENTRIES);
    int count = 0;
    visit_blob(good.data(), good.size(), [&](const std::u16string&, uint64_t) { count++; });
    EXPECT_EQ(count, 2);
}
