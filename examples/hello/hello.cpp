// hello.dll — the smallest useful application for a Tolbek onefile launcher.
//
// The launcher extracts this DLL and its data files into a fresh folder,
// loads the DLL in a child process and calls run_code on its main thread.
// run_code's result becomes the exit status of the launcher.
#include <windows.h>

#include <stdio.h>

// The splash stays up until the application deletes this file; the name is
// derived from the same template the launcher uses.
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

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t** argv, const wchar_t* dll_path)
{
    // A real application would load its resources here, then say it is up.
    end_splash_screen();

    printf("Hello from a packed application.\n");
    printf("Loaded from: %ls\n", dll_path);
    printf("Arguments (%d):\n", argc);
    for (int i = 0; i < argc; i++) printf("  [%d] %ls\n", i, argv[i]);
    printf("Launcher variables:\n");
    show_variable(L"TOLBEK_ONEFILE_PARENT");
    show_variable(L"TOLBEK_ONEFILE_TIME_US");
    show_variable(L"TOLBEK_ONEFILE_DIRECTORY");
    show_variable(L"TOLBEK_ORIGINAL_ARGV0");

    // Data files sit next to the DLL, below the extraction folder.
    wchar_t readme[MAX_PATH * 2];
    swprintf(readme, MAX_PATH * 2, L"%ls", dll_path);
    wchar_t* slash = wcsrchr(readme, L'\\');
    if (slash != NULL) swprintf(slash + 1, MAX_PATH, L"readme.txt");
    FILE* file = _wfopen(readme, L"rb");
    if (file != NULL) {
        char line[256];
        if (fgets(line, sizeof(line), file) != NULL) printf("readme.txt says: %s", line);
        fclose(file);
    }
    fflush(stdout);
    return argc > 1 ? 7 : 0;
}
