#include "tests/support/process.h"

#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <thread>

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

// How long output may still arrive after the program ended. Under Wine a
// helper process that the program caused to start (the desktop process, for
// one) can hold a copy of its output handles for as long as it lives, so
// "read to the end of the pipe" might never end.
static const ULONGLONG OUTPUT_GRACE_MS = 10000;

// Reads a pipe on a thread of its own, so neither stream can fill up and
// block the program. Ends when every writer has closed the pipe, or once
// the program has ended (`ended_at` non-zero) and the grace period passed.
static std::thread drain(HANDLE pipe, std::string* into, const std::atomic<ULONGLONG>* ended_at)
{
    return std::thread([pipe, into, ended_at] {
        char buffer[4096];
        for (;;) {
            DWORD available = 0;
            if (!PeekNamedPipe(pipe, NULL, 0, NULL, &available, NULL)) break;  // all writers gone
            if (available > 0) {
                DWORD got = 0;
                if (!ReadFile(pipe, buffer, available < sizeof(buffer) ? available : sizeof(buffer), &got, NULL)) break;
                into->append(buffer, got);
                continue;
            }
            ULONGLONG ended = ended_at->load();
            if (ended != 0 && GetTickCount64() - ended > OUTPUT_GRACE_MS) break;
            Sleep(2);
        }
        CloseHandle(pipe);
    });
}

ProcessResult run_process(const std::wstring& application, const std::wstring& command_line,
                          const ProcessOptions& options)
{
    ProcessResult result;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), NULL, TRUE};
    HANDLE out_read = NULL, out_write = NULL, err_read = NULL, err_write = NULL;
    CreatePipe(&out_read, &out_write, &inherit, 0);
    CreatePipe(&err_read, &err_write, &inherit, 0);
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);

    HANDLE process = start_process(application, command_line, options, out_write, err_write);
    DWORD start_error = GetLastError();
    CloseHandle(out_write);
    CloseHandle(err_write);
    std::atomic<ULONGLONG> ended_at(0);
    std::thread out_thread = drain(out_read, &result.raw_out, &ended_at);
    std::thread err_thread = drain(err_read, &result.raw_err, &ended_at);
    if (process == NULL) {
        ended_at.store(GetTickCount64() - OUTPUT_GRACE_MS - 1);
        out_thread.join();
        err_thread.join();
        result.exit_code = 0xFFFFFFFF;
        result.err = "start_process failed with " + std::to_string(start_error);
        return result;
    }
    if (WaitForSingleObject(process, options.timeout_ms) != WAIT_OBJECT_0) {
        result.timed_out = true;
        TerminateProcess(process, 0xDEAD);
        WaitForSingleObject(process, INFINITE);
    }
    GetExitCodeProcess(process, &result.exit_code);
    CloseHandle(process);
    ended_at.store(GetTickCount64());
    out_thread.join();
    err_thread.join();
    result.out = text_lines(result.raw_out);
    result.err = text_lines(result.raw_err);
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
