#include "tests/e2e/links.h"

#include <windows.h>

#include "tests/support/process.h"

namespace tolbek_test {

namespace {

typedef char*(CDECL* UnixFileNameFunction)(const wchar_t*);

// The host path of the existing `path` under Wine, or "" elsewhere.
std::wstring existing_host_path(const std::wstring& path)
{
    auto convert = (UnixFileNameFunction)(void*)GetProcAddress(GetModuleHandleW(L"kernel32.dll"),
                                                                "wine_get_unix_file_name");
    if (convert == nullptr) return L"";
    char* unix_name = convert(path.c_str());
    if (unix_name == nullptr) return L"";
    std::wstring result = widen(unix_name);
    HeapFree(GetProcessHeap(), 0, unix_name);
    return result;
}

// Whether `path` exists (as a link: not following it) becomes `wanted`
// within ten seconds.
bool await_existence(const std::wstring& path, bool wanted)
{
    for (int waited = 0; waited < 10000; waited += 10) {
        WIN32_FIND_DATAW entry;
        HANDLE find = FindFirstFileW(path.c_str(), &entry);
        bool exists = find != INVALID_HANDLE_VALUE;
        if (exists) FindClose(find);
        if (exists == wanted) return true;
        Sleep(10);
    }
    return false;
}

}  // namespace

std::wstring host_path(const std::wstring& path)
{
    size_t slash = path.rfind(L'\\');
    if (slash == std::wstring::npos) return L"";
    std::wstring folder = existing_host_path(path.substr(0, slash));
    return folder.empty() ? folder : folder + L"/" + path.substr(slash + 1);
}

void start_host(const std::wstring& program, const std::vector<std::wstring>& arguments)
{
    std::vector<std::wstring> argv = {program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::wstring line = command_line(argv);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        return;
    }
    /* For a host program Wine returns no process handle, and in hThread a
     * value left from an earlier start, which may be a handle this process
     * still uses: only a real process's handles are closed. */
    if (process.hProcess == nullptr) return;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

LinkKind make_link(const std::wstring& link, const std::wstring& target, bool folder)
{
    LinkKind kind;
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
    if (CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) &&
        GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES) {
        kind.made = kind.native = true;
        return kind;
    }
    std::wstring host_link = host_path(link);
    std::wstring host_target = host_path(target);
    if (host_link.empty() || host_target.empty()) return kind;
    start_host(L"/bin/ln", {L"-s", host_target, host_link});
    kind.made = await_existence(link, true);
    return kind;
}

void remove_link(const std::wstring& link, const LinkKind& kind)
{
    if (!kind.made) return;
    if (kind.native) {
        if (!RemoveDirectoryW(link.c_str())) DeleteFileW(link.c_str());
        return;
    }
    std::wstring host_link = host_path(link);
    if (host_link.empty()) return;
    start_host(L"/bin/rm", {L"-f", host_link});
    await_existence(link, false);
}

}  // namespace tolbek_test
