/* ******************************************************************
 * support.cpp — fixtures shared by the host tests.
 ****************************************************************** */
#include "support.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <zstd.h>

#include "common/payload_layout.h"

extern char** environ;

/*-*******************************************************
 *  Files
 *********************************************************/

ScratchFolder::ScratchFolder()
{
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base != NULL && base[0] != '\0' ? base : "/tmp") + "/tolbek-test-XXXXXX";
    if (mkdtemp(&pattern[0]) == NULL) throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

ScratchFolder::~ScratchFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::string ScratchFolder::operator/(const std::string& relative) const
{
    return path + "/" + relative;
}

void write_file(const std::string& path, const std::string& content)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(content.data(), (std::streamsize)content.size());
    if (!file) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

bool file_exists(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> folder_names(const std::string& path)
{
    std::vector<std::string> names;
    for (const auto& member : std::filesystem::directory_iterator(path)) {
        names.push_back(member.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string sample_data(size_t size, uint32_t seed)
{
    /* Words from a small vocabulary: compressible, but not trivially. */
    static const char* const words[] = {"alpha ", "beta ", "gamma ", "delta\n", "eps ", "zeta ", "eta ", "theta "};
    std::string data;
    data.reserve(size + 8);
    uint32_t state = seed * 2654435761u + 1;
    while (data.size() < size) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        data += words[state & 7];
        if ((state & 0xF00) == 0) data += (char)(state >> 24);
    }
    data.resize(size);
    return data;
}

/*-*******************************************************
 *  Blobs made by hand
 *********************************************************/

/* Appends `value` little-endian in 8 bytes. */
static void append_u64(Bytes& out, uint64_t value)
{
    for (int i = 0; i < 8; i++) out.push_back((unsigned char)(value >> (8 * i)));
}

/* Appends the name in UTF-16LE and its terminator. */
static void append_name(Bytes& out, const std::u16string& name)
{
    for (char16_t unit : name) {
        out.push_back((unsigned char)(unit & 0xFF));
        out.push_back((unsigned char)(unit >> 8));
    }
    out.push_back(0);
    out.push_back(0);
}

Bytes entry_stream(const std::vector<StreamEntry>& entries, bool ended)
{
    Bytes stream;
    for (const StreamEntry& entry : entries) {
        append_name(stream, entry.name);
        append_u64(stream, entry.content.size());
        stream.insert(stream.end(), entry.content.begin(), entry.content.end());
    }
    if (ended) append_name(stream, u"");
    return stream;
}

Bytes compress_frame(const Bytes& content, int window_log)
{
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 3);
    ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, window_log);
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 0);
    Bytes frame(ZSTD_compressBound(content.size()) + 64);
    ZSTD_outBuffer out = {frame.data(), frame.size(), 0};
    ZSTD_inBuffer in = {content.data(), content.size(), 0};
    /* Continue first, so the compressor never learns the size. */
    while (in.pos < in.size) ZSTD_compressStream2(context, &out, &in, ZSTD_e_continue);
    size_t left;
    do {
        left = ZSTD_compressStream2(context, &out, &in, ZSTD_e_end);
        if (ZSTD_isError(left)) throw std::runtime_error(ZSTD_getErrorName(left));
    } while (left != 0);
    ZSTD_freeCCtx(context);
    frame.resize(out.pos);
    return frame;
}

Bytes make_blob(const Bytes& frame, uint64_t trailer)
{
    Bytes blob(frame.size() + PAYLOAD_OVERHEAD, 0);
    memcpy(blob.data(), PAYLOAD_MAGIC, PAYLOAD_MAGIC_SIZE);
    memcpy(blob.data() + PAYLOAD_MAGIC_SIZE, frame.data(), frame.size());
    for (int i = 0; i < 8; i++) blob[blob.size() - 8 + i] = (unsigned char)(trailer >> (8 * i));
    return blob;
}

Bytes make_blob(const Bytes& frame)
{
    return make_blob(frame, PAYLOAD_MAGIC_SIZE + frame.size() + PAYLOAD_FILLER_SIZE);
}

uint64_t read_u64(const unsigned char* bytes)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; i--) value = (value << 8) | bytes[i];
    return value;
}

/*-*******************************************************
 *  Running tolbek-pack
 *********************************************************/

PackRun run_pack(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                 const std::function<void(pid_t)>& while_running)
{
    ScratchFolder capture;
    std::string out_path = capture / "out", err_path = capture / "err";
    std::vector<std::string> words = {TOLBEK_PACK_PATH};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(NULL);

    std::vector<std::string> variables = environment;
    for (char** variable = environ; *variable != NULL; variable++) variables.push_back(*variable);
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(&variable[0]);
    envp.push_back(NULL);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid;
    int failure = posix_spawn(&pid, argv[0], &actions, NULL, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failure != 0) throw std::runtime_error("cannot start tolbek-pack");
    if (while_running) while_running(pid);
    int status;
    waitpid(pid, &status, 0);
    return PackRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, WIFSIGNALED(status) ? WTERMSIG(status) : 0,
                   read_file(out_path), read_file(err_path)};
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

bool on_path(const std::string& program)
{
    const char* path = getenv("PATH");
    std::istringstream folders(path != NULL ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (access((folder + "/" + program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

std::string test_name(const std::string& text)
{
    std::string name;
    for (char c : text) {
        bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (kept) name += c;
        else if (!name.empty() && name.back() != '_') name += '_';
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name;
}
