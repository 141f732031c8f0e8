/* ******************************************************************
 * OnefileSplashScreen.cpp — the picture shown while the application starts.
 *
 * WIC decodes the PNG resource into premultiplied BGRA, the pixel layout
 * UpdateLayeredWindow blends, and a layered popup shows it. The system draws
 * a layered window from the bitmap handed to UpdateLayeredWindow, so the
 * window needs no painting and the launcher runs no message loop for it.
 ****************************************************************** */
#include "static_src/OnefileSplashScreen.h"

#include <windows.h>
#include <objbase.h>
#include <wincodec.h>
#include <assert.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "launcher/state.h"
#include "paths/environment.h"
#include "paths/path_buffer.h"
#include "paths/template.h"

/*-*******************************************************
 *  Platform constants
 *********************************************************/

/* Held here rather than taken from libuuid, which the launcher does not
 * link; the values are fixed by the platform. */
static const CLSID PNG_DECODER_CLASS = /* CLSID_WICPngDecoder */
    {0x389ea17b, 0x5078, 0x4cde, {0xb6, 0xef, 0x25, 0xc1, 0x51, 0x75, 0xc7, 0x51}};
static const IID DECODER_INTERFACE = /* IID_IWICBitmapDecoder */
    {0x9edde9e7, 0x8dee, 0x47ea, {0x99, 0xdf, 0xe6, 0xfa, 0xf2, 0xed, 0x44, 0xbf}};
static const GUID PREMULTIPLIED_BGRA = /* GUID_WICPixelFormat32bppPBGRA */
    {0x6fddc324, 0x4e03, 0x4bfe, {0xb1, 0x85, 0x3d, 0x77, 0x76, 0x8d, 0xc9, 0x10}};

/* The narrow forms of RT_RCDATA and IDC_ARROW: the headers' own macros turn
 * wide under UNICODE, while the calls below are the ANSI ones. */
#define SPLASH_RESOURCE_TYPE MAKEINTRESOURCEA(10)
#define ARROW_CURSOR MAKEINTRESOURCEA(32512)

#define SPLASH_CLASS_NAME "Splash"
#define BYTES_PER_PIXEL 4

/*-*******************************************************
 *  Switch
 *********************************************************/

/* True when TOLBEK_SPLASH_SCREEN is exactly "0" or "off" (any case of
 * its letters; nothing is trimmed). No other letter folds to these in any
 * case rule. */
static bool splash_switched_off(void)
{
    wchar_t* value = environment_get(ENV_SPLASH_SCREEN);
    if (value == NULL) return false;
    bool off = wcscmp(value, L"0") == 0 || _wcsicmp(value, L"off") == 0;
    free(value);
    return off;
}

/*-*******************************************************
 *  Decoding
 *********************************************************/

/* Copies the resource `found` into a movable global block and wraps it in a
 * stream that frees the block on its last release. NULL on any failure,
 * with nothing left allocated. */
static IStream* open_resource_stream(HRSRC found)
{
    DWORD size = SizeofResource(NULL, found);
    if (size == 0) return NULL;
    HGLOBAL loaded = LoadResource(NULL, found);
    if (loaded == NULL) return NULL;
    const void* bytes = LockResource(loaded);
    if (bytes == NULL) return NULL;

    /* The stream needs an HGLOBAL of its own: resource memory is read-only
     * and is not a global block. */
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    if (block == NULL) return NULL;
    void* target = GlobalLock(block);
    if (target == NULL) {
        GlobalFree(block);
        return NULL;
    }
    memcpy(target, bytes, size);
    GlobalUnlock(block);

    IStream* stream = NULL;
    if (FAILED(CreateStreamOnHGlobal(block, TRUE, &stream))) {
        GlobalFree(block);
        return NULL;
    }
    return stream;
}

/* Binds `decoder` to `stream` and returns its one frame; NULL when the
 * picture does not decode or holds other than exactly one frame. */
static IWICBitmapFrameDecode* read_single_frame(IWICBitmapDecoder* decoder, IStream* stream)
{
    if (FAILED(decoder->Initialize(stream, WICDecodeMetadataCacheOnLoad))) return NULL;
    UINT count = 0;
    if (FAILED(decoder->GetFrameCount(&count)) || count != 1) return NULL;
    IWICBitmapFrameDecode* frame = NULL;
    if (FAILED(decoder->GetFrame(0, &frame))) return NULL;
    return frame;
}

/* Decodes the PNG in `stream` into a premultiplied BGRA source, or NULL.
 * Takes over `stream`: it is released before returning, in every case. */
static IWICBitmapSource* decode_premultiplied(IStream* stream)
{
    IWICBitmapDecoder* decoder = NULL;
    IWICBitmapSource* converted = NULL;
    if (SUCCEEDED(CoCreateInstance(PNG_DECODER_CLASS, NULL, CLSCTX_INPROC_SERVER,
                                   DECODER_INTERFACE, (void**)&decoder))) {
        IWICBitmapFrameDecode* frame = read_single_frame(decoder, stream);
        if (frame != NULL) {
            /* Its result adds nothing: `converted` is set or stays NULL. */
            WICConvertBitmapSource(PREMULTIPLIED_BGRA, frame, &converted);
            frame->Release();
        }
        decoder->Release();
    }
    stream->Release();
    return converted;
}

/* Copies `source` into a new top-down 32-bit DIB section and returns it, or
 * NULL when the source has no size or the section cannot be made.
 * Takes over `source`: it is released before returning, in every case. */
static HBITMAP copy_into_dib(IWICBitmapSource* source)
{
    UINT width = 0;
    UINT height = 0;
    HBITMAP bitmap = NULL;
    void* bits = NULL;
    if (SUCCEEDED(source->GetSize(&width, &height)) && width != 0 && height != 0) {
        BITMAPINFO info;
        ZeroMemory(&info, sizeof(info));
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = (LONG)width;
        /* A negative height makes the rows run top-down, as WIC delivers them. */
        info.bmiHeader.biHeight = -(LONG)height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        HDC screen = GetDC(NULL);
        bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, NULL, 0);
        ReleaseDC(NULL, screen);
    }
    UINT stride = width * BYTES_PER_PIXEL;
    /* A picture that could not be copied is no picture: no window. */
    if (bitmap != NULL && FAILED(source->CopyPixels(NULL, stride, stride * height, (BYTE*)bits))) {
        DeleteObject(bitmap);
        bitmap = NULL;
    }
    source->Release();
    return bitmap;
}

/* The picture in `found` as a premultiplied 32-bit DIB section, or NULL. */
static HBITMAP load_splash_bitmap(HRSRC found)
{
    IStream* stream = open_resource_stream(found);
    if (stream == NULL) return NULL;
    IWICBitmapSource* converted = decode_premultiplied(stream);
    if (converted == NULL) return NULL;
    return copy_into_dib(converted);
}

/*-*******************************************************
 *  Window
 *********************************************************/

/* A second registration in the same process fails harmlessly: the class
 * stays as the first one made it. */
static void register_splash_class(void)
{
    WNDCLASSA window_class;
    ZeroMemory(&window_class, sizeof(window_class));
    window_class.lpfnWndProc = DefWindowProcA;
    window_class.hCursor = LoadCursorA(NULL, ARROW_CURSOR);
    window_class.lpszClassName = SPLASH_CLASS_NAME;
    RegisterClassA(&window_class);
}

/* Top-left corner that centres a `width` x `height` picture on the primary
 * monitor's work area. Integer division truncates toward zero, so a picture
 * larger than the work area gets a negative offset and overhangs evenly. */
static POINT centred_position(LONG width, LONG height)
{
    POINT origin = {0, 0};
    HMONITOR monitor = MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO monitor_info;
    ZeroMemory(&monitor_info, sizeof(monitor_info));
    monitor_info.cbSize = sizeof(MONITORINFO);
    GetMonitorInfoA(monitor, &monitor_info);
    const RECT* work = &monitor_info.rcWork;
    POINT position;
    position.x = work->left + (work->right - work->left - width) / 2;
    position.y = work->top + (work->bottom - work->top - height) / 2;
    return position;
}

HWND show_splash_window(HBITMAP bitmap)
{
    register_splash_class();
    HWND splash_window = CreateWindowExA(WS_EX_LAYERED, SPLASH_CLASS_NAME, NULL,
                                         WS_POPUP | WS_VISIBLE, 0, 0, 0, 0,
                                         NULL, NULL, NULL, NULL);
    if (splash_window == NULL) {
        /* Fixed texts, so the report reads the same whatever the build path. */
        _assert("splash_window != NULL", "static_src\\OnefileSplashScreen", 152);
    }

    BITMAP picture;
    ZeroMemory(&picture, sizeof(picture));
    GetObjectA(bitmap, sizeof(picture), &picture);
    POINT position = centred_position(picture.bmWidth, picture.bmHeight);
    SIZE size = {picture.bmWidth, picture.bmHeight};

    HDC screen = GetDC(NULL);
    HDC memory = CreateCompatibleDC(screen);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    POINT source_origin = {0, 0};
    /* Per-pixel alpha at full constant opacity; the pixels are already
     * premultiplied, as AC_SRC_ALPHA requires. */
    BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    UpdateLayeredWindow(splash_window, screen, &position, &size, memory, &source_origin,
                        0, &blend, ULW_ALPHA);
    SelectObject(memory, previous);
    DeleteDC(memory);
    ReleaseDC(NULL, screen);
    return splash_window;
}

/*-*******************************************************
 *  Feedback file
 *********************************************************/

/* TEMP may be a folder that every user can write, and an entry of the
 * feedback file's name may already lie there: a file that an earlier
 * launcher with the same process id left behind, or a link planted to make
 * the launcher write elsewhere. The file is therefore only ever created new
 * (CREATE_NEW fails for any entry of that name, a link included, whatever
 * it points at), and an entry that is there is removed only when the
 * system opens it as itself. */
static HANDLE create_new_file(const wchar_t* path)
{
    return CreateFileW(path, GENERIC_WRITE, FILE_SHARE_WRITE, NULL, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
}

/* The final path of the open `handle` in `out`; false when there is none
 * or it does not fit. */
static bool final_path_of(HANDLE handle, wchar_t* out, DWORD capacity)
{
    DWORD length = GetFinalPathNameByHandleW(handle, out, capacity, FILE_NAME_NORMALIZED);
    return length > 0 && length < capacity;
}

/* True when `entry`, opened from `path`, is the very entry of that name:
 * its final path is its folder's final path with its own name. A system
 * that honours FILE_FLAG_OPEN_REPARSE_POINT hands out the link itself; one
 * that follows a link anyway (Wine, for a host link) hands out its target,
 * which lies elsewhere or has another name. */
static bool opened_as_itself(HANDLE entry, const wchar_t* path)
{
    static wchar_t entry_path[PATH_BUFFER_CAPACITY];
    static wchar_t folder_path[PATH_BUFFER_CAPACITY];
    const wchar_t* name = wcsrchr(path, L'\\');
    if (name == NULL || (size_t)(name - path) >= PATH_BUFFER_CAPACITY) return false;
    if (!final_path_of(entry, entry_path, PATH_BUFFER_CAPACITY)) return false;

    wmemcpy(folder_path, path, (size_t)(name - path));
    folder_path[name - path] = L'\0';
    HANDLE folder = CreateFileW(folder_path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (folder == INVALID_HANDLE_VALUE) return false;
    bool found = final_path_of(folder, folder_path, PATH_BUFFER_CAPACITY);
    CloseHandle(folder);
    if (!found) return false;

    /* A drive's root ends in a backslash already. */
    size_t folder_length = wcslen(folder_path);
    if (folder_length > 0 && folder_path[folder_length - 1] == L'\\') folder_path[folder_length - 1] = L'\0';
    if (!path_join(folder_path, PATH_BUFFER_CAPACITY, folder_path, name + 1, wcslen(name + 1))) return false;
    return CompareStringOrdinal(entry_path, -1, folder_path, -1, TRUE) == CSTR_EQUAL;
}

/* Marks the entry open as `entry` (with DELETE access) for deletion: it
 * goes when its last handle closes. */
static bool mark_for_deletion(HANDLE entry)
{
    FILE_DISPOSITION_INFO disposition;
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(entry, FileDispositionInfo, &disposition, sizeof(disposition)) != FALSE;
}

/* Whether the entry open as `entry` is the file `made` describes: its
 * volume, file index and creation time (an index may be handed to a new
 * file once the old one is gone, on file systems without a reuse count in
 * it), and neither a link nor a folder. */
static bool is_file_made(HANDLE entry, const BY_HANDLE_FILE_INFORMATION* made)
{
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileInformationByHandle(entry, &info) && info.dwVolumeSerialNumber == made->dwVolumeSerialNumber &&
           info.nFileIndexHigh == made->nFileIndexHigh && info.nFileIndexLow == made->nFileIndexLow &&
           CompareFileTime(&info.ftCreationTime, &made->ftCreationTime) == 0 &&
           (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
}

/* Deletes the entry at `path` when it is opened as itself: a file, an empty
 * folder, or a link without its target; with `made`, only the file it
 * describes. Anything else stays as it is. */
static bool remove_entry_itself(const wchar_t* path, const BY_HANDLE_FILE_INFORMATION* made)
{
    HANDLE entry = CreateFileW(path, DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               NULL, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (entry == INVALID_HANDLE_VALUE) return false;
    bool removed = (made == NULL || is_file_made(entry, made)) && opened_as_itself(entry, path) &&
                   mark_for_deletion(entry);
    CloseHandle(entry);
    return removed;
}

/* The file this launcher made, as the file system knows it. */
static struct {
    bool made;
    BY_HANDLE_FILE_INFORMATION info;
} OwnFeedbackFile;

/* At the end of the process (a return from the main sequence or any exit
 * through the runtime): deletes the feedback file the application did not
 * (as it should), so nothing stays in TEMP. */
static void remove_own_feedback_file(void)
{
    if (!OwnFeedbackFile.made) return;
    OwnFeedbackFile.made = false;
    remove_entry_itself(SplashState.feedback_path, &OwnFeedbackFile.info);
}

/* Notes `file`'s file as this launcher's own, deleted at the end. */
static void own_feedback_file(HANDLE file)
{
    if (!GetFileInformationByHandle(file, &OwnFeedbackFile.info)) return;
    OwnFeedbackFile.made = true;
    atexit(remove_own_feedback_file);
}

/* Creates the (empty) feedback file and marks the splash active; nothing
 * when the path does not expand. An entry of that name that cannot be
 * replaced safely stays: the launch goes on without a file of its own. */
static void create_feedback_file(void)
{
    if (!expand_template(SplashState.feedback_path, SPLASH_FEEDBACK_TEMPLATE, PATH_BUFFER_CAPACITY)) {
        return;
    }
    HANDLE file = create_new_file(SplashState.feedback_path);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        if ((code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) &&
            remove_entry_itself(SplashState.feedback_path, NULL)) {
            file = create_new_file(SplashState.feedback_path);
        }
    }
    /* Whether the file came to exist is left to the wait loop's polling. */
    if (file != INVALID_HANDLE_VALUE) {
        own_feedback_file(file);
        CloseHandle(file);
    }
    SplashState.active = true;
}

/*-*******************************************************
 *  Start
 *********************************************************/

void start_splash(void)
{
    if (!splash_switched_off()) {
        /* The picture is looked for before COM starts: a launcher built
         * without one then never loads COM (ole32 and with it USER32 and
         * GDI32), which under Wine costs tens of milliseconds per launch
         * and on Windows leaves an apartment window that nobody pumps. The
         * outcome is the one a missing resource has anyway. */
        HRSRC found = FindResourceA(NULL, MAKEINTRESOURCEA(SPLASH_RESOURCE_ID), SPLASH_RESOURCE_TYPE);
        if (found == NULL) return;
        /* The apartment lives as long as the launcher; WIC is its only
         * user. An earlier initialisation of the thread is just as good. */
        CoInitialize(NULL);
        HBITMAP bitmap = load_splash_bitmap(found);
        /* No picture, no splash: the launch goes on without either. */
        if (bitmap == NULL) return;
        /* The bitmap stays alive with the window, for the process's life. */
        SplashState.window = show_splash_window(bitmap);
    }
    create_feedback_file();
}
