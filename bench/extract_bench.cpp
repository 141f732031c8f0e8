/* ******************************************************************
 * extract_bench.cpp — the parent's extraction, alone.
 *
 *   bench_extract BLOB TARGET_DIR [--drop-writes] [--sample-memory]
 *
 * Does what a launcher parent does between its start and the child's
 * launch, with the launcher core itself: the blob file is mapped (a
 * launcher's payload is mapped with its image), TargetDirectory is
 * TARGET_DIR (absolute, must not exist yet), then payload_open,
 * extract_payload and payload_close. Prints one line:
 *   extract_ms=MS shell32_ms=MS private_before=B private_peak=B
 *   private_end=B private_max=B
 * shell32_ms is the first directory check's seeding of the directory
 * cache, timed on its own before the extraction: it expands {HOME}, the
 * first call into the delay-loaded SHELL32, which loads it and what it
 * pulls in. extract_ms is the rest: payload_open, the walk, payload_close.
 *
 * --drop-writes: the same walk over the same reader, with the calls that
 * write to disk (CreateDirectoryW, CreateFileW, NtCreateFile, WriteFile and
 * the CloseHandle of such a file) answered in this program's import slots
 * without reaching the system: what decoding and walking cost, the
 * writes left out.
 *
 * private_* are the process's committed private bytes (PagefileUsage)
 * before payload_open, their peak (PeakPagefileUsage) and the current
 * value, both read after the entry walk and before payload_close.
 * private_max is the largest PagefileUsage seen: with --sample-memory a
 * thread reads it every millisecond from payload_open to payload_close,
 * so memory that is allocated and freed during the walk shows too (Wine
 * fills both fields with the resident anonymous memory at the time of the
 * call, and its peak is no true peak); without, it is the larger of the
 * two end readings. The sampling thread competes for the processors, so
 * timing runs go without it.
 ****************************************************************** */
#include <windows.h>
#include <psapi.h>
#include <stdio.h>
#include <wchar.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "bench/mapped_file.h"
#include "bench/stopwatch.h"
#include "launcher/state.h"
#include "launcher/target_folder.h"
#include "paths/path_buffer.h"
#include "payload/extract.h"
#include "payload/stream.h"
#include "tests/fixtures/import_slot.h"

extern "C" {
int _dowildcard = 0;
}

/*-*******************************************************
 *  Memory
 *********************************************************/

struct PrivateBytes {
    unsigned long long current, peak;
};

static PrivateBytes private_bytes(void)
{
    PROCESS_MEMORY_COUNTERS counters;
    counters.cb = sizeof(counters);
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) {
        DWORD code = GetLastError();
        fprintf(stderr, "bench_extract: GetProcessMemoryInfo failed (%lu)\n", code);
        return PrivateBytes{0, 0};
    }
    return PrivateBytes{counters.PagefileUsage, counters.PeakPagefileUsage};
}

/* Reads the private bytes every millisecond until stopped; keeps the
 * largest reading. */
class MemorySampler {
public:
    void start()
    {
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                unsigned long long now = private_bytes().current;
                if (now > max_.load()) max_.store(now);
                Sleep(1);
            }
        });
    }
    unsigned long long stop()
    {
        if (thread_.joinable()) {
            stop_.store(true);
            thread_.join();
        }
        return max_.load();
    }

private:
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<unsigned long long> max_{0};
};

/*-*******************************************************
 *  Writes dropped
 *********************************************************/

extern "C" void* __imp_CreateDirectoryW;
extern "C" void* __imp_CreateFileW;
extern "C" void* __imp_WriteFile;
extern "C" void* __imp_CloseHandle;

typedef BOOL(WINAPI* CloseHandleFunction)(HANDLE);
static CloseHandleFunction RealCloseHandle;

/* What the dropped CreateFileW hands out: never a real handle's value. */
static HANDLE const DROPPED_FILE = (HANDLE)(ULONG_PTR)0x7FFF0000;

static BOOL WINAPI dropped_create_directory(LPCWSTR, LPSECURITY_ATTRIBUTES)
{
    return TRUE;
}

static HANDLE WINAPI dropped_create_file(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE)
{
    SetLastError(0);
    return DROPPED_FILE;
}

static BOOL WINAPI dropped_write_file(HANDLE, LPCVOID, DWORD count, LPDWORD written, LPOVERLAPPED)
{
    if (written != NULL) *written = count;
    return TRUE;
}

static BOOL WINAPI dropped_close_handle(HANDLE handle)
{
    if (handle == DROPPED_FILE) return TRUE;
    return RealCloseHandle(handle);
}

/* Files are created relative to the extraction folder through
 * NtCreateFile, which the core looks up by name: every creation is
 * answered here, the folder's own included. */
static LONG NTAPI dropped_nt_create_file(PHANDLE handle, ACCESS_MASK, void*, void*, PLARGE_INTEGER, ULONG, ULONG, ULONG,
                                         ULONG, PVOID, ULONG)
{
    *handle = DROPPED_FILE;
    return 0;
}

static bool drop_writes(void)
{
    static void* real_nt_create_file;
    if (!hook_looked_up_function("NtCreateFile", (void*)dropped_nt_create_file, &real_nt_create_file)) return false;
    void* close = replace_import_slot(&__imp_CloseHandle, (void*)dropped_close_handle);
    if (close == NULL) return false;
    RealCloseHandle = (CloseHandleFunction)close;
    return replace_import_slot(&__imp_CreateDirectoryW, (void*)dropped_create_directory) != NULL &&
           replace_import_slot(&__imp_CreateFileW, (void*)dropped_create_file) != NULL &&
           replace_import_slot(&__imp_WriteFile, (void*)dropped_write_file) != NULL;
}

/*-*******************************************************
 *  Main
 *********************************************************/

int wmain(int argc, wchar_t** argv)
{
    bool dropped = false, sampled = false;
    for (int i = 3; i < argc; i++) {
        if (wcscmp(argv[i], L"--drop-writes") == 0) dropped = true;
        else if (wcscmp(argv[i], L"--sample-memory") == 0) sampled = true;
        else argc = 0;
    }
    if (argc < 3) {
        fprintf(stderr, "usage: bench_extract BLOB TARGET_DIR [--drop-writes] [--sample-memory]\n");
        return 2;
    }
    MappedFile blob;
    if (!map_file(argv[1], &blob)) {
        DWORD code = GetLastError();
        fprintf(stderr, "bench_extract: cannot map %ls (%lu)\n", argv[1], code);
        return 1;
    }
    if (dropped && !drop_writes()) {
        DWORD code = GetLastError();
        fprintf(stderr, "bench_extract: cannot replace the import slots (%lu)\n", code);
        return 1;
    }
    Role = ROLE_PARENT;
    path_copy(TargetDirectory, PATH_BUFFER_CAPACITY, argv[2]);

    /* "C:" is never created: the call only seeds the cache. */
    StopwatchStart start = stopwatch_start();
    ensure_directory(L"C:", NULL);
    double shell32_ms = stopwatch_ms(start);

    PrivateBytes before = private_bytes();
    MemorySampler sampler;
    if (sampled) sampler.start();
    start = stopwatch_start();
    payload_set_blob(blob.data, blob.size);
    payload_open();
    extraction_started.store(true);
    folder_extract(&TargetFolder);
    double ms = stopwatch_ms(start);
    PrivateBytes end = private_bytes();
    start = stopwatch_start();
    payload_close();
    ms += stopwatch_ms(start);
    unsigned long long max = std::max({sampler.stop(), end.current, end.peak});

    unmap_file(&blob);
    printf("extract_ms=%.2f shell32_ms=%.2f private_before=%llu private_peak=%llu private_end=%llu"
           " private_max=%llu\n",
           ms, shell32_ms, before.current, end.peak, end.current, max);
    return 0;
}
