#include "tests/splash/running_launcher.h"

#include <tlhelp32.h>

#include <algorithm>
#include <vector>

#include "tests/splash/screen.h"

namespace tolbek_test {

std::wstring launcher_path(const std::wstring& name)
{
    return own_directory() + L"\\launchers\\" + name + L".exe";
}

// Ends every process that `parent` started: the launcher's child holds the
// output pipe, and the reader would wait for it forever. `parent` must still
// be held open, so that its id cannot name another process meanwhile.
static void terminate_children(DWORD parent)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID != parent) continue;
        HANDLE child = OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID);
        if (child == NULL) continue;
        TerminateProcess(child, 0xDEAD);
        CloseHandle(child);
    }
    CloseHandle(snapshot);
}

RunningLauncher::RunningLauncher(const std::wstring& name, const std::wstring& actions, const EnvChanges& env,
                                 const std::function<void(DWORD pid, const std::wstring& temp)>& before_start)
    : temp_(make_temp_directory(L"splash"))
{
    EnvChanges changes = env;
    // The caller's own switch must not decide whether a picture shows.
    changes.emplace(L"TOLBEK_SPLASH_SCREEN", std::nullopt);
    changes[L"PROBE_APP_ACTIONS"] = actions;
    changes[L"TMP"] = temp_;
    changes[L"TEMP"] = temp_;

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), NULL, TRUE};
    HANDLE read_end = NULL, write_end = NULL;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return;
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    std::wstring path = launcher_path(name);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    PROCESS_INFORMATION process{};
    BOOL created = create_process(path, quote_argument(path), before_start ? CREATE_SUSPENDED : 0, changes, NULL,
                                  &startup, &process);
    CloseHandle(write_end);
    if (!created) {
        CloseHandle(read_end);
        return;
    }
    process_ = process.hProcess;
    pid_ = process.dwProcessId;
    if (before_start) {
        before_start(pid_, temp_);
        ResumeThread(process.hThread);
    }
    CloseHandle(process.hThread);
    reader_ = std::thread([this, read_end] {
        read_until_exit(read_end);
        CloseHandle(read_end);
    });
}

// Reads the pipe until the launcher has ended and nothing is left in it.
// Not until every writer has closed it: under Wine the first window of a
// session makes the system start its desktop process (explorer.exe), which
// inherits the launcher's standard handles and keeps them while it runs.
// The child has ended before the parent, so its output is in the pipe by
// then.
void RunningLauncher::read_until_exit(HANDLE pipe)
{
    char buffer[4096];
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, NULL, 0, NULL, &available, NULL)) return;  // every writer closed it
        if (available == 0) {
            if (WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) {
                if (PeekNamedPipe(pipe, NULL, 0, NULL, &available, NULL) && available > 0) continue;
                return;
            }
            Sleep(10);
            continue;
        }
        DWORD got = 0;
        if (!ReadFile(pipe, buffer, available < sizeof(buffer) ? available : sizeof(buffer), &got, NULL)) return;
        std::lock_guard<std::mutex> hold(output_lock_);
        raw_output_.append(buffer, got);
    }
}

RunningLauncher::~RunningLauncher()
{
    if (process_ != NULL) {
        if (!wait_exit(60000)) {
            terminate_children(pid_);
            TerminateProcess(process_, 0xDEAD);
            WaitForSingleObject(process_, INFINITE);
        }
        // The reader has watched the process handle until it ended.
        if (reader_.joinable()) reader_.join();
        CloseHandle(process_);
    }
    if (!temp_.empty()) remove_tree(temp_);
}

std::wstring RunningLauncher::feedback_path() const
{
    return temp_ + L"\\onefile_" + std::to_wstring(pid_) + L"_splash_feedback.tmp";
}

bool RunningLauncher::running() const
{
    return process_ != NULL && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

std::optional<DWORD> RunningLauncher::wait_exit(DWORD timeout_ms)
{
    if (process_ == NULL || WaitForSingleObject(process_, timeout_ms) != WAIT_OBJECT_0) return std::nullopt;
    // All the output is there once the reader has finished.
    if (reader_.joinable()) reader_.join();
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return code;
}

std::string RunningLauncher::output() const
{
    std::lock_guard<std::mutex> hold(output_lock_);
    return text_lines(raw_output_);
}

bool RunningLauncher::wait_for_output(const std::string& text, DWORD timeout_ms) const
{
    return eventually([&] { return output().find(text) != std::string::npos; }, timeout_ms);
}

std::wstring RunningLauncher::temp_listing() const
{
    std::wstring listing;
    for (const std::wstring& name : folder_entries(temp_)) listing += name + L"\n";
    return listing;
}

}  // namespace tolbek_test
