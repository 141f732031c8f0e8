#include "tests/e2e/marker_edit.h"

#include <stdio.h>

#include <algorithm>

#include "tests/e2e/launcher_run.h"

namespace tolbek_test {

const wchar_t KEPT_MARKER_NAME[] = L".tolbek-extracted";

void change_marker(const std::wstring& folder, const std::function<void(std::string&)>& change)
{
    std::wstring path = folder + L"\\" + KEPT_MARKER_NAME;
    std::string bytes = read_file(path);
    change(bytes);
    write_file(path, bytes);
}

std::string utf16_bytes(const std::string& ascii)
{
    std::string bytes;
    for (char c : ascii) bytes += std::string{c, '\0'};
    return bytes;
}

std::vector<std::string> without_marker_line(std::vector<std::string> lines)
{
    std::string marker_line = narrow(KEPT_MARKER_NAME) + " ";
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [&](const std::string& line) { return line.rfind(marker_line, 0) == 0; }),
                lines.end());
    std::sort(lines.begin(), lines.end());
    return lines;
}

void rehash_marker(std::string& bytes)
{
    // The head line: a 17-unit tag, 32 hex digits of the payload identity,
    // a separator, then 16 hex digits of the hash of what follows its end.
    const size_t hash_at = (17 + 32 + 1) * 2;
    const size_t rest_at = hash_at + (16 + 1) * 2;
    char hex[17];
    snprintf(hex, sizeof(hex), "%016llx", (unsigned long long)fnv1a64(bytes.substr(rest_at)));
    for (int i = 0; i < 16; i++) bytes[hash_at + 2 * i] = hex[i];
}

}  // namespace tolbek_test
