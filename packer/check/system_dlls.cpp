/* ******************************************************************
 * system_dlls.cpp — DLLs every 64-bit Windows has.
 ****************************************************************** */
#include "packer/check/system_dlls.h"

#include <string>

/* System32 DLLs, in lower case, by area. */
static const char* const SYSTEM_DLLS[] = {
    /* kernel, loader, base services */
    "ntdll.dll", "kernel32.dll", "kernelbase.dll", "advapi32.dll", "psapi.dll", "version.dll",
    "userenv.dll", "powrprof.dll", "dbghelp.dll", "imagehlp.dll", "wtsapi32.dll", "sechost.dll",
    "cfgmgr32.dll", "setupapi.dll", "newdev.dll", "pdh.dll", "avrt.dll", "winmm.dll",
    /* C runtime that is part of Windows */
    "msvcrt.dll", "ucrtbase.dll",
    /* windows, graphics, shell */
    "user32.dll", "gdi32.dll", "gdiplus.dll", "comctl32.dll", "comdlg32.dll", "shell32.dll", "shlwapi.dll",
    "uxtheme.dll", "dwmapi.dll", "imm32.dll", "msimg32.dll", "usp10.dll", "oleacc.dll",
    "propsys.dll", "windowscodecs.dll", "winspool.drv", "opengl32.dll", "glu32.dll", "d2d1.dll",
    "dwrite.dll", "d3d9.dll", "d3d11.dll", "dxgi.dll", "dinput8.dll",
    "dsound.dll", "xinput9_1_0.dll", "hid.dll", "winusb.dll",
    /* COM, RPC */
    "ole32.dll", "oleaut32.dll", "rpcrt4.dll", "urlmon.dll",
    /* security, cryptography */
    "crypt32.dll", "bcrypt.dll", "ncrypt.dll", "secur32.dll", "sspicli.dll", "wintrust.dll",
    "credui.dll", "cryptbase.dll", "winscard.dll",
    /* network */
    "ws2_32.dll", "wsock32.dll", "mswsock.dll", "iphlpapi.dll", "dnsapi.dll", "netapi32.dll",
    "winhttp.dll", "wininet.dll", "wldap32.dll", "mpr.dll", "normaliz.dll",
    /* audio, installer */
    "mmdevapi.dll", "ksuser.dll", "msi.dll",
};

static std::string lower_ascii(std::string_view name)
{
    std::string lower(name);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    }
    return lower;
}

bool is_system_dll(std::string_view name)
{
    std::string lower = lower_ascii(name);
    if (lower.rfind("api-ms-win-", 0) == 0 || lower.rfind("ext-ms-", 0) == 0) return true;
    for (const char* known : SYSTEM_DLLS) {
        if (lower == known) return true;
    }
    return false;
}
