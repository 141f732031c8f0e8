#include "tests/e2e/launcher_run.h"

#include <algorithm>
#include <cstdio>

namespace tolbek_test {

PrivateFolder::PrivateFolder(const std::wstring& prefix) : path_(make_temp_directory(prefix)) {}

PrivateFolder::~PrivateFolder()
{
    if (!path_.empty()) remove_tree(path_);
}

std::wstring launcher_path(const std::wstring& name)
{
    return own_directory() + L"\\launchers\\" + name + L".exe";
}

// How long the output pipes may stay open after the launcher has ended.
// Under Wine, the desktop process (explorer.exe), when a GUI process of
// ours happens to start it, gets a copy of that process's standard error
// and keeps it while any program uses the desktop; every byte our
// processes wrote has been read long before this runs out.
static const DWORD OUTPUT_GRACE_MS = 10000;

// One output stream: a pipe whose read end reads overlapped, so that the
// reading can be stopped while a read is pending.
struct OutputPipe {
    HANDLE read_end = INVALID_HANDLE_VALUE;
    HANDLE write_end = INVALID_HANDLE_VALUE;  // inheritable, for the launcher
    HANDLE stop = nullptr;                    // set: give up reading
    HANDLE thread = nullptr;
    std::string data;
};

static bool open_output_pipe(OutputPipe* pipe)
{
    static LONG counter = 0;
    std::wstring name = L"\\\\.\\pipe\\tolbek_e2e_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                        std::to_wstring(InterlockedIncrement(&counter)) + L"_" + std::to_wstring(GetTickCount64());
    DWORD open_mode = PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE;
    pipe->read_end = CreateNamedPipeW(name.c_str(), open_mode, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
    if (pipe->read_end == INVALID_HANDLE_VALUE) return false;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    pipe->write_end = CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr);
    if (pipe->write_end == INVALID_HANDLE_VALUE) return false;
    pipe->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return pipe->stop != nullptr;
}

// Reads until every writer has closed the pipe, or until `stop` is set.
static DWORD WINAPI drain_pipe(void* parameter)
{
    OutputPipe* pipe = static_cast<OutputPipe*>(parameter);
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    char buffer[4096];
    for (;;) {
        ResetEvent(overlapped.hEvent);
        DWORD got = 0;
        if (!ReadFile(pipe->read_end, buffer, sizeof(buffer), nullptr, &overlapped)) {
            DWORD code = GetLastError();
            if (code != ERROR_IO_PENDING) break;  // ERROR_BROKEN_PIPE: all writers gone
            HANDLE events[2] = {overlapped.hEvent, pipe->stop};
            if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) CancelIo(pipe->read_end);
        }
        if (!GetOverlappedResult(pipe->read_end, &overlapped, &got, TRUE) || got == 0) break;
        pipe->data.append(buffer, got);
    }
    CloseHandle(overlapped.hEvent);
    return 0;
}

static void close_output_pipe(OutputPipe* pipe)
{
    if (pipe->write_end != INVALID_HANDLE_VALUE) CloseHandle(pipe->write_end);
    if (pipe->read_end != INVALID_HANDLE_VALUE) CloseHandle(pipe->read_end);
    if (pipe->stop != nullptr) CloseHandle(pipe->stop);
    if (pipe->thread != nullptr) CloseHandle(pipe->thread);
}

// Waits for both readers to reach the end of their pipe; after the grace
// period, stops them. Returns false when a pipe was still held open.
static bool finish_reading(OutputPipe* out, OutputPipe* err)
{
    HANDLE threads[2] = {out->thread, err->thread};
    bool complete = WaitForMultipleObjects(2, threads, TRUE, OUTPUT_GRACE_MS) == WAIT_OBJECT_0;
    if (!complete) {
        SetEvent(out->stop);
        SetEvent(err->stop);
        WaitForMultipleObjects(2, threads, TRUE, INFINITE);
    }
    return complete;
}

LauncherRun run_launcher_raw(const std::wstring& executable, const std::wstring& command_line,
                             const std::wstring& temp, ProcessOptions options)
{
    LauncherRun run;
    options.env[L"TMP"] = temp;
    options.env[L"TEMP"] = temp;
    OutputPipe out, err;
    if (!open_output_pipe(&out) || !open_output_pipe(&err)) {
        run.result.exit_code = 0xFFFFFFFF;
        run.result.err = "output pipe failed with " + std::to_string(GetLastError());
        close_output_pipe(&out);
        close_output_pipe(&err);
        return run;
    }
    HANDLE process = start_process(executable, command_line, options, out.write_end, err.write_end);
    DWORD start_error = GetLastError();
    CloseHandle(out.write_end);
    CloseHandle(err.write_end);
    out.write_end = err.write_end = INVALID_HANDLE_VALUE;
    out.thread = CreateThread(nullptr, 0, drain_pipe, &out, 0, nullptr);
    err.thread = CreateThread(nullptr, 0, drain_pipe, &err, 0, nullptr);
    if (process == nullptr) {
        finish_reading(&out, &err);
        close_output_pipe(&out);
        close_output_pipe(&err);
        run.result.exit_code = 0xFFFFFFFF;
        run.result.err = "start_process failed with " + std::to_string(start_error);
        return run;
    }
    run.pid = GetProcessId(process);
    if (WaitForSingleObject(process, options.timeout_ms) != WAIT_OBJECT_0) {
        run.result.timed_out = true;
        TerminateProcess(process, 0xDEAD);
        WaitForSingleObject(process, INFINITE);
    }
    GetExitCodeProcess(process, &run.result.exit_code);
    CloseHandle(process);
    run.output_held_open = !finish_reading(&out, &err);
    if (run.output_held_open) {
        fprintf(stderr, "note: another process kept the launcher's output pipes open after it ended\n");
    }
    run.result.raw_out = out.data;
    run.result.raw_err = err.data;
    run.result.out = text_lines(out.data);
    run.result.err = text_lines(err.data);
    close_output_pipe(&out);
    close_output_pipe(&err);
    return run;
}

LauncherRun run_launcher(const std::wstring& executable, const std::vector<std::wstring>& argv,
                         const std::wstring& temp, ProcessOptions options)
{
    return run_launcher_raw(executable, command_line(argv), temp, std::move(options));
}

std::vector<std::string> values_after(const std::string& out, const std::string& prefix)
{
    std::vector<std::string> values;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(start, end - start);
        if (line.rfind(prefix, 0) == 0) values.push_back(line.substr(prefix.size()));
        start = end + 1;
    }
    return values;
}

std::string value_after(const std::string& out, const std::string& prefix)
{
    std::vector<std::string> values = values_after(out, prefix);
    return values.empty() ? "<missing>" : values.front();
}

uint64_t fnv1a64(const std::string& bytes)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char byte : bytes) hash = (hash ^ byte) * 0x100000001b3ull;
    return hash;
}

std::string hash_line(const std::string& relative_path, const std::string& bytes)
{
    char digits[48];
    snprintf(digits, sizeof(digits), " %llu %016llx", (unsigned long long)bytes.size(),
             (unsigned long long)fnv1a64(bytes));
    return relative_path + digits;
}

bool is_digits(const std::string& text, size_t count)
{
    return text.size() == count && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace tolbek_test
