// splash_assert_probe.exe: a launcher's splash step at the point where the
// window cannot be created. Set up as the launcher is (install_quiet_abort),
// it calls show_splash_window with CreateWindowExA failing, so the runtime's
// assertion report goes to standard error and the process ends abnormally.
// Exits with 1 when the failure could not be arranged.
#include <windows.h>

#include "launcher/fatal.h"
#include "static_src/OnefileSplashScreen.h"
#include "tests/fixtures/import_slot.h"

extern "C" void* __imp_CreateWindowExA;

static HWND WINAPI failing_create_window(DWORD, LPCSTR, LPCSTR, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE,
                                         LPVOID)
{
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return NULL;
}

int wmain()
{
    install_quiet_abort();
    if (replace_import_slot(&__imp_CreateWindowExA, (void*)failing_create_window) == nullptr) return 1;
    show_splash_window(NULL);
    return 0;
}
