#include "tests/support/process.h"

#include <shellapi.h>

#include <algorithm>

#include "tests/support/process_start.h"

namespace tolbek_test {

std::wstring quote_argument(const std::wstring& argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            backslashes++;
            continue;
        }
        if (c == L'"') quoted.append(backslashes * 2 + 1, L'\\');
        else quoted.append(backslashes, L'\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    quoted.append(backslashes * 2, L'\\');
    quoted.push_back(L'"');
    return quoted;
}

std::string text_lines(const std::string& raw)
{
    std::string lines;
    lines.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); i++) {
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        lines.push_back(raw[i]);
    }
    return lines;
}

std::wstring command_line(const std::vector<std::wstring>& arguments)
{
    std::wstring line;
    for (size_t i = 0; i < arguments.size(); i++) {
        if (i > 0) line.push_back(L' ');
        line += quote_argument(arguments[i]);
    }
    return line;
}

std::wstring environment_block(const EnvChanges& changes)
{
    std::map<std::wstring, std::wstring, bool (*)(const std::wstring&, const std::wstring&)> variables(
        [](const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) < 0; });
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1) {
        std::wstring entry = p;
        size_t equals = entry.find(L'=', 1);  // "=C:=C:\dir" entries start with '='
        if (equals == std::wstring::npos) continue;
        variables[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    FreeEnvironmentStringsW(block);
    for (const auto& [name, value] : changes) {
        if (value) variables[name] = *value;
        else variables.erase(name);
    }
    std::wstring result;
    for (const auto& [name, value] : variables) result += name + L"=" + value + L'\0';
    result.push_back(L'\0');
    return result;
}

BOOL create_process(const std::wstring& application, const std::wstring& command_line, DWORD flags,
                    const EnvChanges& env, const wchar_t* current_directory, STARTUPINFOW* startup,
                    PROCESS_INFORMATION* process)
{
    std::wstring block = environment_block(env);
    return start_process_retrying(application.c_str(), command_line, TRUE, flags | CREATE_UNICODE_ENVIRONMENT,
                                  block.data(), current_directory, startup, process);
}

HANDLE start_process(const std::wstring& application, const std::wstring& command_line,
                     const ProcessOptions& options, HANDLE out, HANDLE err)
{
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    if (!options.inherit_console) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = NULL;
        startup.hStdOutput = out;
        startup.hStdError = err;
    }
    PROCESS_INFORMATION process{};
    const wchar_t* directory = options.current_directory.empty() ? NULL : options.current_directory.c_str();
    if (!create_process(application, command_line, 0, options.env, directory, &startup, &process)) return NULL;
    CloseHandle(process.hThread);
    return process.hProcess;
}

/*-*******************************************************
 *  The runner
 *********************************************************/

// How long the output pipes may stay open after the program has ended.
// Under Wine, the desktop process (explorer.exe), when a GUI process of
// ours happens to start it, gets a copy of that process's output handles
// and keeps them while any program uses the desktop; every byte our
// processes wrote has been read long before this runs out.
static const DWORD OUTPUT_GRACE_MS = 10000;

namespace {

// One output stream: a pipe whose read end reads overlapped, so that the
// reading can be stopped while a read is pending.
struct OutputPipe {
    HANDLE read_end = INVALID_HANDLE_VALUE;
    HANDLE write_end = INVALID_HANDLE_VALUE;  // inheritable, for the program
    HANDLE stop = nullptr;                    // set: give up reading
    HANDLE thread = nullptr;
    std::string data;

    OutputPipe() = default;
    OutputPipe(const OutputPipe&) = delete;
    OutputPipe& operator=(const OutputPipe&) = delete;
    ~OutputPipe()
    {
        close_write_end();
        if (read_end != INVALID_HANDLE_VALUE) CloseHandle(read_end);
        if (stop != nullptr) CloseHandle(stop);
        if (thread != nullptr) CloseHandle(thread);
    }
    void close_write_end()
    {
        if (write_end != INVALID_HANDLE_VALUE) CloseHandle(write_end);
        write_end = INVALID_HANDLE_VALUE;
    }
};

// An anonymous pipe cannot read overlapped, so each stream is a named pipe
// with a name of its own.
bool open_output_pipe(OutputPipe* pipe)
{
    static LONG counter = 0;
    std::wstring name = L"\\\\.\\pipe\\tolbek_test_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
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
DWORD WINAPI drain_pipe(void* parameter)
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

// Waits for both readers to reach the end of their pipe; after the grace
// period, stops them. Returns false when a pipe was still held open.
bool finish_reading(OutputPipe* out, OutputPipe* err)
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

// Ids of the processes in the job (at most 256 are looked at).
std::vector<DWORD> job_processes(HANDLE job)
{
    struct {
        JOBOBJECT_BASIC_PROCESS_ID_LIST list;
        ULONG_PTR more[255];
    } ids{};
    ids.list.NumberOfAssignedProcesses = 256;
    if (!QueryInformationJobObject(job, JobObjectBasicProcessIdList, &ids, sizeof(ids), nullptr)) return {};
    std::vector<DWORD> result;
    for (DWORD i = 0; i < ids.list.NumberOfProcessIdsInList; i++) result.push_back((DWORD)ids.list.ProcessIdList[i]);
    return result;
}

// Under Wine the first process that needs a desktop starts the desktop
// process, explorer.exe, which then serves every Wine program of the
// session; it lands in the job of whoever started it and must be left
// alone. Windows never starts it so.
bool is_shared_desktop(HANDLE process)
{
    wchar_t path[MAX_PATH * 4];
    DWORD length = MAX_PATH * 4;
    if (!QueryFullProcessImageNameW(process, 0, path, &length)) return false;
    const wchar_t* name = wcsrchr(path, L'\\');
    return _wcsicmp(name != nullptr ? name + 1 : path, L"explorer.exe") == 0;
}

// Ends every process of the job but the shared desktop; returns how many.
int end_job_processes(HANDLE job)
{
    int ended = 0;
    for (DWORD id : job_processes(job)) {
        HANDLE process = OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, id);
        if (process == nullptr) continue;
        if (!is_shared_desktop(process) && WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
            TerminateProcess(process, 0xDEAD);
            WaitForSingleObject(process, 5000);
            ended++;
        }
        CloseHandle(process);
    }
    return ended;
}

// Starts the program with both streams on the given pipes; with a job,
// suspended and put into the job before its first instruction, so that
// every process it starts is in the job too; with before_first_instruction,
// suspended until that call has returned. Returns the process handle,
// or nullptr with the code in GetLastError.
HANDLE start_with_output(const std::wstring& application, const std::wstring& command_line,
                         const ProcessOptions& options, HANDLE out, HANDLE err, HANDLE job)
{
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    if (!options.inherit_console) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = nullptr;
        startup.hStdOutput = out;
        startup.hStdError = err;
    }
    if (options.show_window) {
        startup.dwFlags |= STARTF_USESHOWWINDOW;
        startup.wShowWindow = *options.show_window;
    }
    std::wstring title = options.title;
    if (!title.empty()) startup.lpTitle = title.data();
    PROCESS_INFORMATION process{};
    const wchar_t* directory = options.current_directory.empty() ? nullptr : options.current_directory.c_str();
    bool suspended = job != nullptr || options.before_first_instruction;
    DWORD flags = (suspended ? CREATE_SUSPENDED : 0) | (options.detached ? DETACHED_PROCESS : 0);
    if (!create_process(application, command_line, flags, options.env, directory, &startup, &process)) return nullptr;
    if (job != nullptr && !AssignProcessToJobObject(job, process.hProcess)) {
        DWORD error = GetLastError();
        TerminateProcess(process.hProcess, 0xDEAD);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        SetLastError(error);
        return nullptr;
    }
    if (options.before_first_instruction) options.before_first_instruction();
    if (suspended) ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    return process.hProcess;
}

}  // namespace

ProcessResult run_process(const std::wstring& application, const std::wstring& command_line,
                          const ProcessOptions& options)
{
    ProcessResult result;
    OutputPipe out, err;
    if (!open_output_pipe(&out) || !open_output_pipe(&err)) {
        result.exit_code = 0xFFFFFFFF;
        result.err = "output pipe failed with " + std::to_string(GetLastError());
        return result;
    }
    HANDLE job = nullptr;
    if (options.in_job) {
        job = CreateJobObjectW(nullptr, nullptr);
        if (job == nullptr) {
            result.exit_code = 0xFFFFFFFF;
            result.err = "CreateJobObjectW failed with " + std::to_string(GetLastError());
            return result;
        }
    }
    HANDLE process = start_with_output(application, command_line, options, out.write_end, err.write_end, job);
    DWORD start_error = GetLastError();
    // Only the program holds the write ends now: its end closes the pipes.
    out.close_write_end();
    err.close_write_end();
    out.thread = CreateThread(nullptr, 0, drain_pipe, &out, 0, nullptr);
    err.thread = CreateThread(nullptr, 0, drain_pipe, &err, 0, nullptr);
    if (process == nullptr) {
        finish_reading(&out, &err);
        if (job != nullptr) CloseHandle(job);
        result.exit_code = 0xFFFFFFFF;
        result.err = "start_process failed with " + std::to_string(start_error);
        return result;
    }
    result.pid = GetProcessId(process);
    if (WaitForSingleObject(process, options.timeout_ms) != WAIT_OBJECT_0) {
        result.timed_out = true;
        TerminateProcess(process, 0xDEAD);
        WaitForSingleObject(process, INFINITE);
    }
    GetExitCodeProcess(process, &result.exit_code);
    CloseHandle(process);
    if (job != nullptr) {
        int ended = end_job_processes(job);
        result.left_running = !result.timed_out && ended > 0;
        CloseHandle(job);
    }
    result.output_held_open = !finish_reading(&out, &err);
    result.raw_out = out.data;
    result.raw_err = err.data;
    result.out = text_lines(out.data);
    result.err = text_lines(err.data);
    return result;
}

std::wstring own_directory()
{
    wchar_t path[MAX_PATH * 4];
    DWORD length = GetModuleFileNameW(NULL, path, MAX_PATH * 4);
    std::wstring result(path, length);
    return result.substr(0, result.find_last_of(L'\\'));
}

std::string system_text(DWORD code)
{
    char* text = nullptr;
    DWORD length = FormatMessageA(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
        code, 1033, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string result(text != nullptr ? text : "", length);
    if (text != nullptr) LocalFree(text);
    while (!result.empty() && (result.back() == '\r' || result.back() == '\n')) result.pop_back();
    return result;
}

std::wstring temp_directory()
{
    wchar_t path[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, path);
    std::wstring result(path, length);
    while (!result.empty() && result.back() == L'\\') result.pop_back();
    return result;
}

std::wstring make_temp_directory(const std::wstring& prefix)
{
    static unsigned counter = 0;
    for (;;) {
        std::wstring path = temp_directory() + L"\\" + prefix + L"_" + std::to_wstring(GetCurrentProcessId()) +
                            L"_" + std::to_wstring(GetTickCount64()) + L"_" + std::to_wstring(counter++);
        if (CreateDirectoryW(path.c_str(), NULL)) return path;
        if (GetLastError() != ERROR_ALREADY_EXISTS) return L"";
    }
}

bool remove_tree(const std::wstring& path)
{
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring full = path + L"\\" + name;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) remove_tree(full);
            else {
                SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(full.c_str());
            }
        } while (FindNextFileW(find, &entry));
        FindClose(find);
    }
    RemoveDirectoryW(path.c_str());
    return !path_exists(path);
}

std::vector<std::wstring> folder_entries(const std::wstring& folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
}

bool path_exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool is_directory(const std::wstring& path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string read_file(const std::wstring& path)
{
    std::string content;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) return content;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &got, NULL) && got > 0) content.append(buffer, got);
    CloseHandle(file);
    return content;
}

void write_file(const std::wstring& path, const std::string& content)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, content.data(), (DWORD)content.size(), &written, NULL);
    CloseHandle(file);
}

std::string narrow(const std::wstring& text)
{
    if (text.empty()) return {};
    int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), NULL, 0, NULL, NULL);
    std::string result(length, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), result.data(), length, NULL, NULL);
    return result;
}

std::wstring widen(const std::string& text)
{
    if (text.empty()) return {};
    int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), NULL, 0);
    std::wstring result(length, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), result.data(), length);
    return result;
}

}  // namespace tolbek_test
