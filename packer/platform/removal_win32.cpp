/* ******************************************************************
 * removal_win32.cpp — DeleteFileW and RemoveDirectoryW on a path
 * converted on the stack.
 ****************************************************************** */
#include "packer/platform/removal.h"

#include <windows.h>

/* Converts into `wide` (REMOVAL_PATH_MAX units); false when it does not
 * fit. */
static bool widen(const char* path, wchar_t* wide)
{
    return MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, REMOVAL_PATH_MAX) > 0;
}

void remove_file_now(const char* path)
{
    wchar_t wide[REMOVAL_PATH_MAX];
    if (widen(path, wide)) DeleteFileW(wide);
}

void remove_folder_now(const char* path)
{
    wchar_t wide[REMOVAL_PATH_MAX];
    if (widen(path, wide)) RemoveDirectoryW(wide);
}
