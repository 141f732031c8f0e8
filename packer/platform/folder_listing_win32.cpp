/* ******************************************************************
 * folder_listing_win32.cpp — folder members through FindFirstFileW.
 ****************************************************************** */
#include "packer/platform/folder_listing.h"

#include <windows.h>

#include "packer/platform/windows_text.h"
#include "packer/support/error.h"

// Searches the folder with a "\*" pattern and collects the names found, converted from UTF-16. An
// OpenFolder runs this listing once while it is constructed and keeps no handle, so each later
// member lookup joins the folder's path and the name again.
std::vector<std::string> folder_members(const std::string& path, const std::string& shown)
{
    std::string what = "cannot read the folder " + quoted(shown);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(to_wide(path + "\\*").c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, NULL, 0);
    if (search == INVALID_HANDLE_VALUE) throw_windows_error(what, GetLastError());
    std::vector<std::string> members;
    // Opening the search already delivers the first name, so each round handles a name before
    // asking for the next.
    for (;;) {
        std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") members.push_back(from_wide(name));
        if (!FindNextFileW(search, &found)) {
            // Saved before FindClose can change it; ERROR_NO_MORE_FILES is the normal end.
            DWORD code = GetLastError();
            FindClose(search);
            if (code == ERROR_NO_MORE_FILES) return members;
            throw_windows_error(what, code);
        }
    }
}

OpenFolder::OpenFolder(const std::string& path, const std::string& shown)
    : path_(path), handle_(0), members_(folder_members(path, shown))
{
}

OpenFolder::~OpenFolder() {}

FileStatus OpenFolder::member_status(const std::string& name, const std::string& shown) const
{
    return file_status(path_ + "\\" + name, shown);
}
