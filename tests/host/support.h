/* ******************************************************************
 * support.h — fixtures shared by the host tests: scratch folders, small
 * files, hand-made blobs and runs of the built tolbek-pack.
 ****************************************************************** */
#ifndef TOLBEK_TESTS_HOST_SUPPORT_H
#define TOLBEK_TESTS_HOST_SUPPORT_H

#include <stdint.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

typedef std::vector<unsigned char> Bytes;

/*-*******************************************************
 *  Files
 *********************************************************/

/* A fresh folder below $TMPDIR (or /tmp), removed with everything in it
 * when the object goes. */
struct ScratchFolder {
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    std::string path;
    /* path + "/" + relative */
    std::string operator/(const std::string& relative) const;
};

/* Writes `content` to `path`, creating the folders above it. */
void write_file(const std::string& path, const std::string& content);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
/* Names in the folder `path`, without "." and "..", sorted. */
std::vector<std::string> folder_names(const std::string& path);

/* `size` bytes of deterministic, moderately compressible data. */
std::string sample_data(size_t size, uint32_t seed);

/*-*******************************************************
 *  Blobs made by hand
 *********************************************************/

/* One entry of an entry stream; the name in UTF-16. */
struct StreamEntry {
    std::u16string name;
    std::string content;
};

/* The entry stream of `entries`, with the end marker when `ended`. */
Bytes entry_stream(const std::vector<StreamEntry>& entries, bool ended = true);

/* One zstd frame of `content` as the packer frames it (streaming, no
 * content size, no checksum), with the given window log. */
Bytes compress_frame(const Bytes& content, int window_log);

/* "VRX" + frame + filler + trailer holding `trailer`. */
Bytes make_blob(const Bytes& frame, uint64_t trailer);
/* The same with the trailer the layout prescribes. */
Bytes make_blob(const Bytes& frame);

uint64_t read_u64(const unsigned char* bytes);

/*-*******************************************************
 *  Running tolbek-pack
 *********************************************************/

struct PackRun {
    int status;      /* the exit status, or -1 when a signal ended it */
    int signal;      /* the signal that ended it, or 0 */
    std::string out;
    std::string err;
};

/* Runs the built tolbek-pack with `arguments`, with the environment
 * changes `environment` (NAME=VALUE) on top of this process's; calls
 * `while_running` (when set) with its process id once it has started. */
PackRun run_pack(const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment = {},
                 const std::function<void(pid_t)>& while_running = nullptr);

/* The lines of `text` (a final newline ends the last line). */
std::vector<std::string> lines_of(const std::string& text);

/* A test name made of `text`: letters and digits kept, runs of anything
 * else turned into one '_'. */
std::string test_name(const std::string& text);

/* Whether `program` is found on PATH. */
bool on_path(const std::string& program);

#endif
