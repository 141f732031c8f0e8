/* ******************************************************************
 * writer.cpp — writes a blob.
 ****************************************************************** */
#include "packer/writer.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

/* For ZSTD_getFrameProgression() alone, which the progress line needs to
 * tell input compressed from input merely buffered. The library exports
 * it; its result structure has been the same since zstd 1.3. */
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "packer/error.h"
#include "payload/layout.h"

/*-*******************************************************
 *  Output file
 *********************************************************/

static void write_all(const BlobTarget& target, const void* data, size_t size)
{
    const unsigned char* bytes = (const unsigned char*)data;
    while (size > 0) {
        ssize_t written = write(target.fd, bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) throw_system_error("cannot write " + quoted(target.shown));
        bytes += written;
        size -= (size_t)written;
    }
}

/* Stores `value` little-endian in 8 bytes. */
static void put_u64(unsigned char* out, uint64_t value)
{
    for (int i = 0; i < 8; i++) out[i] = (unsigned char)(value >> (8 * i));
}

/*-*******************************************************
 *  Frame
 *********************************************************/

/* The compressor's side of the frame, and the entry stream on its way
 * there. Names, size fields and file content are gathered in `stage`
 * (READ_PIECE_SIZE bytes, file content read straight into it) and handed
 * to the compressor only when it is full: the compressor sees pieces of a
 * mebibyte whatever the files' sizes, so a tree of many small files costs
 * no more compressor calls than one large file, as a tar would. The
 * frame's bytes do not depend on how its input was cut into calls. */
struct Frame {
    const BlobTarget* target;
    ZSTD_CCtx* context;
    Progress* progress;
    std::vector<unsigned char> output; /* one compressor output piece */
    uint64_t size;                     /* frame bytes written so far */
    std::vector<unsigned char> stage;  /* entry-stream bytes not yet handed over */
    size_t staged;                     /* bytes used in `stage` */
    uint64_t fed;                      /* entry-stream bytes taken in so far */
};

/* Throws when `result` is a zstd error code. */
static void check_zstd(size_t result, const char* what)
{
    if (ZSTD_isError(result)) throw PackError(std::string("zstd: ") + what + ": " + ZSTD_getErrorName(result));
}

/* Sets every frame parameter the layout and reproducibility need. */
static void frame_configure(ZSTD_CCtx* context, const CompressionSettings& settings)
{
    check_zstd(ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, settings.level), "level");
    check_zstd(ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, PAYLOAD_WINDOW_LOG), "window");
    check_zstd(ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0), "content size flag");
    /* A content checksum: the launcher's decoder verifies it, so a payload
     * damaged on its way to the user (a raw block, a literal section) ends
     * in "couldn't decode" instead of an application built from wrong
     * bytes. It costs four bytes and a hash the decoder runs anyway. */
    check_zstd(ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1), "checksum flag");
    check_zstd(ZSTD_CCtx_setParameter(context, ZSTD_c_dictIDFlag, 0), "dictionary flag");
    /* A library without threads refuses workers; it then compresses in
     * the caller's thread (see the banner of writer.h). */
    if (ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_nbWorkers, settings.threads))) return;
    check_zstd(ZSTD_CCtx_setParameter(context, ZSTD_c_jobSize, (int)settings.job_size), "job size");
}

/* Runs the compressor over `input` (possibly empty) with `directive`;
 * writes all output produced. Returns zstd's result of the last call. */
static size_t frame_run(Frame* frame, ZSTD_inBuffer* input, ZSTD_EndDirective directive)
{
    ZSTD_outBuffer out = {frame->output.data(), frame->output.size(), 0};
    size_t result = ZSTD_compressStream2(frame->context, &out, input, directive);
    check_zstd(result, "compression");
    write_all(*frame->target, out.dst, out.pos);
    frame->size += out.pos;
    ZSTD_frameProgression done = ZSTD_getFrameProgression(frame->context);
    progress_update(frame->progress, done.consumed, done.produced);
    return result;
}

/* Hands the staged bytes to the compressor; the stage is empty after. */
static void stage_flush(Frame* frame)
{
    ZSTD_inBuffer input = {frame->stage.data(), frame->staged, 0};
    while (input.pos < input.size) frame_run(frame, &input, ZSTD_e_continue);
    frame->staged = 0;
}

/* Room left in the stage, flushing it first when it is full. */
static size_t stage_room(Frame* frame)
{
    if (frame->staged == frame->stage.size()) stage_flush(frame);
    return frame->stage.size() - frame->staged;
}

/* Takes `size` bytes written at the stage's free end into the stream. */
static void stage_commit(Frame* frame, size_t size)
{
    frame->staged += size;
    frame->fed += size;
}

/* Copies `size` bytes into the stream. */
static void stage_put(Frame* frame, const unsigned char* data, size_t size)
{
    while (size > 0) {
        size_t piece = std::min(size, stage_room(frame));
        memcpy(frame->stage.data() + frame->staged, data, piece);
        stage_commit(frame, piece);
        data += piece;
        size -= piece;
    }
}

/* Hands over what is staged, then flushes everything and writes the
 * frame's end. */
static void frame_end(Frame* frame)
{
    stage_flush(frame);
    ZSTD_inBuffer input = {NULL, 0, 0};
    while (frame_run(frame, &input, ZSTD_e_end) != 0) {}
}

/*-*******************************************************
 *  Entry stream
 *********************************************************/

static void put_name(Frame* frame, const std::u16string& name)
{
    for (char16_t unit : name) {
        unsigned char bytes[2] = {(unsigned char)(unit & 0xFF), (unsigned char)(unit >> 8)};
        stage_put(frame, bytes, sizeof(bytes));
    }
    static const unsigned char terminator[2] = {0, 0};
    stage_put(frame, terminator, sizeof(terminator));
}

/* Feeds one size field. */
static void put_size(Frame* frame, uint64_t size)
{
    unsigned char field[PAYLOAD_SIZE_FIELD_BYTES];
    put_u64(field, size);
    stage_put(frame, field, sizeof(field));
}

/* Reads up to `size` bytes; returns the count, 0 at the end of the file. */
static size_t read_some(int fd, unsigned char* buffer, size_t size, const Entry& entry)
{
    for (;;) {
        ssize_t got = read(fd, buffer, size);
        if (got >= 0) return (size_t)got;
        if (errno != EINTR) throw_system_error("cannot read " + quoted(entry.shown));
    }
}

/* A file open for reading, closed on every way out. */
struct InputFile {
    int fd;
    ~InputFile() { if (fd >= 0) close(fd); }
};

/* Feeds the entry's file, exactly its collected size, reading it straight
 * into the stage. Each read asks for one byte more than the file should
 * still hold, as far as the stage has room: getting it means the file
 * grew. A read that brings the last of the content and comes back short
 * has met the end of the file, so a small file costs one read; a piece
 * that comes back short before that is simply followed by more reads. */
static void put_content(Frame* frame, const Entry& entry)
{
    InputFile file{open(entry.path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) throw_system_error("cannot open " + quoted(entry.shown));
    uint64_t left = entry.size;
    for (;;) {
        size_t room = stage_room(frame);
        size_t want = left < room ? (size_t)left + 1 : room;
        size_t got = read_some(file.fd, frame->stage.data() + frame->staged, want, entry);
        if (got > left) throw PackError(quoted(entry.shown) + " grew while being packed");
        stage_commit(frame, got);
        left -= got;
        if (left > 0 && got == 0) throw PackError(quoted(entry.shown) + " became shorter while being packed");
        if (left == 0 && got < want) return;
    }
}

/*-*******************************************************
 *  Blob
 *********************************************************/

uint64_t write_blob(const BlobTarget& target, const std::vector<Entry>& entries,
                    const CompressionSettings& settings, Progress* progress)
{
    std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
    if (!context) throw PackError("out of memory");
    frame_configure(context.get(), settings);
    Frame frame{&target, context.get(), progress, std::vector<unsigned char>(ZSTD_CStreamOutSize()), 0,
                std::vector<unsigned char>(READ_PIECE_SIZE), 0, 0};

    write_all(target, PAYLOAD_MAGIC, PAYLOAD_MAGIC_SIZE);
    for (const Entry& entry : entries) {
        put_name(&frame, entry.name);
        put_size(&frame, entry.size);
        put_content(&frame, entry);
        progress_file_fed(progress, frame.fed);
    }
    put_name(&frame, std::u16string()); /* the end marker */
    frame_end(&frame);

    unsigned char tail[PAYLOAD_FILLER_SIZE + PAYLOAD_TRAILER_SIZE] = {0};
    put_u64(tail + PAYLOAD_FILLER_SIZE, PAYLOAD_MAGIC_SIZE + frame.size + PAYLOAD_FILLER_SIZE);
    write_all(target, tail, sizeof(tail));
    return frame.size + PAYLOAD_OVERHEAD;
}

int default_thread_count(void)
{
    /* The processors this process may run on (taskset, a container's
     * cpuset), not every processor the machine has: more workers than
     * that only take turns. */
    int count = 0;
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) count = CPU_COUNT(&allowed);
    if (count <= 0) {
        long online = sysconf(_SC_NPROCESSORS_ONLN);
        count = online > 0 ? (int)online : 1;
    }
    ZSTD_bounds bounds = ZSTD_cParam_getBounds(ZSTD_c_nbWorkers);
    if (!ZSTD_isError(bounds.error) && count > bounds.upperBound) count = bounds.upperBound;
    return count > 0 ? count : 1;
}
