#include "tests/splash/planted_link.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "tests/support/process.h"

namespace tolbek_test {

// Wine's own exports for converting between its paths and the host's.
using UnixFileName = char*(CDECL*)(const wchar_t*);
using DosFileName = wchar_t*(CDECL*)(const char*);

static bool entry_exists(const std::wstring& path)
{
    size_t slash = path.find_last_of(L'\\');
    std::vector<std::wstring> names = folder_entries(path.substr(0, slash));
    return std::find(names.begin(), names.end(), path.substr(slash + 1)) != names.end();
}

static std::string unix_path(UnixFileName convert, const std::wstring& path)
{
    char* converted = convert(path.c_str());
    if (converted == NULL) return {};
    std::string result = converted;
    HeapFree(GetProcessHeap(), 0, converted);
    return result;
}

// Starts the host's `ln -s TARGET LINK`. Wine hands out a handle for a host
// program that neither waits for it nor carries its exit status, so the
// caller watches for the link itself.
static void start_host_link(const std::wstring& link, const std::wstring& target)
{
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    auto to_unix = (UnixFileName)(void*)GetProcAddress(kernel, "wine_get_unix_file_name");
    auto to_dos = (DosFileName)(void*)GetProcAddress(kernel, "wine_get_dos_file_name");
    if (to_unix == NULL || to_dos == NULL) return;
    wchar_t* ln = to_dos("/bin/ln");
    if (ln == NULL) return;
    std::wstring program = ln;
    HeapFree(GetProcessHeap(), 0, ln);
    std::wstring line = command_line({L"ln", L"-s", widen(unix_path(to_unix, target)), widen(unix_path(to_unix, link))});
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!create_process(program, line, 0, {}, NULL, &startup, &process)) return;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

bool plant_symbolic_link(const std::wstring& link, const std::wstring& target, bool folder)
{
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
    CreateSymbolicLinkW(link.c_str(), target.c_str(), flags);
    if (entry_exists(link)) return true;
    start_host_link(link, target);
    const ULONGLONG LINK_WAIT_MS = 30000;
    for (ULONGLONG start = GetTickCount64(); GetTickCount64() - start < LINK_WAIT_MS; Sleep(20)) {
        if (entry_exists(link)) return true;
    }
    return false;
}

}  // namespace tolbek_test
