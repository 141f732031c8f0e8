/* ******************************************************************
 * remove_bench.cpp — removing an extracted tree, two ways.
 *
 *   bench_remove walk DIR    the launcher's link-safe removal (remove_tree)
 *   bench_remove plain DIR   a plain recursive FindFirstFileW /
 *                            DeleteFileW / RemoveDirectoryW walk, which
 *                            checks nothing: the least removal costs
 *
 * Removes the folder DIR with all it holds and prints "walk_ms=MS" or
 * "plain_ms=MS". Fails when anything is left.
 ****************************************************************** */
#include <windows.h>
#include <stdio.h>
#include <wchar.h>

#include <string>

#include "bench/stopwatch.h"
#include "folder/remove_tree.h"

extern "C" {
int _dowildcard = 0;
}

static void plain_walk(const std::wstring& folder)
{
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring path = folder + L"\\" + name;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                plain_walk(path);
            } else {
                DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(find, &entry));
        FindClose(find);
    }
    RemoveDirectoryW(folder.c_str());
}

int wmain(int argc, wchar_t** argv)
{
    bool walk = argc == 3 && wcscmp(argv[1], L"walk") == 0;
    bool plain = argc == 3 && wcscmp(argv[1], L"plain") == 0;
    if (!walk && !plain) {
        fprintf(stderr, "usage: bench_remove walk|plain DIR\n");
        return 2;
    }
    StopwatchStart start = stopwatch_start();
    if (walk) {
        remove_tree(argv[2], NULL, REMOVE_TREE_DELETING_THREADS);
    } else {
        plain_walk(argv[2]);
    }
    double ms = stopwatch_ms(start);
    if (GetFileAttributesW(argv[2]) != INVALID_FILE_ATTRIBUTES) {
        fprintf(stderr, "bench_remove: %ls was not removed\n", argv[2]);
        return 1;
    }
    printf("%s_ms=%.1f\n", walk ? "walk" : "plain", ms);
    return 0;
}
