#include "tests/e2e/strict_handles.h"

#include <windows.h>

namespace tolbek_test {

void enable_strict_handle_checks()
{
    // Looked up at run time: the headers declare it for Windows 8 targets only.
    using SetPolicyFunction = BOOL(WINAPI*)(int policy, void* buffer, SIZE_T length);
    const int STRICT_HANDLE_CHECK_POLICY = 3;
    // RaiseExceptionOnInvalidHandleReference | HandleExceptionsPermanentlyEnabled
    DWORD flags = 0x3;
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) return;
    auto set_policy = reinterpret_cast<SetPolicyFunction>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetProcessMitigationPolicy")));
    if (set_policy != nullptr) set_policy(STRICT_HANDLE_CHECK_POLICY, &flags, sizeof(flags));
}

}  // namespace tolbek_test
