/* ******************************************************************
 * feed_writer_test.cpp — blobs written while their entries are still
 * being found and checked: whatever the verdict and whenever it comes,
 * the blob is the one the final entries give, and a refused input leaves
 * nothing written.
 *
 * The collecting thread is driven by the test. A named pipe stands in
 * for one file: whoever reads it waits until the test serves it, so the
 * collector can hold its verdict back until the writer has started
 * reading, which is the case that matters.
 ****************************************************************** */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "packer/payload/entry_feed.h"
#include "packer/payload/writer.h"
#include "packer/support/error.h"
#include "support.h"

/*-*******************************************************
 *  A file that tells when it is read
 *********************************************************/

/* A named pipe with `content`, served to each reader on a thread of its
 * own until the test ends. `first_read` is ready once a reader has
 * opened it; `reads` counts the readers served.
 *
 * A pipe accepts a writer whenever it has a reader, so a reader still
 * draining one serving would get the next one too. Each serving therefore
 * puts a fresh pipe in the path's place, before writing, for the next
 * reader. */
struct GateFile {
    std::string path;
    std::string content;
    std::promise<void> opened;
    std::shared_future<void> first_read = opened.get_future().share();
    std::atomic<int> reads{0};
    std::atomic<bool> stopping{false};
    std::atomic<bool> stopped{false};
    std::thread server;

    GateFile(std::string path_, std::string content_) : path(std::move(path_)), content(std::move(content_))
    {
        /* A reader that gives up early must not end the test process. */
        signal(SIGPIPE, SIG_IGN);
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        server = std::thread([this] {
            std::string next = path + ".next";
            for (;;) {
                int fd = open(path.c_str(), O_WRONLY);
                if (fd < 0 || stopping) {
                    if (fd >= 0) close(fd);
                    break;
                }
                EXPECT_EQ(mkfifo(next.c_str(), 0600), 0);
                EXPECT_EQ(rename(next.c_str(), path.c_str()), 0);
                if (reads++ == 0) opened.set_value();
                /* A reader stopped midway closes early; that is its right. */
                if (write(fd, content.data(), content.size()) < 0) {}
                close(fd);
            }
            stopped = true;
        });
    }

    /* The server waits in open() for a reader; one of our own, which reads
     * nothing, lets it see that the test is over. */
    ~GateFile()
    {
        stopping = true;
        while (!stopped) {
            int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (fd >= 0) close(fd);
        }
        server.join();
    }
};

/*-*******************************************************
 *  Cases
 *********************************************************/

enum Verdict { VERDICT_SAME, VERDICT_ADDS_ENTRY, VERDICT_REFUSES };

struct FeedCase {
    const char* name;
    /* When the collector gives its verdict: at once (before the writer
     * starts), or after the writer has opened the gate file. */
    bool verdict_waits_for_reading;
    Verdict verdict;
    size_t file_before_gate;       /* bytes of one more file found before the gate, or 0 */
    /* Entries the collector finds only after the gate was read. */
    size_t file_after_gate;        /* bytes of one more file, or 0 */
    bool missing_file_after_gate;  /* an entry whose file is gone */
    size_t held_output_limit;      /* 0: the packer's */
    int gate_reads;                /* how often the writer reads the gate */
    const char* failure;           /* the message expected, or NULL */
    bool nothing_written;          /* on failure: the target is untouched */
};

static void PrintTo(const FeedCase& c, std::ostream* os) { *os << c.name; }

/* 20 MiB outgrow the test's job of 16 MiB; 2 MiB fill two of the
 * reader's pieces, so the writer has output before the verdict. */
static const FeedCase FEED_CASES[] = {
    {"decided_at_once", false, VERDICT_SAME, 0, 0, false, 0, 1, NULL, false},
    {"refused_at_once", false, VERDICT_REFUSES, 0, 0, false, 0, 0, "refused by the checks", true},
    {"decided_while_reading", true, VERDICT_SAME, 0, 0, false, 0, 1, NULL, false},
    {"refused_while_reading", true, VERDICT_REFUSES, 2u << 20, 0, false, 0, 1, "refused by the checks", true},
    /* The final pass reads the gate once more. */
    {"entry_added_after_the_walk", true, VERDICT_ADDS_ENTRY, 2u << 20, 0, false, 0, 2, NULL, false},
    {"stream_outgrows_one_job", true, VERDICT_SAME, 0, 20u << 20, false, 0, 2, NULL, false},
    /* Any output at all makes the writer wait for the verdict: the stream
     * outgrows the job while the writer waits, not between two pieces. */
    {"stream_outgrows_one_job_while_held", true, VERDICT_SAME, 2u << 20, 20u << 20, false, 1, 2, NULL, false},
    {"output_held_past_its_limit", true, VERDICT_SAME, 2u << 20, 0, false, 1, 1, NULL, false},
    {"read_failure_then_refusal", true, VERDICT_REFUSES, 0, 0, true, 0, 1, "refused by the checks", true},
    /* Output may have been released: the caller discards it. */
    {"read_failure_of_a_final_entry", true, VERDICT_SAME, 0, 0, true, 0, 1, "cannot open", false},
};

class FeedWriter : public ::testing::TestWithParam<FeedCase> {};

static Entry file_entry(const ScratchFolder& scratch, const std::string& relative, const std::string& content)
{
    write_file(scratch / relative, content);
    std::u16string name(relative.begin() + relative.find('/') + 1, relative.end());
    std::replace(name.begin(), name.end(), u'/', u'\\');
    return Entry{name, relative, scratch / relative, content.size()};
}

/* Writes a blob to `path` with `write`; returns its bytes, or the
 * failure's message in `failure`. */
static std::string written_blob(const std::string& path, const std::function<void(const BlobTarget&)>& write,
                                std::string* failure)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    try {
        write(BlobTarget{fd, path});
    } catch (const PackError& error) {
        *failure = error.what();
    }
    close(fd);
    return read_file(path);
}

TEST_P(FeedWriter, WritesTheBlobOfTheFinalEntriesOrNothing)
{
    const FeedCase& c = GetParam();
    ScratchFolder scratch;
    /* Job size 16 MiB: zstd's least at level 3 with this window. */
    CompressionSettings settings{3, 2, 16u << 20};
    if (c.held_output_limit > 0) settings.held_output_limit = c.held_output_limit;
    /* Larger than what the read-ahead helper reads, so the stream's reader
     * reads the gate, in its order. */
    std::string gate_content = sample_data(100000, 7);

    std::vector<Entry> before{file_entry(scratch, "in/app.dll", sample_data(3000, 1))};
    for (int i = 0; i < 40; i++) before.push_back(file_entry(scratch, "in/a/f" + std::to_string(10 + i), sample_data(900, i)));
    if (c.file_before_gate > 0) before.push_back(file_entry(scratch, "in/b/before", sample_data(c.file_before_gate, 2)));
    Entry gate{u"g\\gate", "in/g/gate", scratch / "gate", gate_content.size()};
    before.push_back(gate);
    std::vector<Entry> after;
    if (c.file_after_gate > 0) after.push_back(file_entry(scratch, "in/h/after", sample_data(c.file_after_gate, 3)));
    if (c.missing_file_after_gate) after.push_back(Entry{u"m\\gone", "in/m/gone", scratch / "in/m/gone", 10});
    std::vector<Entry> final_entries = before;
    final_entries.insert(final_entries.end(), after.begin(), after.end());
    if (c.verdict == VERDICT_ADDS_ENTRY) {
        final_entries.insert(final_entries.begin() + 1, file_entry(scratch, "in/Added.dll", sample_data(2000, 5)));
    }

    /* What the final entries give, with the gate's content in a file. */
    std::vector<Entry> expected_entries = final_entries;
    for (Entry& entry : expected_entries) {
        if (entry.path == gate.path) entry.path = scratch / "gate-copy";
    }
    write_file(scratch / "gate-copy", gate_content);
    std::string ignored;
    std::string expected = c.failure != NULL ? std::string()
                                             : written_blob(scratch / "expected.bin", [&](const BlobTarget& target) {
                                                   Progress progress;
                                                   progress_start(&progress, false, 0, 0);
                                                   write_blob(target, expected_entries, settings, &progress);
                                               }, &ignored);

    GateFile gate_file(gate.path, gate_content);
    EntryFeed feed;
    entry_feed_collect(&feed, [&](const EntrySink& found) {
        for (const Entry& entry : before) found(entry);
        if (c.verdict_waits_for_reading) gate_file.first_read.wait();
        for (const Entry& entry : after) found(entry);
        if (c.verdict == VERDICT_REFUSES) throw PackError("refused by the checks");
        return final_entries;
    });
    if (!c.verdict_waits_for_reading) {
        /* The verdict is in before writing starts. */
        try {
            entry_feed_verdict(&feed);
        } catch (const PackError&) {
        }
    }
    std::string failure;
    std::string blob = written_blob(scratch / "blob.bin", [&](const BlobTarget& target) {
        Progress progress;
        progress_start(&progress, false, 0, 0);
        write_blob_from_feed(target, &feed, settings, &progress);
    }, &failure);
    entry_feed_join(&feed);

    EXPECT_EQ(gate_file.reads, c.gate_reads);
    if (c.failure != NULL) {
        EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
        if (c.nothing_written) {
            EXPECT_TRUE(blob.empty()) << blob.size() << " bytes written";
        }
    } else {
        EXPECT_EQ(failure, "");
        EXPECT_EQ(blob.size(), expected.size());
        EXPECT_TRUE(blob == expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FeedWriter, ::testing::ValuesIn(FEED_CASES),
                         [](const ::testing::TestParamInfo<FeedCase>& info) { return info.param.name; });
