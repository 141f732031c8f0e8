/* ******************************************************************
 * launch_bench.cpp — one whole launch, from start to exit, in phases.
 *
 *   bench_launch LAUNCHER TEMP_DIR
 *
 * Starts the packed LAUNCHER (whose application is bench/clock_app.cpp)
 * with TMP and TEMP set to TEMP_DIR and its output on a pipe, waits for
 * its end, and prints, in milliseconds on the system's precise clock:
 *   whole_ms        CreateProcessW until the launcher has ended
 *   extraction_ms   until the child was created: the parent's start,
 *                   extraction, and the child's launch
 *   child_start_ms  from the child's creation to run_code
 *   application_ms  run_code itself (it returns at once)
 *   removal_ms      from run_code's return to the launcher's end: the
 *                   child's exit, the removal of the folder, the parent's
 *                   exit
 * Fails when the launcher's exit status is not 0 or it left anything in
 * TEMP_DIR.
 ****************************************************************** */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

extern "C" {
int _dowildcard = 0;
}

static unsigned long long now(void)
{
    FILETIME time;
    GetSystemTimePreciseAsFileTime(&time);
    return ((unsigned long long)time.dwHighDateTime << 32) | time.dwLowDateTime;
}

[[noreturn]] static void fail(const char* what)
{
    DWORD code = GetLastError();
    fprintf(stderr, "bench_launch: %s (%lu)\n", what, code);
    exit(1);
}

static unsigned long long value_of(const std::string& output, const char* name)
{
    size_t at = output.find(name);
    if (at == std::string::npos) {
        fprintf(stderr, "bench_launch: no %s in the application's output\n", name);
        exit(1);
    }
    return strtoull(output.c_str() + at + strlen(name), NULL, 10);
}

static double ms(unsigned long long from, unsigned long long to)
{
    return (double)(long long)(to - from) / 10000.0;
}

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: bench_launch LAUNCHER TEMP_DIR\n");
        return 2;
    }
    SetEnvironmentVariableW(L"TMP", argv[2]);
    SetEnvironmentVariableW(L"TEMP", argv[2]);

    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), NULL, TRUE};
    HANDLE read_end, write_end;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) fail("CreatePipe failed");
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup;
    memset(&startup, 0, sizeof(startup));
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::wstring command = std::wstring(L"\"") + argv[1] + L"\"";
    PROCESS_INFORMATION process;

    unsigned long long start = now();
    if (!CreateProcessW(argv[1], &command[0], NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
        fail("CreateProcessW failed");
    }
    CloseHandle(write_end);
    std::string output;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(read_end, buffer, sizeof(buffer), &got, NULL) && got > 0) output.append(buffer, got);
    WaitForSingleObject(process.hProcess, INFINITE);
    unsigned long long end = now();

    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    if (status != 0) {
        fprintf(stderr, "bench_launch: the launcher ended with %lu\n", status);
        return 1;
    }
    WIN32_FIND_DATAW entry;
    HANDLE left = FindFirstFileW((std::wstring(argv[2]) + L"\\Morvane9K_*").c_str(), &entry);
    if (left != INVALID_HANDLE_VALUE) {
        fprintf(stderr, "bench_launch: %ls was left behind\n", entry.cFileName);
        return 1;
    }
    unsigned long long created = value_of(output, "child_created=");
    unsigned long long enter = value_of(output, "app_enter=");
    unsigned long long leave = value_of(output, "app_leave=");
    printf("whole_ms=%.1f extraction_ms=%.1f child_start_ms=%.1f application_ms=%.1f removal_ms=%.1f\n",
           ms(start, end), ms(start, created), ms(created, enter), ms(enter, leave), ms(leave, end));
    return 0;
}
