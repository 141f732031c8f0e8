/* ******************************************************************
 * extract_bench.cpp — the parent's extraction, alone.
 *
 *   bench_extract BLOB TARGET_DIR
 *
 * Does what a launcher parent does between its start and the child's
 * launch, with the launcher core itself: the blob file is mapped (a
 * launcher's payload is mapped with its image), TargetDirectory is
 * TARGET_DIR (absolute, must not exist yet), then payload_open,
 * extract_payload and payload_close. Prints one line:
 *   extract_ms=MS private_before=B private_peak=B private_end=B
 * private_* are the process's committed private bytes (PagefileUsage)
 * before payload_open, their peak (PeakPagefileUsage) and the current
 * value, both read after the entry walk and before payload_close, where
 * the decoder still holds all it ever allocated.
 *
 * Wine fills both PagefileUsage and PeakPagefileUsage with the resident
 * anonymous memory at the time of the call (pages touched, not pages
 * committed); Windows counts committed pages and keeps a true peak. Read
 * at the end of the walk, before anything is released, the two agree.
 ****************************************************************** */
#include <windows.h>
#include <psapi.h>
#include <stdio.h>
#include <wchar.h>

#include "bench/mapped_file.h"
#include "bench/stopwatch.h"
#include "launcher/state.h"
#include "paths/path_buffer.h"
#include "payload/extract.h"
#include "payload/stream.h"

extern "C" {
int _dowildcard = 0;
}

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

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: bench_extract BLOB TARGET_DIR\n");
        return 2;
    }
    MappedFile blob;
    if (!map_file(argv[1], &blob)) {
        DWORD code = GetLastError();
        fprintf(stderr, "bench_extract: cannot map %ls (%lu)\n", argv[1], code);
        return 1;
    }
    Role = ROLE_PARENT;
    path_copy(TargetDirectory, PATH_BUFFER_CAPACITY, argv[2]);
    PrivateBytes before = private_bytes();

    StopwatchStart start = stopwatch_start();
    payload_set_blob(blob.data, blob.size);
    payload_open();
    extraction_started.store(true);
    extract_payload();
    double ms = stopwatch_ms(start);
    PrivateBytes end = private_bytes();
    start = stopwatch_start();
    payload_close();
    ms += stopwatch_ms(start);

    unmap_file(&blob);
    printf("extract_ms=%.2f private_before=%llu private_peak=%llu private_end=%llu\n", ms, before.current,
           end.peak, end.current);
    return 0;
}
