/* ******************************************************************
 * host_app.cpp — the start-up baseline: an application DLL run by a
 * plain program, without any launcher.
 *
 *   bench_host_app DLL [ARGUMENT...]   loads DLL, returns its run_code's
 *                                      result
 *   bench_host_app --none              returns 0 at once: the bare cost
 *                                      of a process start and exit
 *
 * The DLL is loaded with the launcher child's search flags, and run_code
 * gets argument 0 (this program) and the ARGUMENTs, as a launcher's
 * application gets its command line.
 ****************************************************************** */
#include <windows.h>
#include <stdio.h>
#include <wchar.h>

#include <vector>

extern "C" {
int _dowildcard = 0;
}

typedef int (*RunCodeFunction)(int argc, wchar_t** argv, const wchar_t* dll_path);

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: bench_host_app DLL [ARGUMENT...] | --none\n");
        return 2;
    }
    if (wcscmp(argv[1], L"--none") == 0) return 0;

    wchar_t dll_path[MAX_PATH * 4];
    if (GetFullPathNameW(argv[1], MAX_PATH * 4, dll_path, NULL) == 0) {
        DWORD code = GetLastError();
        fprintf(stderr, "bench_host_app: bad path %ls (%lu)\n", argv[1], code);
        return 1;
    }
    HMODULE module = LoadLibraryExW(dll_path, NULL,
                                    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == NULL) {
        DWORD code = GetLastError();
        fprintf(stderr, "bench_host_app: cannot load %ls (%lu)\n", dll_path, code);
        return 1;
    }
    RunCodeFunction run_code = (RunCodeFunction)(void*)GetProcAddress(module, "run_code");
    if (run_code == NULL) {
        fprintf(stderr, "bench_host_app: %ls has no run_code\n", dll_path);
        return 1;
    }
    std::vector<wchar_t*> arguments = {argv[0]};
    for (int i = 2; i < argc; i++) arguments.push_back(argv[i]);
    arguments.push_back(NULL);
    return run_code((int)arguments.size() - 1, arguments.data(), dll_path);
}
