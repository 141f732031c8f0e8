// rel_app.dll — the application the reliability tests pack. Its arguments
// (after argument 0) are actions, run in order:
//
//   tree        "file=<relative path> <size> <FNV-1a 64, 16 hex digits>" for
//               every file below the DLL's folder, sorted by path (code
//               units), then "files=<count>": the whole extracted tree, so
//               a test can compare it with what was packed
//   whoami      "pid=<process id>" and "dir=<the DLL's folder>"
//   sleep:MS    sleeps
//   exit:N      run_code returns N (decimal)
//
// Plain C and Win32 only, so the DLL stays small: the damage tests flip
// bits all over the payload, and a small DLL keeps most of them in the
// data files. Output is one line per item, flushed at once.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include "common/fnv1a.h"

#define MAX_FILES 4096
#define PATH_CAPACITY 4096

static wchar_t* Files[MAX_FILES];
static int FileCount;

static void say(const char* line)
{
    fputs(line, stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

static void collect(const wchar_t* root, const wchar_t* relative)
{
    wchar_t pattern[PATH_CAPACITY];
    _snwprintf(pattern, PATH_CAPACITY, relative[0] ? L"%ls\\%ls\\*" : L"%ls\\*", root, relative);
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW(pattern, &entry);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        if (wcscmp(entry.cFileName, L".") == 0 || wcscmp(entry.cFileName, L"..") == 0) continue;
        wchar_t path[PATH_CAPACITY];
        _snwprintf(path, PATH_CAPACITY, relative[0] ? L"%ls\\%ls" : L"%ls%ls", relative, entry.cFileName);
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) collect(root, path);
        else if (FileCount < MAX_FILES) Files[FileCount++] = _wcsdup(path);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
}

static int by_code_units(const void* a, const void* b)
{
    return wcscmp(*(wchar_t* const*)a, *(wchar_t* const*)b);
}

// FNV-1a 64 of the file's bytes; false when it cannot be read to its end.
static BOOL hash_file(const wchar_t* path, unsigned long long* size, unsigned long long* hash)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) return FALSE;
    static unsigned char buffer[65536];
    DWORD got = 0;
    *size = 0;
    *hash = FNV1A64_START;
    BOOL ok;
    while ((ok = ReadFile(file, buffer, sizeof(buffer), &got, NULL)) && got > 0) {
        *hash = fnv1a64(*hash, buffer, got);
        *size += got;
    }
    CloseHandle(file);
    return ok;
}

static void print_tree(const wchar_t* root)
{
    FileCount = 0;
    collect(root, L"");
    qsort(Files, FileCount, sizeof(Files[0]), by_code_units);
    for (int i = 0; i < FileCount; i++) {
        wchar_t full[PATH_CAPACITY];
        _snwprintf(full, PATH_CAPACITY, L"%ls\\%ls", root, Files[i]);
        unsigned long long size = 0, hash = 0;
        char line[3 * PATH_CAPACITY];
        char name[3 * PATH_CAPACITY];
        WideCharToMultiByte(CP_UTF8, 0, Files[i], -1, name, sizeof(name), NULL, NULL);
        if (hash_file(full, &size, &hash)) snprintf(line, sizeof(line), "file=%s %llu %016llx", name, size, hash);
        else snprintf(line, sizeof(line), "file=%s unreadable", name);
        say(line);
    }
    char count[64];
    snprintf(count, sizeof(count), "files=%d", FileCount);
    say(count);
}

static void print_identity(const wchar_t* root)
{
    char line[3 * PATH_CAPACITY + 16];
    snprintf(line, sizeof(line), "pid=%lu", GetCurrentProcessId());
    say(line);
    char folder[3 * PATH_CAPACITY];
    WideCharToMultiByte(CP_UTF8, 0, root, -1, folder, sizeof(folder), NULL, NULL);
    snprintf(line, sizeof(line), "dir=%s", folder);
    say(line);
}

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t** argv, const wchar_t* dll_path)
{
    wchar_t root[PATH_CAPACITY];
    wcsncpy(root, dll_path, PATH_CAPACITY - 1);
    root[PATH_CAPACITY - 1] = L'\0';
    wchar_t* backslash = wcsrchr(root, L'\\');
    if (backslash != NULL) *backslash = L'\0';

    int result = 0;
    for (int i = 1; i < argc; i++) {
        const wchar_t* action = argv[i];
        if (wcscmp(action, L"tree") == 0) print_tree(root);
        else if (wcscmp(action, L"whoami") == 0) print_identity(root);
        else if (wcsncmp(action, L"sleep:", 6) == 0) Sleep(wcstoul(action + 6, NULL, 10));
        else if (wcsncmp(action, L"exit:", 5) == 0) result = (int)wcstoul(action + 5, NULL, 10);
    }
    return result;
}
