/* ******************************************************************
 * file_status_win32.cpp — file information through reparse points.
 ****************************************************************** */
#include "packer/platform/file_status.h"

#include <windows.h>

#include "packer/platform/windows_text.h"
#include "packer/support/error.h"

/* Opens what `path` leads to for its attributes only. Without
 * FILE_FLAG_OPEN_REPARSE_POINT the open follows links; with
 * FILE_FLAG_BACKUP_SEMANTICS it opens folders too. */
static HANDLE open_for_status(const std::wstring& path)
{
    return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
}

/* The information of the open file; false with GetLastError set. */
static bool read_status(HANDLE handle, FileStatus* status)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) return false;
    bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    bool disk = GetFileType(handle) == FILE_TYPE_DISK;
    // The folder test comes first because a folder's handle can be of the disk type too. What is
    // neither, such as a pipe or a console, counts as other.
    status->kind = folder ? FILE_KIND_FOLDER : disk ? FILE_KIND_REGULAR : FILE_KIND_OTHER;
    status->size = ((uint64_t)info.nFileSizeHigh << 32) | info.nFileSizeLow;
    // Index halves are joined like the size: high 2 and low 3 give 0x200000003.
    status->identity = FileIdentity{info.dwVolumeSerialNumber,
                                    ((uint64_t)info.nFileIndexHigh << 32) | info.nFileIndexLow};
    return true;
}

// Opens the target, reads its information and closes it again; only a failed open leads to the
// check for a broken link.
FileStatus file_status(const std::string& path, const std::string& shown)
{
    std::wstring wide = to_wide(path);
    HANDLE handle = open_for_status(wide);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        // GetFileAttributesW looks at the link itself, not its target, so it can succeed where the
        // open failed. The error code is saved first because this call may replace it.
        DWORD attributes = GetFileAttributesW(wide.c_str());
        bool link = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        if (link && (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)) {
            throw PackError(quoted(shown) + " is a broken symbolic link");
        }
        throw_windows_error("cannot read " + quoted(shown), code);
    }
    FileStatus status;
    bool ok = read_status(handle, &status);
    // Taken before CloseHandle, which may change it; it has meaning only when the read failed.
    DWORD code = GetLastError();
    CloseHandle(handle);
    if (!ok) throw_windows_error("cannot read " + quoted(shown), code);
    return status;
}

bool same_file(const std::string& a, const std::string& b)
{
    // A path that cannot be read makes the answer false, so two equal names of a missing file are
    // not the same file.
    try {
        return file_status(a, a).identity == file_status(b, b).identity;
    } catch (const PackError&) {
        return false;
    }
}
