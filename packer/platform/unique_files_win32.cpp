/* ******************************************************************
 * unique_files_win32.cpp — CREATE_NEW under chosen names, and
 * MoveFileExW.
 ****************************************************************** */
#include "packer/platform/unique_files.h"

#include <windows.h>

#include "packer/error.h"
#include "packer/platform/windows_text.h"

/* Names tried before giving up: a clash is rare, many in a row mean the
 * folder cannot take new files at all. */
static const int NAME_ATTEMPTS = 100;

/* Six characters from the counter, the process id and the clock. */
static std::string unique_suffix(void)
{
    static volatile LONG counter = 0;
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    uint64_t value = (uint64_t)InterlockedIncrement(&counter) * 0x9E3779B97F4A7C15ull;
    value ^= (uint64_t)GetCurrentProcessId() << 20;
    value ^= GetTickCount64();
    std::string suffix;
    for (int i = 0; i < 6; i++) {
        suffix += digits[value % 36];
        value /= 36;
    }
    return suffix;
}

CreatedFile create_unique_file(const std::string& stem, const std::string& shown)
{
    for (int attempt = 0;; attempt++) {
        std::string name = stem + unique_suffix();
        /* FILE_SHARE_DELETE: the interrupt handler may remove the file
         * while it is still open. GENERIC_READ: a launcher is read back
         * for its checksum before it is committed. */
        HANDLE handle = CreateFileW(to_wide(name).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_DELETE, NULL,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
        if (handle != INVALID_HANDLE_VALUE) return CreatedFile{name, (NativeFile)handle};
        DWORD code = GetLastError();
        if (code != ERROR_FILE_EXISTS || attempt == NAME_ATTEMPTS) {
            throw_windows_error("cannot create a file beside " + quoted(shown), code);
        }
    }
}

std::string create_unique_folder(const std::string& stem, const std::string& shown)
{
    for (int attempt = 0;; attempt++) {
        std::string name = stem + unique_suffix();
        if (CreateDirectoryW(to_wide(name).c_str(), NULL)) return name;
        DWORD code = GetLastError();
        if (code != ERROR_ALREADY_EXISTS || attempt == NAME_ATTEMPTS) {
            throw_windows_error("cannot create a folder beside " + quoted(shown), code);
        }
    }
}

void close_written_file(NativeFile* file, bool, const std::string& shown)
{
    HANDLE handle = (HANDLE)*file;
    *file = NATIVE_FILE_NONE;
    if (!CloseHandle(handle)) throw_windows_error("cannot write " + quoted(shown), GetLastError());
}

void replace_file(const std::string& from, const std::string& to, const std::string& shown)
{
    /* MOVEFILE_WRITE_THROUGH: the call returns once the rename is on the
     * disk, as the complete output should be. */
    if (!MoveFileExW(to_wide(from).c_str(), to_wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        throw_windows_error("cannot create " + quoted(shown), GetLastError());
    }
}
