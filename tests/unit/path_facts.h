// What the system itself says about paths, asked directly by the test
// program: the expected values for the probe's path operations, computed
// without going through the launcher's code.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "tests/support/process.h"

namespace tolbek_test {

// The 8.3 form of an existing path, or the path itself when the system
// has none (8.3 names switched off on the volume, or the path is missing).
inline std::wstring short_path(const std::wstring& path)
{
    DWORD needed = GetShortPathNameW(path.c_str(), nullptr, 0);
    if (needed == 0) return path;
    std::wstring result(needed, L'\0');
    DWORD written = GetShortPathNameW(path.c_str(), result.data(), needed);
    if (written == 0 || written >= needed) return path;
    result.resize(written);
    return result;
}

// The final path of an existing file exactly as the system returns it
// ("\\?\" prefix included); empty when the file cannot be opened.
inline std::wstring raw_final_path(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return L"";
    std::wstring result(32768, L'\0');
    DWORD length = GetFinalPathNameByHandleW(file, result.data(), (DWORD)result.size(), 0);
    CloseHandle(file);
    result.resize(length < result.size() ? length : 0);
    return result;
}

// The final path in the form a user writes it: "\\?\C:\x" -> "C:\x".
inline std::wstring final_path(const std::wstring& path)
{
    std::wstring raw = raw_final_path(path);
    if (raw.rfind(L"\\\\?\\", 0) == 0 && raw.size() > 5 && raw[5] == L':') return raw.substr(4);
    return raw;
}

inline std::wstring directory_of(const std::wstring& path)
{
    return path.substr(0, path.find_last_of(L'\\'));
}

inline std::wstring file_name_of(const std::wstring& path)
{
    return path.substr(path.find_last_of(L'\\') + 1);
}

// Every occurrence of `placeholder` in `text` replaced with `value`.
inline std::wstring replace_all(std::wstring text, const std::wstring& placeholder, const std::wstring& value)
{
    for (size_t at = 0; (at = text.find(placeholder, at)) != std::wstring::npos; at += value.size()) {
        text.replace(at, placeholder.size(), value);
    }
    return text;
}

// Standard output split at "\n" (after the CR LF conversion).
inline std::vector<std::string> output_lines(const std::string& out)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(out.substr(start, end - start));
    }
    if (start < out.size()) lines.push_back(out.substr(start));
    return lines;
}

// Copies core_probe.exe to `directory`\`name`; returns the copy's path, or
// an empty string when the copy failed.
inline std::wstring copy_probe(const std::wstring& probe, const std::wstring& directory, const std::wstring& name)
{
    std::wstring copy = directory + L"\\" + name;
    return CopyFileW(probe.c_str(), copy.c_str(), FALSE) ? copy : L"";
}

}  // namespace tolbek_test
