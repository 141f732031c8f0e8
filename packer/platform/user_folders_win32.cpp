/* ******************************************************************
 * user_folders_win32.cpp — the folders through the calls the launcher
 * makes for the same tokens, so both name the same folder.
 ****************************************************************** */
#include "packer/platform/user_folders.h"

#include <windows.h>
#include <shlobj.h>

#include "packer/platform/windows_text.h"

// Looks up a user folder through the temporary path call or the shell, strips trailing backslashes
// and returns it as UTF-8. A failed lookup becomes nullopt instead of an exception.
static std::string without_trailing_backslashes(std::wstring folder)
{
    while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    return from_wide(folder);
}

std::optional<std::string> user_folder(UserFolder which)
{
    if (which == UserFolder::temp) {
        wchar_t folder[MAX_PATH + 1];
        DWORD written = GetTempPathW(MAX_PATH + 1, folder);
        // GetTempPathW returns the size it needs when the buffer is too small, so a value above
        // MAX_PATH means `folder` holds no usable path.
        if (written == 0 || written > MAX_PATH) return std::nullopt;
        return without_trailing_backslashes(std::wstring(folder, written));
    }
    wchar_t folder[MAX_PATH];
    // Temp has already returned, so whatever is not home is taken as cache; a new UserFolder value
    // would need its own case.
    int csidl = which == UserFolder::home ? CSIDL_PROFILE : CSIDL_LOCAL_APPDATA;
    if (SHGetFolderPathW(NULL, csidl, NULL, SHGFP_TYPE_CURRENT, folder) != S_OK) return std::nullopt;
    return without_trailing_backslashes(folder);
}
