/* ******************************************************************
 * system_dlls.h — DLLs every 64-bit Windows (7 SP1 and later) has.
 *
 * The dependency check takes an import of one of these as met. The list
 * is kept conservative: a DLL belongs here only when Windows itself ships
 * it in System32 on every edition the launcher runs on. Runtimes that an
 * application must bring or have installed are NOT system DLLs: the
 * Visual C++ runtime (vcruntime*.dll, msvcp*.dll, msvcr1*.dll), the MinGW
 * runtime (libstdc++-6.dll, libgcc_s_*.dll, libwinpthread-1.dll), the
 * DirectX redistributables (d3dx*.dll, xinput1_3.dll) and the like. The
 * names api-ms-win-* and ext-ms-win-* are API sets the loader resolves
 * itself; the Universal CRT (ucrtbase.dll and its api-ms-win-crt-* sets)
 * is part of Windows 10 and an update of older systems.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_CHECK_SYSTEM_DLLS_H
#define TOLBEK_PACKER_CHECK_SYSTEM_DLLS_H

#include <string_view>

/* Whether `name` (a DLL's file name, in any case) is a system DLL. */
bool is_system_dll(std::string_view name);

#endif
