/* ******************************************************************
 * imports_app.cpp — a process start with a launcher's system DLLs.
 *
 *   bench_imports
 *
 * Returns 0 at once, like "bench_host_app --none", but its image imports
 * the DLLs a launcher's image imports (GDI32, ole32, SHELL32, SHLWAPI,
 * USER32, WindowsCodecs, besides KERNEL32 and msvcrt), and it is a GUI
 * program like a launcher. The system loads and initialises all of them
 * before the first instruction of the program, so the difference between
 * the two start-ups is what those imports cost every launcher process,
 * parent and child alike.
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
        GetStockObject(BLACK_BRUSH);
        DestroyWindow(NULL);
        PathFileExistsW(L"");
        SHFileOperationW(NULL);
        WICConvertBitmapSource(GUID_WICPixelFormat32bppPBGRA, NULL, NULL);
    }
    return 0;
}
