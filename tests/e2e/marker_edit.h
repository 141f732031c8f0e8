// Changing a kept folder's marker (".tolbek-extracted", UTF-16LE) as a user,
// a damaged disk or an older launcher would have left it.
#ifndef TOLBEK_TESTS_E2E_MARKER_EDIT_H
#define TOLBEK_TESTS_E2E_MARKER_EDIT_H

#include <functional>
#include <string>
#include <vector>

namespace tolbek_test {

// The marker's name inside a kept folder.
extern const wchar_t KEPT_MARKER_NAME[];

// Rewrites the marker of `folder` through `change`, which gets its bytes.
void change_marker(const std::wstring& folder, const std::function<void(std::string&)>& change);

// ASCII text as the marker's UTF-16LE bytes.
std::string utf16_bytes(const std::string& ascii);

// `lines` ("hashes" lines, "<relative path> <size> <hash>") sorted, without
// the marker's own line.
std::vector<std::string> without_marker_line(std::vector<std::string> lines);

// Writes the hash of the bytes after the marker's head line into the head
// again, as a launcher that wrote those bytes would have.
void rehash_marker(std::string& bytes);

}  // namespace tolbek_test

#endif
