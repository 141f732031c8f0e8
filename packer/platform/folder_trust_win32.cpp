/* ******************************************************************
 * folder_trust_win32.cpp — the launcher's ancestor rule, run here.
 ****************************************************************** */
#include "packer/platform/folder_trust.h"

#include <windows.h>

#include <vector>

#include "packer/platform/windows_text.h"
#include "folder/folder_trust.h"

std::optional<std::string> untrusted_ancestor(const std::string& folder)
{
    std::wstring wide = to_wide(folder);
    std::vector<wchar_t> untrusted(PATH_BUFFER_CAPACITY, L'\0');
    size_t existing = 0;
    if (ancestor_chain_is_private(wide.c_str(), &existing, untrusted.data())) return std::nullopt;
    /* No ancestor named: the user's own token could not be read, and the
     * launcher trusts nothing then either. */
    return from_wide(untrusted.data());
}
