/* ******************************************************************
 * file_mapping_win32.cpp — whole files mapped with a section object.
 ****************************************************************** */
#include "packer/platform/file_mapping.h"

#include <windows.h>

#include "packer/platform/windows_text.h"
#include "packer/support/error.h"

// Opens a path, checks that it is a file on disk, and maps it through a section object into the
// caller's FileMapping. The file and section handles live only as long as the call; the view lasts
// until the destructor unmaps it. An empty file returns early with a null address.
FileMapping::~FileMapping()
{
    if (data != nullptr) UnmapViewOfFile(data);
}

/* Closes a handle on every way out. */
struct HandleCloser {
    HANDLE handle;
    // Both failure values are skipped, since CreateFileW reports INVALID_HANDLE_VALUE and
    // CreateFileMappingW reports NULL.
    ~HandleCloser() { if (handle != NULL && handle != INVALID_HANDLE_VALUE) CloseHandle(handle); }
};

void map_whole_file(const std::string& path, FileMapping* mapping)
{
    HandleCloser file{CreateFileW(to_wide(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, NULL)};
    if (file.handle == INVALID_HANDLE_VALUE) throw_windows_error("cannot open " + quoted(path), GetLastError());
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file.handle, &info)) {
        throw_windows_error("cannot read " + quoted(path), GetLastError());
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || GetFileType(file.handle) != FILE_TYPE_DISK) {
        throw PackError(quoted(path) + " is not a regular file");
    }
    // The size comes in two halves: high 1 and low 5 give 4294967301 bytes.
    mapping->size = ((uint64_t)info.nFileSizeHigh << 32) | info.nFileSizeLow;
    // CreateFileMappingW fails on an empty file.
    if (mapping->size == 0) return;
    HandleCloser section{CreateFileMappingW(file.handle, NULL, PAGE_READONLY, 0, 0, NULL)};
    if (section.handle == NULL) throw_windows_error("cannot read " + quoted(path), GetLastError());
    // A length of 0 maps the whole section. The view keeps the section alive after both handles
    // are closed.
    void* view = MapViewOfFile(section.handle, FILE_MAP_READ, 0, 0, 0);
    if (view == NULL) throw_windows_error("cannot read " + quoted(path), GetLastError());
    mapping->data = (const unsigned char*)view;
}
