/* ******************************************************************
 * writer_test.cpp — blobs as the packer writes them: the frame header
 * the launcher relies on, the trailer, the entries read back through the
 * launcher's reader, and reproducibility.
 ****************************************************************** */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <zstd.h>

#include "packer/payload/tree.h"
#include "packer/payload/writer.h"
#include "packer/support/error.h"
#include "payload/layout.h"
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
 *  Reproducibility
 *********************************************************/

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
