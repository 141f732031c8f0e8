#include "tests/splash/screen.h"

namespace tolbek_test {

namespace {

struct WindowSearch {
    DWORD pid;
    HWND found;
};

BOOL CALLBACK match_splash(HWND window, LPARAM context)
{
    WindowSearch* search = reinterpret_cast<WindowSearch*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search->pid) return TRUE;
    char name[16] = {};
    GetClassNameA(window, name, sizeof(name));
    if (lstrcmpA(name, "Splash") != 0) return TRUE;
    search->found = window;
    return FALSE;
}

}  // namespace

HWND find_splash_window(DWORD pid)
{
    WindowSearch search{pid, NULL};
    EnumWindows(match_splash, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

RECT work_area()
{
    RECT area{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    return area;
}

bool display_scaled()
{
    HDC screen = GetDC(NULL);
    bool scaled = GetDeviceCaps(screen, DESKTOPHORZRES) != GetDeviceCaps(screen, HORZRES);
    ReleaseDC(NULL, screen);
    return scaled;
}

std::vector<uint32_t> capture_screen(const RECT& area)
{
    int width = area.right - area.left;
    int height = area.bottom - area.top;
    std::vector<uint32_t> pixels;
    if (width <= 0 || height <= 0) return pixels;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC screen = GetDC(NULL);
    HDC memory = CreateCompatibleDC(screen);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, NULL, 0);
    if (bitmap != NULL) {
        HGDIOBJ previous = SelectObject(memory, bitmap);
        if (BitBlt(memory, 0, 0, width, height, screen, area.left, area.top, SRCCOPY | CAPTUREBLT)) {
            const uint32_t* first = static_cast<const uint32_t*>(bits);
            pixels.assign(first, first + (size_t)width * height);
            for (uint32_t& pixel : pixels) pixel &= 0x00FFFFFF;
        }
        SelectObject(memory, previous);
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    ReleaseDC(NULL, screen);
    return pixels;
}

bool eventually(const std::function<bool()>& condition, DWORD timeout_ms)
{
    ULONGLONG deadline = GetTickCount64() + timeout_ms;
    for (;;) {
        if (condition()) return true;
        if (GetTickCount64() >= deadline) return condition();
        Sleep(10);
    }
}

}  // namespace tolbek_test
