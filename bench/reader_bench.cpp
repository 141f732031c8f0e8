/* ******************************************************************
 * reader_bench.cpp — what the payload reader costs over the decoder.
 *
 *   bench_reader BLOB [ROUNDS]
 *
 * Per round, over the frame of the blob file BLOB, each of these twice
 * (in this order, then in the reverse order; the figure is the mean):
 *   raw    ZSTD_decompressStream into one 128 KiB buffer, nothing else:
 *          the least any reader can cost;
 *   walk   the extraction's use of payload_read: names in 2-byte units,
 *          8-byte sizes, content in pieces of at most 32768 bytes;
 *   readN  the whole entry stream in reads of N = 2, 8 and 32768 bytes.
 * Each round prints one line "round raw=MS walk=MS read2=MS read8=MS
 * read32768=MS bytes=N" (milliseconds, see pass_clock_ms); the last line
 * gives the medians and each subject's median ratio to the raw loop of
 * its own round. Every timed pass includes creating and releasing its
 * decoder, as the launcher does.
 ****************************************************************** */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <zstd.h>

#include "bench/stopwatch.h"
#include "common/little_endian.h"
#include "common/payload_layout.h"
#include "payload/stream.h"

typedef std::vector<unsigned char> Bytes;

/* The size of the raw loop's output buffer: the reader's window. */
static const size_t RAW_BUFFER_SIZE = 128 * 1024;
/* The extraction's largest read. */
static const uint64_t CONTENT_PIECE = 32768;
static const int DEFAULT_ROUNDS = 5;

static unsigned char Sink[RAW_BUFFER_SIZE];

static Bytes read_whole_file(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error(std::string("cannot open ") + path);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

/* The raw loop; returns the entry stream's length. */
static uint64_t decode_raw(const Bytes& blob)
{
    ZSTD_DCtx* context = ZSTD_createDCtx();
    if (context == NULL) throw std::runtime_error("out of memory");
    ZSTD_inBuffer input = {blob.data() + PAYLOAD_MAGIC_SIZE, blob.size() - PAYLOAD_MAGIC_SIZE, 0};
    uint64_t total = 0;
    for (;;) {
        ZSTD_outBuffer output = {Sink, RAW_BUFFER_SIZE, 0};
        size_t result = ZSTD_decompressStream(context, &output, &input);
        if (ZSTD_isError(result)) throw std::runtime_error(ZSTD_getErrorName(result));
        total += output.pos;
        if (result == 0) break;
        if (output.pos == 0 && input.pos == input.size) throw std::runtime_error("frame cut short");
    }
    ZSTD_freeDCtx(context);
    return total;
}

/* One entry name, read as the extraction reads it; its length. */
static size_t walk_name(void)
{
    size_t length = 0;
    for (;;) {
        uint16_t unit = 0;
        payload_read(&unit, sizeof(unit));
        if (unit == 0) return length;
        if (++length > PAYLOAD_NAME_MAX_CODE_UNITS) throw std::runtime_error("name too long");
    }
}

static uint64_t walk_size(void)
{
    unsigned char bytes[PAYLOAD_SIZE_FIELD_BYTES];
    payload_read(bytes, sizeof(bytes));
    return read_le(bytes, PAYLOAD_SIZE_FIELD_BYTES);
}

static void walk_entries(const Bytes& blob)
{
    payload_set_blob(blob.data(), blob.size());
    payload_open();
    while (walk_name() > 0) {
        for (uint64_t left = walk_size(); left > 0;) {
            uint64_t piece = std::min(left, CONTENT_PIECE);
            payload_read(Sink, piece);
            left -= piece;
        }
    }
    payload_close();
}

/* The `total` bytes of the entry stream in reads of `size` bytes. */
static void read_in_pieces(const Bytes& blob, uint64_t total, uint64_t size)
{
    payload_set_blob(blob.data(), blob.size());
    payload_open();
    for (uint64_t left = total; left > 0;) {
        uint64_t piece = std::min(left, size);
        payload_read(Sink, piece);
        left -= piece;
    }
    payload_close();
}

/* Milliseconds of this thread's CPU time on the host: the reader is
 * single-threaded and does no I/O, so that is its cost, and unlike the
 * wall clock it does not count what other programs on the machine take.
 * On Windows the wall clock: thread times there (and under Wine) advance
 * in scheduler ticks of 10 to 16 ms, too coarse for these passes. */
static double pass_clock_ms(void)
{
#ifdef _WIN32
    static const StopwatchStart origin = stopwatch_start();
    return stopwatch_ms(origin);
#else
    struct timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return (double)now.tv_sec * 1e3 + (double)now.tv_nsec / 1e6;
#endif
}

template <typename Work>
static double timed(Work work)
{
    double start = pass_clock_ms();
    work();
    return pass_clock_ms() - start;
}

static double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

static const char* const SUBJECTS[] = {"raw", "walk", "read2", "read8", "read32768"};
static const int SUBJECT_COUNT = 5;

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: bench_reader BLOB [ROUNDS]\n");
        return 2;
    }
    try {
        Bytes blob = read_whole_file(argv[1]);
        int rounds = argc > 2 ? atoi(argv[2]) : DEFAULT_ROUNDS;
        uint64_t total = decode_raw(blob); /* also warms the page cache */
        std::vector<std::vector<double>> times(SUBJECT_COUNT), ratios(SUBJECT_COUNT);
        std::function<void()> passes[SUBJECT_COUNT] = {
            [&] { decode_raw(blob); },
            [&] { walk_entries(blob); },
            [&] { read_in_pieces(blob, total, 2); },
            [&] { read_in_pieces(blob, total, 8); },
            [&] { read_in_pieces(blob, total, CONTENT_PIECE); }};
        for (int round = 0; round < rounds; round++) {
            /* Every subject twice, in an order and then in its reverse:
             * each one's mean position in the round is the raw loop's, so
             * a machine that slows down or speeds up during the round
             * shifts them all alike. */
            double ms[SUBJECT_COUNT] = {0};
            for (int s = 0; s < SUBJECT_COUNT; s++) ms[s] += timed(passes[s]) / 2;
            for (int s = SUBJECT_COUNT - 1; s >= 0; s--) ms[s] += timed(passes[s]) / 2;
            printf("round");
            for (int s = 0; s < SUBJECT_COUNT; s++) {
                printf(" %s=%.2f", SUBJECTS[s], ms[s]);
                times[s].push_back(ms[s]);
                ratios[s].push_back(ms[s] / ms[0]);
            }
            printf(" bytes=%llu\n", (unsigned long long)total);
            fflush(stdout);
        }
        printf("median");
        for (int s = 0; s < SUBJECT_COUNT; s++) {
            printf(" %s=%.2f(x%.3f)", SUBJECTS[s], median(times[s]), median(ratios[s]));
        }
        printf("\n");
    } catch (const std::exception& error) {
        fprintf(stderr, "bench_reader: %s\n", error.what());
        return 1;
    }
    return 0;
}
