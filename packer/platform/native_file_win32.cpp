/* ******************************************************************
 * native_file_win32.cpp — open files through handles.
 ****************************************************************** */
#include "packer/platform/native_file.h"

#include <windows.h>

#include "packer/platform/windows_text.h"
#include "packer/support/error.h"

/* ReadFile and WriteFile take a DWORD count. */
static const size_t LARGEST_CALL = 1u << 30;

/* Others may read, write and delete a file the packer reads, as they may
 * on POSIX. */
static const DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

NativeFile native_open_read(const std::string& path, const std::string& shown)
{
    HANDLE handle = CreateFileW(to_wide(path).c_str(), GENERIC_READ, SHARE_ALL, NULL, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, NULL);
    // INVALID_HANDLE_VALUE is -1, the same value as NATIVE_FILE_NONE, so a handle returned from
    // here never looks closed.
    if (handle == INVALID_HANDLE_VALUE) throw_windows_error("cannot open " + quoted(shown), GetLastError());
    return (NativeFile)handle;
}

NativeFile native_create_new(const std::string& path, const std::string& shown)
{
    /* FILE_SHARE_DELETE: the interrupt handler may remove the file while
     * it is still open. GENERIC_READ: a launcher image is read back for its
     * checksum. */
    HANDLE handle = CreateFileW(to_wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, NULL,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    if (handle == INVALID_HANDLE_VALUE) throw_windows_error("cannot create " + quoted(shown), GetLastError());
    return (NativeFile)handle;
}

size_t native_read_some(NativeFile file, void* buffer, size_t size, const std::string& shown)
{
    DWORD got = 0;
    // Without the limit the cast would drop high bits: a request of 4 GiB would become 0 and its
    // result look like the end of the file. A larger request simply returns at most 1 GiB, and the
    // caller asks again.
    DWORD asked = (DWORD)(size < LARGEST_CALL ? size : LARGEST_CALL);
    // At the end of a disk file ReadFile succeeds with a count of 0, which is passed on as the
    // end.
    if (!ReadFile((HANDLE)file, buffer, asked, &got, NULL)) {
        throw_windows_error("cannot read " + quoted(shown), GetLastError());
    }
    return got;
}

void native_write_all(NativeFile file, const void* data, size_t size, const std::string& shown)
{
    const unsigned char* bytes = (const unsigned char*)data;
    while (size > 0) {
        DWORD written = 0;
        // A block of 2.5 GiB goes out in at least three calls, of 1, 1 and 0.5 GiB.
        DWORD asked = (DWORD)(size < LARGEST_CALL ? size : LARGEST_CALL);
        if (!WriteFile((HANDLE)file, bytes, asked, &written, NULL)) {
            throw_windows_error("cannot write " + quoted(shown), GetLastError());
        }
        // Success with nothing written would otherwise repeat the same call forever; there is no
        // system error to quote.
        if (written == 0) throw PackError("cannot write " + quoted(shown) + ": nothing was written");
        bytes += written;
        size -= written;
    }
}

void native_seek(NativeFile file, uint64_t offset, const std::string& shown)
{
    LARGE_INTEGER distance;
    distance.QuadPart = (LONGLONG)offset;
    // The distance is signed and counted from the start, so an offset of 2^63 or more turns
    // negative and the call fails.
    if (!SetFilePointerEx((HANDLE)file, distance, NULL, FILE_BEGIN)) {
        throw_windows_error("cannot write " + quoted(shown), GetLastError());
    }
}

bool native_close(NativeFile* file)
{
    // The caller's variable is cleared first, so a NativeFileCloser on it does nothing afterwards,
    // whether or not the close succeeds.
    HANDLE handle = (HANDLE)*file;
    *file = NATIVE_FILE_NONE;
    return CloseHandle(handle) != 0;
}

void native_finish_written(NativeFile* file, const std::string& shown)
{
    HANDLE handle = (HANDLE)*file;
    *file = NATIVE_FILE_NONE;
    // The variable is already cleared when this throws, so unwinding does not close the handle a
    // second time.
    if (!CloseHandle(handle)) throw_windows_error("cannot write " + quoted(shown), GetLastError());
}

// Each call opens the whole path; the remembered folder and its handle keep their initial values
// here.
NativeFile FileOpener::open_read(const std::string& path, const std::string& shown)
{
    return native_open_read(path, shown);
}

// Nothing to close, since open_read() stores no folder handle.
FileOpener::~FileOpener() {}
