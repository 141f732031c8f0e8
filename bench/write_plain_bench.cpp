/* ******************************************************************
 * write_plain_bench.cpp — the least it can cost to write the tree.
 *
 *   bench_write_plain STREAM TARGET_DIR
 *
 * STREAM is the uncompressed entry stream of a payload (the frame
 * decoded by the zstd command). It is loaded into memory first, untimed;
 * then every entry is written below TARGET_DIR with the calls the
 * launcher makes (CreateDirectoryW for missing folders, CreateFileW with
 * GENERIC_WRITE, FILE_SHARE_WRITE and CREATE_ALWAYS, WriteFile in pieces
 * of 32768 bytes, CloseHandle), and with nothing else. Each piece is
 * first staged in one 32768-byte buffer, as the launcher writes every
 * piece from the one buffer its reader fills: the system copies from a
 * buffer that stays in the cache, not from the cold loaded stream. The
 * staging copies are not timed (the reader's figure holds filling the
 * buffer). Prints "write_ms=MS stage_ms=MS files=N": write_ms without the
 * staging, stage_ms the staging alone.
 ****************************************************************** */
#include <windows.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <set>
#include <string>

#include "bench/mapped_file.h"
#include "bench/stopwatch.h"
#include "common/little_endian.h"

extern "C" {
int _dowildcard = 0;
}

/* The launcher's bytes per WriteFile call. */
static const DWORD WRITE_PIECE = 32768;

struct Cursor {
    const unsigned char* at;
    const unsigned char* end;
};

/* Fails the run with the last error of the call named `what`. */
[[noreturn]] static void fail(const char* what, const std::wstring& path)
{
    DWORD code = GetLastError();
    fprintf(stderr, "bench_write_plain: %s failed for %ls (%lu)\n", what, path.c_str(), code);
    exit(1);
}

/* The next name; empty at the end marker. */
static std::wstring next_name(Cursor* cursor)
{
    std::wstring name;
    for (;;) {
        if (cursor->end - cursor->at < 2) fail("reading a name", L"(stream)");
        wchar_t unit = (wchar_t)read_le16(cursor->at);
        cursor->at += 2;
        if (unit == 0) return name;
        name.push_back(unit);
    }
}

static uint64_t next_size(Cursor* cursor)
{
    if (cursor->end - cursor->at < 8) fail("reading a size", L"(stream)");
    uint64_t size = read_le64(cursor->at);
    cursor->at += 8;
    return size;
}

/* Creates every folder above the file `path` not created before. */
static void make_parents(const std::wstring& path, std::set<std::wstring>* made)
{
    size_t cut = path.find_last_of(L'\\');
    if (cut == std::wstring::npos || made->count(path.substr(0, cut)) != 0) return;
    for (size_t at = path.find(L'\\', 3); at != std::wstring::npos && at <= cut; at = path.find(L'\\', at + 1)) {
        std::wstring folder = path.substr(0, at);
        if (made->count(folder) != 0) continue;
        if (!CreateDirectoryW(folder.c_str(), NULL) && GetLastError() != ERROR_ALREADY_EXISTS) {
            fail("CreateDirectoryW", folder);
        }
        made->insert(folder);
    }
}

/* The one buffer every piece is written from. */
static unsigned char Staging[WRITE_PIECE];

/* Milliseconds spent staging pieces, to be taken off the writer's time. */
static double StageMs;

static void write_file(const std::wstring& path, const unsigned char* content, uint64_t size)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, NULL, CREATE_ALWAYS, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) fail("CreateFileW", path);
    while (size > 0) {
        DWORD piece = size < WRITE_PIECE ? (DWORD)size : WRITE_PIECE;
        StopwatchStart staging = stopwatch_start();
        memcpy(Staging, content, piece);
        StageMs += stopwatch_ms(staging);
        DWORD written = 0;
        if (!WriteFile(file, Staging, piece, &written, NULL) || written != piece) fail("WriteFile", path);
        content += piece;
        size -= piece;
    }
    CloseHandle(file);
}

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: bench_write_plain STREAM TARGET_DIR\n");
        return 2;
    }
    uint64_t size = 0;
    unsigned char* stream = load_file(argv[1], &size);
    if (stream == NULL) fail("loading", argv[1]);
    std::wstring target = argv[2];

    StopwatchStart start = stopwatch_start();
    std::set<std::wstring> made;
    Cursor cursor{stream, stream + size};
    unsigned files = 0;
    for (std::wstring name = next_name(&cursor); !name.empty(); name = next_name(&cursor)) {
        uint64_t content_size = next_size(&cursor);
        if ((uint64_t)(cursor.end - cursor.at) < content_size) fail("reading content", name);
        std::wstring path = target + L"\\" + name;
        make_parents(path, &made);
        write_file(path, cursor.at, content_size);
        cursor.at += content_size;
        files++;
    }
    double ms = stopwatch_ms(start) - StageMs;

    VirtualFree(stream, 0, MEM_RELEASE);
    printf("write_ms=%.2f stage_ms=%.2f files=%u\n", ms, StageMs, files);
    return 0;
}
