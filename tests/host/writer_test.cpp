/* ******************************************************************
 * writer_test.cpp — blobs as the packer writes them: the frame header
 * the launcher relies on, the trailer, the entries read back through the
 * launcher's reader, and reproducibility.
 ****************************************************************** */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <zstd.h>

#include "packer/payload/read_ahead.h"
#include "packer/payload/tree.h"
#include "packer/payload/writer.h"
#include "packer/support/error.h"
#include "common/fnv1a.h"
#include "common/payload_layout.h"
#include "payload/stream.h"
#include "support.h"

/*-*******************************************************
 *  Helpers
 *********************************************************/

/* Writes the blob of `entries` to a file in `scratch` and returns it. */
static Bytes blob_of(const ScratchFolder& scratch, const std::vector<Entry>& entries,
                     CompressionSettings settings = CompressionSettings{3, 2})
{
    std::string path = scratch / "blob.bin";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    Progress progress;
    progress_start(&progress, false, entries.size(), total_size(entries));
    uint64_t length = write_blob(BlobTarget{fd, path}, entries, settings, &progress);
    close(fd);
    std::string content = read_file(path);
    EXPECT_EQ(length, content.size());
    return Bytes(content.begin(), content.end());
}

/* Every entry with its content, read through the launcher's reader. */
static std::vector<StreamEntry> decode_all(const Bytes& blob)
{
    std::vector<StreamEntry> entries;
    payload_set_blob(blob.data(), blob.size());
    payload_open();
    for (;;) {
        StreamEntry entry;
        for (;;) {
            unsigned char unit[2];
            payload_read(unit, 2);
            if (unit[0] == 0 && unit[1] == 0) break;
            entry.name.push_back((char16_t)(unit[0] | unit[1] << 8));
        }
        if (entry.name.empty()) break;
        unsigned char size[8];
        payload_read(size, 8);
        entry.content.resize(read_u64(size));
        payload_read(&entry.content[0], entry.content.size());
        entries.push_back(entry);
    }
    payload_close();
    return entries;
}

/* A small tree: the DLL and a data folder with names that sort by code
 * unit (upper case before '\', before lower case) and an empty file. */
static std::vector<Entry> sample_tree(const ScratchFolder& scratch)
{
    write_file(scratch / "in/App.dll", sample_data(150000, 1));
    write_file(scratch / "in/data/b.txt", "bee");
    write_file(scratch / "in/data/a/z.bin", sample_data(70001, 2));
    write_file(scratch / "in/data/B", "");
    write_file(scratch / "in/data/a.txt", "a");
    return collect_entries(scratch / "in/App.dll", scratch / "in/data");
}

/*-*******************************************************
 *  Layout
 *********************************************************/

TEST(WriterLayout, FrameHeaderAndTrailerAreAsTheLauncherExpects)
{
    ScratchFolder scratch;
    Bytes blob = blob_of(scratch, sample_tree(scratch));
    ASSERT_GT(blob.size(), 20u);
    EXPECT_EQ(std::string(blob.begin(), blob.begin() + 3), "VRX");
    /* Magic FD2FB528, Frame_Header_Descriptor 0x04 (no content size, a
     * content checksum, no dictionary ID, not single-segment),
     * Window_Descriptor 0x88 (window log 27). */
    const unsigned char frame_start[] = {0x28, 0xB5, 0x2F, 0xFD, 0x04, 0x88};
    EXPECT_EQ(Bytes(blob.begin() + 3, blob.begin() + 9), Bytes(frame_start, frame_start + 6));

    size_t frame_size = ZSTD_findFrameCompressedSize(blob.data() + 3, blob.size() - 3);
    ASSERT_FALSE(ZSTD_isError(frame_size));
    EXPECT_EQ(blob.size(), frame_size + PAYLOAD_OVERHEAD);
    EXPECT_EQ(blob[3 + frame_size], 0);
    EXPECT_EQ(blob[4 + frame_size], 0);
    EXPECT_EQ(read_u64(&blob[blob.size() - 8]), 5 + frame_size);
}

TEST(WriterLayout, EveryLevelKeepsTheWindowDescriptor)
{
    ScratchFolder scratch;
    write_file(scratch / "app.dll", sample_data(1000, 9));
    std::vector<Entry> entries = collect_entries(scratch / "app.dll", std::nullopt);
    for (int level : {1, PACK_DEFAULT_LEVEL, 19}) {
        Bytes blob = blob_of(scratch, entries, CompressionSettings{level, 1});
        EXPECT_EQ(blob[7], 0x04) << "level " << level;
        EXPECT_EQ(blob[8], PAYLOAD_WINDOW_DESCRIPTOR) << "level " << level;
    }
}

/*-*******************************************************
 *  Content
 *********************************************************/

TEST(WriterContent, ReadsBackInPayloadOrderThroughTheReader)
{
    ScratchFolder scratch;
    Bytes blob = blob_of(scratch, sample_tree(scratch));
    std::vector<StreamEntry> entries = decode_all(blob);
    ASSERT_EQ(entries.size(), 5u);
    const std::u16string names[] = {u"App.dll", u"B", u"a.txt", u"a\\z.bin", u"b.txt"};
    const std::string files[] = {"in/App.dll", "in/data/B", "in/data/a.txt", "in/data/a/z.bin", "in/data/b.txt"};
    for (size_t i = 0; i < entries.size(); i++) {
        EXPECT_TRUE(entries[i].name == names[i]) << "entry " << i;
        EXPECT_EQ(entries[i].content, read_file(scratch / files[i])) << "entry " << i;
    }
}

TEST(WriterContent, AFileThatChangedSizeSinceCollectingIsRefused)
{
    ScratchFolder scratch;
    write_file(scratch / "app.dll", "12345");
    std::vector<Entry> entries = collect_entries(scratch / "app.dll", std::nullopt);
    for (const char* changed : {"123", "1234567"}) {
        write_file(scratch / "app.dll", changed);
        EXPECT_THROW(blob_of(scratch, entries), PackError) << changed;
    }
}

/*-*******************************************************
 *  Many files: read ahead on a second thread
 *********************************************************/

/* The data file `index` of many_files(): sizes around the read-ahead's
 * bound (65535..65537), large files, empty files and small ones. */
static std::string many_files_name(uint32_t index)
{
    return "d" + std::to_string(index % 7) + (index % 3 ? "/sub" : "") + "/f" + std::to_string(index) + ".bin";
}

static size_t many_files_size(uint32_t index)
{
    if (index % 97 == 0) return 65535 + (index / 97) % 3;
    if (index % 50 == 0) return 200000 + index;
    if (index % 61 == 0) return 0;
    return (index * 7919u) % 6000;
}

/* `count` data files as above, below scratch/in/data, and app.dll. */
static std::vector<Entry> many_files(const ScratchFolder& scratch, uint32_t count)
{
    write_file(scratch / "in/app.dll", sample_data(3000, 7));
    for (uint32_t i = 0; i < count; i++) {
        write_file(scratch / ("in/data/" + many_files_name(i)), sample_data(many_files_size(i), i));
    }
    return collect_entries(scratch / "in/app.dll", scratch / "in/data");
}

/* The blob of many_files(scratch, 600) at level 3 with two threads. */
static const size_t MANY_FILES_BLOB_SIZE = 816042;
static const uint64_t MANY_FILES_BLOB_DIGEST = 0xd0b06523d2d37b2bull;

/* FNV-1a, 64 bits: a fixed digest of a whole blob. */
static uint64_t digest(const Bytes& bytes)
{
    return fnv1a64(FNV1A64_START, bytes.data(), bytes.size());
}

struct ManyFilesCase {
    const char* what;
    std::function<std::vector<Entry>(const ScratchFolder&)> tree;
};

static void PrintTo(const ManyFilesCase& c, std::ostream* os) { *os << c.what; }

/* Each tree with the small files' helper and without it. */
class WriterManyFiles : public ::testing::TestWithParam<std::tuple<ManyFilesCase, bool>> {};

static CompressionSettings with_helper(bool helper)
{
    CompressionSettings settings{3, 2};
    settings.small_files_helper_always = helper;
    return settings;
}

static const ManyFilesCase MANY_FILES_CASES[] = {
    {"600 files of every kind", [](const ScratchFolder& s) { return many_files(s, 600); }},
    {"more files than the helper may read ahead",
     [](const ScratchFolder& s) {
         write_file(s / "in/app.dll", "MZ");
         for (int i = 0; i < 3 * READ_AHEAD_ENTRIES; i++) write_file(s / ("in/data/" + std::to_string(i)), sample_data(i % 5, i));
         return collect_entries(s / "in/app.dll", s / "in/data");
     }},
    {"only files too large to read ahead",
     [](const ScratchFolder& s) {
         write_file(s / "in/app.dll", sample_data(READ_AHEAD_MAX_SIZE + 1, 1));
         write_file(s / "in/data/x", sample_data(3 * READ_AHEAD_MAX_SIZE, 2));
         return collect_entries(s / "in/app.dll", s / "in/data");
     }},
    {"empty files only",
     [](const ScratchFolder& s) {
         write_file(s / "in/app.dll", "");
         for (int i = 0; i < 20; i++) write_file(s / ("in/data/e" + std::to_string(i)), "");
         return collect_entries(s / "in/app.dll", s / "in/data");
     }},
    {"the DLL alone", [](const ScratchFolder& s) {
         write_file(s / "in/app.dll", "MZ!");
         return collect_entries(s / "in/app.dll", std::nullopt);
     }},
};

INSTANTIATE_TEST_SUITE_P(Table, WriterManyFiles,
                         ::testing::Combine(::testing::ValuesIn(MANY_FILES_CASES), ::testing::Bool()));

/* Every entry, in payload order, holds exactly its file's content. */
TEST_P(WriterManyFiles, EveryEntryReadsBackAsItsFile)
{
    ScratchFolder scratch;
    std::vector<Entry> entries = std::get<0>(GetParam()).tree(scratch);
    std::vector<StreamEntry> read_back = decode_all(blob_of(scratch, entries, with_helper(std::get<1>(GetParam()))));
    ASSERT_EQ(read_back.size(), entries.size());
    for (size_t i = 0; i < entries.size(); i++) {
        EXPECT_TRUE(read_back[i].name == entries[i].name) << entries[i].shown;
        EXPECT_EQ(read_back[i].content, read_file(entries[i].path)) << entries[i].shown;
    }
}

/* The blob of a fixed tree of many files, as the packer wrote it before
 * small files were read ahead: reading ahead changes no byte. */
TEST(WriterReproducible, ManyFilesGiveTheBlobTheyAlwaysGave)
{
    ScratchFolder scratch;
    Bytes blob = blob_of(scratch, many_files(scratch, 600), CompressionSettings{3, 2});
    EXPECT_EQ(blob.size(), MANY_FILES_BLOB_SIZE);
    EXPECT_EQ(digest(blob), MANY_FILES_BLOB_DIGEST);
}

/* The frame of `blob`, decoded whole. */
static Bytes decoded_frame(const Bytes& frame)
{
    Bytes stream;
    std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> context(ZSTD_createDCtx(), ZSTD_freeDCtx);
    ZSTD_inBuffer input = {frame.data(), frame.size(), 0};
    Bytes window(ZSTD_DStreamOutSize());
    size_t result = 1;
    while (result != 0) {
        ZSTD_outBuffer output = {window.data(), window.size(), 0};
        result = ZSTD_decompressStream(context.get(), &output, &input);
        if (ZSTD_isError(result)) return Bytes();
        stream.insert(stream.end(), window.begin(), window.begin() + output.pos);
    }
    return stream;
}

/* What zstd's workers make of `stream` with the packer's frame parameters
 * and `job_size`, fed in pieces so that it never learns the size. */
static Bytes workers_frame(const Bytes& stream, int level, unsigned job_size)
{
    std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_windowLog, PAYLOAD_WINDOW_LOG);
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_contentSizeFlag, 0);
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 1);
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_dictIDFlag, 0);
    EXPECT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_nbWorkers, 2)));
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_jobSize, (int)job_size);
    Bytes frame;
    Bytes out(ZSTD_CStreamOutSize());
    const size_t piece = 1 << 20;
    for (size_t at = 0;; at += piece) {
        bool last = at + piece >= stream.size();
        ZSTD_inBuffer input = {stream.data() + at, last ? stream.size() - at : piece, 0};
        size_t result;
        do {
            ZSTD_outBuffer output = {out.data(), out.size(), 0};
            result = ZSTD_compressStream2(context.get(), &output, &input, last ? ZSTD_e_end : ZSTD_e_continue);
            EXPECT_FALSE(ZSTD_isError(result));
            if (ZSTD_isError(result)) return Bytes();
            frame.insert(frame.end(), out.begin(), out.begin() + output.pos);
        } while (last ? result != 0 : input.pos < input.size);
        if (last) return frame;
    }
}

struct JobsCase {
    const char* name;
    int level;
    unsigned job_size;
    uint32_t large_file; /* bytes of one more data file, to make the stream long */
};

static void PrintTo(const JobsCase& c, std::ostream* os) { *os << c.name; }

class WriterJobs : public ::testing::TestWithParam<JobsCase> {};

/* Whether the writing thread compresses it (a stream shorter than one
 * job) or zstd's workers do, the frame is the one the workers make. */
TEST_P(WriterJobs, FrameIsTheWorkersFrame)
{
    const JobsCase& c = GetParam();
    ScratchFolder scratch;
    many_files(scratch, 600);
    if (c.large_file > 0) write_file(scratch / "in/data/large.bin", sample_data(c.large_file, 99));
    std::vector<Entry> entries = collect_entries(scratch / "in/app.dll", scratch / "in/data");

    Bytes blob = blob_of(scratch, entries, CompressionSettings{c.level, 2, c.job_size});
    Bytes frame(blob.begin() + PAYLOAD_MAGIC_SIZE, blob.end() - PAYLOAD_FILLER_SIZE - PAYLOAD_TRAILER_SIZE);
    Bytes stream = decoded_frame(frame);
    ASSERT_FALSE(stream.empty());
    Bytes expected = workers_frame(stream, c.level, c.job_size);
    EXPECT_EQ(frame.size(), expected.size()) << "stream of " << stream.size() << " bytes";
    EXPECT_TRUE(frame == expected);
}

static const JobsCase JOBS_CASES[] = {
    {"one_job_level_1", 1, PACK_JOB_SIZE, 0},
    {"one_job_level_3", 3, PACK_JOB_SIZE, 0},
    {"one_job_level_9", 9, PACK_JOB_SIZE, 0},
    /* zstd makes a job at least as long as the overlap it keeps between
     * jobs (16 MiB at level 3 with this window), so two jobs need more. */
    {"two_jobs_level_3", 3, 16u << 20, 20u << 20},
};

INSTANTIATE_TEST_SUITE_P(Table, WriterJobs, ::testing::ValuesIn(JOBS_CASES),
                         [](const ::testing::TestParamInfo<JobsCase>& info) { return info.param.name; });

/* Files that changed size since they were collected, two at a time: the
 * first in payload order is the one named, whichever thread read it. */
TEST(WriterContent, TheFirstChangedFileInPayloadOrderIsNamed)
{
    struct Change {
        uint32_t first, second;  /* data files, first < second in payload order */
        bool grow;
    };
    const Change changes[] = {{1, 2, true}, {1, 2, false}, {3, 40, true}, {4, 41, false}, {100, 101, true}};
    for (bool helper : {false, true}) {
        for (const Change& change : changes) {
            ScratchFolder scratch;
            std::vector<Entry> entries = many_files(scratch, 150);
            const Entry* first = nullptr;
            for (const Entry& entry : entries) {
                for (uint32_t index : {change.first, change.second}) {
                    if (entry.path != scratch / ("in/data/" + many_files_name(index))) continue;
                    if (first == nullptr) first = &entry;
                    write_file(entry.path, change.grow ? read_file(entry.path) + "+" : read_file(entry.path).substr(0, entry.size / 2));
                }
            }
            ASSERT_NE(first, nullptr);
            std::string expected = change.grow ? grew_message(*first) : shrank_message(*first);
            try {
                blob_of(scratch, entries, with_helper(helper));
                ADD_FAILURE() << "no failure for " << first->shown;
            } catch (const PackError& error) {
                EXPECT_EQ(error.what(), expected);
            }
        }
    }
}

/*-*******************************************************
 *  Reproducibility
 *********************************************************/

/* A blob that would pass its room is refused before any byte past the
 * room reaches the file: the launcher's limit stops the compression where
 * the output passes it, whatever the input's size. */
TEST(WriterRoom, ABlobPastItsRoomStopsBeforeWritingPastIt)
{
    ScratchFolder scratch;
    /* Incompressible: the blob grows with the input. */
    std::string noise;
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < (8u << 20); i++) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        noise += (char)(state >> 56);
    }
    write_file(scratch / "app.dll", noise);
    std::vector<Entry> entries = collect_entries(scratch / "app.dll", std::nullopt);
    const uint64_t room = 1u << 20;
    for (int threads : {1, 2}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        std::string path = scratch / "blob.bin";
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        Progress progress;
        progress_start(&progress, false, entries.size(), total_size(entries));
        try {
            write_blob(BlobTarget{fd, path, room, "past the room"}, entries, CompressionSettings{1, threads},
                       &progress);
            ADD_FAILURE() << "written";
        } catch (const PackError& error) {
            EXPECT_STREQ(error.what(), "past the room");
        }
        close(fd);
        EXPECT_LE(read_file(path).size(), room);
    }
}

TEST(WriterReproducible, SameInputGivesTheSameBytes)
{
    ScratchFolder scratch;
    std::vector<Entry> entries = sample_tree(scratch);
    EXPECT_EQ(blob_of(scratch, entries), blob_of(scratch, entries));
}

TEST(WriterReproducible, ThreadCountDoesNotChangeTheBytes)
{
    /* Several zstd jobs are needed for the thread count to matter: at
     * level 1 a job is at least 16 MiB (the overlap zstd gives it). */
    ScratchFolder scratch;
    write_file(scratch / "app.dll", sample_data(36u << 20, 4));
    std::vector<Entry> entries = collect_entries(scratch / "app.dll", std::nullopt);
    CompressionSettings one{1, 1, 1u << 20};
    CompressionSettings three{1, 3, 1u << 20};
    EXPECT_EQ(blob_of(scratch, entries, one), blob_of(scratch, entries, three));
}
