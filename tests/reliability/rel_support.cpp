#include "tests/reliability/rel_support.h"

#include <stdio.h>

#include <algorithm>
#include <regex>

#include "common/fnv1a.h"

namespace tolbek_test {

std::wstring launcher_path(const std::wstring& name)
{
    return own_directory() + L"\\launchers\\" + name + L".exe";
}

std::wstring rel_data_path(const std::wstring& relative)
{
    return own_directory() + L"\\reliability\\" + relative;
}

namespace {

std::wstring wine_overrides_without_debugger()
{
    wchar_t value[4096];
    DWORD length = GetEnvironmentVariableW(L"WINEDLLOVERRIDES", value, 4096);
    std::wstring overrides = length > 0 && length < 4096 ? std::wstring(value, length) + L";" : L"";
    return overrides + L"winedbg.exe=d";
}

}  // namespace

ProcessOptions private_temp_options(const std::wstring& temp)
{
    ProcessOptions options;
    options.env[L"TMP"] = temp;
    options.env[L"TEMP"] = temp;
    // Under Wine a crash starts its debugger, which waits for someone to
    // close its window, whatever the error mode; switched off, the process
    // ends with the exception code as on Windows. Windows ignores this.
    options.env[L"WINEDLLOVERRIDES"] = wine_overrides_without_debugger();
    for (const wchar_t* name : {L"TOLBEK_ONEFILE_PARENT", L"TOLBEK_ONEFILE_START", L"TOLBEK_ONEFILE_TIME_US",
                                L"TOLBEK_ONEFILE_RANDOM"}) {
        options.env[name] = std::nullopt;
    }
    return options;
}

namespace {

// Lines on standard output, without a system error code.
const char* const PLAIN_LINES[] = {
    "Error, couldn't find attached data header.\n",
    "Error, couldn't allocate memory.\n",
    "Error, couldn't decode attached data.\n",
    "Error, DLL entry point not found.\n",
    "Error, failed to register signal handler.\n",
    "Error, attached data holds no application.\n",
};

// Lines on standard error that carry "([Error N] <system text>)".
const char* const CODED_PREFIXES[] = {
    "Error, couldn't unpack file to target path. ",
    "Error, couldn't launch child ",
    "Error, load DLL. ",
};

bool is_plain_line(const std::string& out)
{
    return std::find(std::begin(PLAIN_LINES), std::end(PLAIN_LINES), out) != std::end(PLAIN_LINES);
}

// "<prefix>([Error N] <the system's text for N>)\n" for one of the prefixes.
bool is_coded_line(const std::string& err)
{
    static const std::regex form(R"(^(.*) \(\[Error (-?[0-9]+)\] (.*)\)\n$)");
    std::smatch match;
    if (!std::regex_match(err, match, form)) return false;
    std::string prefix = match[1].str() + " ";
    if (std::find(std::begin(CODED_PREFIXES), std::end(CODED_PREFIXES), prefix) == std::end(CODED_PREFIXES)) {
        return false;
    }
    DWORD code = (DWORD)std::stol(match[2].str());
    return match[3].str() == system_text(code);
}

bool is_open_line(const std::string& err)
{
    static const std::regex form(R"(^Error, failed to open '[^\n]+' for writing\.\n$)");
    return std::regex_match(err, form);
}

}  // namespace

bool is_documented_failure(const ProcessResult& result, std::string* why)
{
    if (result.exit_code != 2) {
        *why = "exit status " + std::to_string(result.exit_code) + ", not 2";
        return false;
    }
    if (result.err.empty() && is_plain_line(result.out)) return true;
    if (result.out.empty() && (is_coded_line(result.err) || is_open_line(result.err))) return true;
    *why = "not one documented line: out=[" + result.out + "] err=[" + result.err + "]";
    return false;
}

bool is_child_failure(const ProcessResult& result)
{
    return result.out == "Error, DLL entry point not found.\n" ||
           result.out == "Error, attached data holds no application.\n" ||
           result.err.rfind("Error, load DLL. ", 0) == 0;
}

std::string file_digest(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "";
    unsigned long long hash = FNV1A64_START, size = 0;
    static thread_local unsigned char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
        hash = fnv1a64(hash, buffer, got);
        size += got;
    }
    CloseHandle(file);
    char text[64];
    snprintf(text, sizeof(text), "%llu %016llx", size, hash);
    return text;
}

}  // namespace tolbek_test
