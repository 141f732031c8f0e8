/* ******************************************************************
 * timer_bench.cpp — how long a program takes from launch to exit.
 *
 *   bench_timer RUNS EXPECTED_EXIT_CODE PROGRAM [ARGUMENT...]
 *
 * Starts PROGRAM once untimed (to warm the file cache and the system's
 * own caches), then RUNS times timed, one after the other, and prints
 * "run_ms=MS" per run and "median_ms=MS" at the end. A run is timed from
 * just before CreateProcessW to the moment the process handle is
 * signalled: the whole start-up, the program's work and its exit, as a
 * user waiting on it sees them. Standard input and both outputs are the
 * null device, the environment is this program's own. Exits with 1 when
 * a run ends with another exit code than the one expected.
 ****************************************************************** */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/stopwatch.h"
#include "tests/support/process.h"

extern "C" {
int _dowildcard = 0;
}

/* Runs the command once; returns its exit code and stores the time. */
static DWORD run_once(const std::wstring& program, const std::wstring& line, HANDLE null_device, double* ms)
{
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_device;
    startup.hStdOutput = null_device;
    startup.hStdError = null_device;
    PROCESS_INFORMATION process = {};
    std::wstring writable = line;

    StopwatchStart start = stopwatch_start();
    if (!CreateProcessW(program.c_str(), &writable[0], NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
        DWORD code = GetLastError();
        fprintf(stderr, "bench_timer: cannot start %ls (%lu)\n", program.c_str(), code);
        exit(1);
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    *ms = stopwatch_ms(start);

    DWORD exit_code = 0;
    GetExitCodeProcess(process.hProcess, &exit_code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return exit_code;
}

int wmain(int argc, wchar_t** argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: bench_timer RUNS EXPECTED_EXIT_CODE PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    int runs = _wtoi(argv[1]);
    DWORD expected = (DWORD)wcstoul(argv[2], NULL, 10);
    std::wstring program = argv[3];
    std::wstring line = tolbek_test::quote_argument(program);
    for (int i = 4; i < argc; i++) line += L" " + tolbek_test::quote_argument(argv[i]);

    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), NULL, TRUE};
    HANDLE null_device = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inherit, OPEN_EXISTING, 0, NULL);
    if (null_device == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        fprintf(stderr, "bench_timer: cannot open NUL (%lu)\n", code);
        return 1;
    }

    std::vector<double> times;
    for (int i = -1; i < runs; i++) {
        double ms = 0;
        DWORD exit_code = run_once(program, line, null_device, &ms);
        if (exit_code != expected) {
            fprintf(stderr, "bench_timer: %ls exited with %lu, not %lu\n", program.c_str(), exit_code, expected);
            return 1;
        }
        if (i < 0) continue; /* the warm-up */
        times.push_back(ms);
        printf("run_ms=%.2f\n", ms);
    }
    std::sort(times.begin(), times.end());
    size_t n = times.size();
    double median = n == 0 ? 0 : n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    printf("median_ms=%.2f\n", median);
    CloseHandle(null_device);
    return 0;
}
