#include "tests/e2e/launcher_run.h"

#include <algorithm>
#include <cstdio>

#include "common/fnv1a.h"
#include "tests/support/probe.h"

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

LauncherRun run_launcher_raw(const std::wstring& executable, const std::wstring& command_line,
                             const std::wstring& temp, ProcessOptions options)
{
    // Written after the caller's entries, so a TMP or TEMP already in options.env is replaced;
    // options is a copy, and the caller's object stays as it was.
    options.env[L"TMP"] = temp;
    options.env[L"TEMP"] = temp;
    LauncherRun run;
    run.result = run_process(executable, command_line, options);
    run.pid = run.result.pid;
    run.output_held_open = run.result.output_held_open;
    if (run.output_held_open) {
        fprintf(stderr, "note: another process kept the launcher's output pipes open after it ended\n");
    }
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
        // A last line without a newline still counts: with prefix "a=", the text "a=1\na=2" gives
        // "1" and "2".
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
    // "<missing>" tells a line that was not printed from one printed with an empty value, which
    // gives "".
    return values.empty() ? "<missing>" : values.front();
}

uint64_t fnv1a64(const std::string& bytes)
{
    return ::fnv1a64(FNV1A64_START, bytes.data(), bytes.size());
}

std::string hash_line(const std::string& relative_path, const std::string& bytes)
{
    // The longest text is a blank, 20 digits, a blank, 16 hex digits and the final zero: 39 bytes.
    char digits[48];
    snprintf(digits, sizeof(digits), " %llu %016llx", (unsigned long long)bytes.size(),
             (unsigned long long)fnv1a64(bytes));
    return relative_path + digits;
}

bool is_digits(const std::string& text, size_t count)
{
    return text.size() == count && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Goes down depth first, with `relative` carrying the path from the root. A folder adds no line
// itself, so an empty one leaves no trace here, unlike in folder_contents.
static void hash_tree(const std::wstring& root, const std::wstring& relative, std::vector<std::string>* lines)
{
    std::wstring folder = relative.empty() ? root : root + L"\\" + relative;
    for (const std::wstring& name : folder_entries(folder)) {
        std::wstring path = relative.empty() ? name : relative + L"\\" + name;
        if (is_directory(root + L"\\" + path)) hash_tree(root, path, lines);
        else lines->push_back(hash_line(narrow(path), read_file(root + L"\\" + path)));
    }
}

DWORD ended_process_id()
{
    HANDLE process = start_process(probe_path(), command_line({probe_path(), L"sleep", L"0", L"0"}), {}, nullptr,
                                   nullptr);
    if (process == nullptr) return 0;
    // The id has to be read while the handle is still open.
    DWORD id = GetProcessId(process);
    WaitForSingleObject(process, 60000);
    CloseHandle(process);
    return id;
}

std::vector<std::string> hash_lines_below(const std::wstring& root)
{
    std::vector<std::string> lines;
    hash_tree(root, L"", &lines);
    return lines;
}

std::string probe_dll_line(const std::string& name)
{
    return hash_line(name, read_file(own_directory() + L"\\probe_app.dll"));
}

std::vector<std::string> tree_launcher_hash_lines()
{
    std::vector<std::string> lines = hash_lines_below(own_directory() + L"\\e2e_reference_tree");
    lines.push_back(probe_dll_line("probe_app.dll"));
    return lines;
}

std::map<std::wstring, std::string> folder_contents(const std::wstring& folder)
{
    std::map<std::wstring, std::string> contents;
    std::vector<std::wstring> pending{L""};
    while (!pending.empty()) {
        std::wstring relative = pending.back();
        pending.pop_back();
        std::wstring path = relative.empty() ? folder : folder + L"\\" + relative;
        for (const std::wstring& name : folder_entries(path)) {
            std::wstring child = relative.empty() ? name : relative + L"\\" + name;
            if (is_directory(folder + L"\\" + child)) {
                // The final backslash keeps an empty folder visible and distinct from an empty
                // file of the same name.
                contents[child + L"\\"] = "";
                pending.push_back(child);
            } else {
                contents[child] = read_file(folder + L"\\" + child);
            }
        }
    }
    return contents;
}

bool start_suspended_into_file(const std::wstring& launcher, const EnvChanges& env, const std::wstring& output,
                               PROCESS_INFORMATION* process)
{
    // The handle must be inheritable, or the child could not write through it.
    SECURITY_ATTRIBUTES inherited{sizeof(inherited), NULL, TRUE};
    HANDLE out = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                             CREATE_ALWAYS, 0, NULL);
    if (out == INVALID_HANDLE_VALUE) return false;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = out;
    // On success the caller owns both handles in `process` and has to resume the thread.
    BOOL made = create_process(launcher, command_line({launcher}), CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, env,
                               NULL, &startup, process);
    // Saved first, since CloseHandle may overwrite the error the caller is to read.
    DWORD error = GetLastError();
    CloseHandle(out);
    SetLastError(error);
    return made != FALSE;
}

}  // namespace tolbek_test
