// hello.dll — the smallest useful application for a Tolbek onefile launcher.
//
// The launcher extracts this DLL and its data files into a fresh folder,
// loads the DLL in a child process and calls run_code on its main thread.
// run_code's result becomes the exit status of the launcher.
//
//   hello.exe [arguments...] [--exit-code=N]
//   HELLO_SPLASH_DELAY_MS=1500 keeps the splash up that long (for the demo).
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

// The launcher shows its splash until the application deletes this file:
// "%TEMP%\onefile_<parent id>_splash_feedback.tmp". Delete it once the
// application is ready to be seen.
static void end_splash_screen(void)
{
    wchar_t temp[MAX_PATH + 1];
    wchar_t parent[32];
    if (GetTempPathW(MAX_PATH + 1, temp) == 0) return;
    if (GetEnvironmentVariableW(L"TOLBEK_ONEFILE_PARENT", parent, 32) == 0) return;
    wchar_t feedback[MAX_PATH * 2];
    swprintf(feedback, MAX_PATH * 2, L"%lsonefile_%ls_splash_feedback.tmp", temp, parent);
    DeleteFileW(feedback);
}

static void show_variable(const wchar_t* name)
{
    wchar_t value[4096];
    DWORD length = GetEnvironmentVariableW(name, value, 4096);
    printf("  %ls=%ls\n", name, length > 0 && length < 4096 ? value : L"(not set)");
}

// Prints the first line of a data file that was packed next to the DLL.
static void show_data_file(const wchar_t* dll_path, const wchar_t* name)
{
    wchar_t path[MAX_PATH * 2];
    swprintf(path, MAX_PATH * 2, L"%ls", dll_path);
    wchar_t* slash = wcsrchr(path, L'\\');
    if (slash == NULL) return;
    swprintf(slash + 1, MAX_PATH, L"%ls", name);
    FILE* file = _wfopen(path, L"rb");
    if (file == NULL) return;
    char line[256];
    if (fgets(line, sizeof(line), file) != NULL) printf("%ls says: %s", name, line);
    fclose(file);
}

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t** argv, const wchar_t* dll_path)
{
    wchar_t delay[16];
    if (GetEnvironmentVariableW(L"HELLO_SPLASH_DELAY_MS", delay, 16) > 0) Sleep(wcstoul(delay, NULL, 10));
    end_splash_screen();

    int exit_code = 0;
    printf("Hello from a packed application.\n");
    printf("Loaded from: %ls\n", dll_path);
    printf("Arguments (%d):\n", argc);
    for (int i = 0; i < argc; i++) {
        printf("  [%d] %ls\n", i, argv[i]);
        if (wcsncmp(argv[i], L"--exit-code=", 12) == 0) exit_code = _wtoi(argv[i] + 12);
    }
    printf("Launcher variables:\n");
    show_variable(L"TOLBEK_ONEFILE_PARENT");
    show_variable(L"TOLBEK_ONEFILE_TIME_US");
    show_variable(L"TOLBEK_ONEFILE_DIRECTORY");
    show_variable(L"TOLBEK_ORIGINAL_ARGV0");
    show_data_file(dll_path, L"readme.txt");
    fflush(stdout);
    return exit_code;
}
