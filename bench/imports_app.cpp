/* ******************************************************************
 * imports_app.cpp — a process start with a launcher's system imports.
 *
 *   bench_imports
 *
 * Returns 0 at once, like "bench_host_app --none", but it is a GUI program
 * linked with the launcher's system libraries, as a launcher is, and calls
 * (never, in fact) a function of each DLL the launcher uses. Whatever the
 * system loads before the first instruction of a launcher it loads here
 * too: with the launcher's delay-load import libraries that is KERNEL32
 * and msvcrt alone, and the DLLs behind the calls below come only when a
 * call is made. The difference between the two start-ups is what a
 * launcher's imports cost every launcher process, parent and child alike.
 ****************************************************************** */
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlwapi.h>
#include <wincodec.h>

extern "C" {
int _dowildcard = 0;
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int)
{
    /* Never true: the calls only make the image import their DLLs. */
    if (GetTickCount() == 1) {
        CoInitialize(NULL);
        DeleteObject(NULL);
        DestroyWindow(NULL);
        PathFileExistsW(L"");
        SHFileOperationW(NULL);
        WICConvertBitmapSource(GUID_WICPixelFormat32bppPBGRA, NULL, NULL);
    }
    return 0;
}
