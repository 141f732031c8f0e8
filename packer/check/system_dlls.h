/* ******************************************************************
 * system_dlls.h — which DLLs Windows itself has, and which it never has.
 *
 * The dependency check takes an import of a system DLL as met. A DLL is a
 * system DLL when it is in System32 on every supported 64-bit Windows
 * (Windows 10 1607 and later and Windows 11, every edition): the list is
 * data, in packer/check/windows_dlls/, with its sources. Names beginning with
 * api-ms-win- or ext-ms- are API sets, which the loader resolves itself.
 *
 * Two kinds of names are sorted out for the refusal's advice:
 *   - DLLs that Windows has on some editions, or with some optional
 *     features, only (the N editions' media DLLs, Hyper-V's, server
 *     roles'): the user who knows the target machines have one accepts it;
 *   - redistributables, which no Windows includes: the Visual C++
 *     runtime, the DirectX SDK's files and the DLLs GPU drivers install.
 *     A program that needs one ships it, or accepts it when it is known to
 *     be installed. They are named by family so the user knows which.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_CHECK_SYSTEM_DLLS_H
#define TOLBEK_PACKER_CHECK_SYSTEM_DLLS_H

#include <string_view>

enum class DllOrigin {
    SYSTEM,           /* every supported Windows has it */
    SOME_EDITIONS,    /* some editions or optional features add it */
    REDISTRIBUTABLE,  /* of a family no Windows includes */
    UNKNOWN,          /* the application's own, or a third party's */
};

struct DllVerdict {
    DllOrigin origin;
    const char* family; /* REDISTRIBUTABLE: e.g. "the Visual C++ runtime"; else "" */
};

/* What `name` (a DLL's file name, in any case) is. */
DllVerdict classify_dll(std::string_view name);

/* Whether `name` (a DLL's file name, in any case) is a system DLL. */
bool is_system_dll(std::string_view name);

#endif
