#include "tests/support/handle_closes.h"

#include <atomic>

#include "tests/fixtures/import_slot.h"

// The import address table entry the linker made for CloseHandle in this
// program.
extern "C" void* __imp_CloseHandle;

namespace tolbek_test {

namespace {

typedef BOOL(WINAPI* CloseHandleFunction)(HANDLE);

std::atomic<CloseHandleFunction> RealCloseHandle{nullptr};
std::atomic<DWORD> WatchedProcessId{0};
std::atomic<int> WatchedCloses{0};
std::atomic<int> FailedCloses{0};

BOOL WINAPI counting_close(HANDLE handle)
{
    DWORD saved = GetLastError();
    DWORD id = GetProcessId(handle);  // 0 for a handle of another kind
    SetLastError(saved);
    BOOL closed = RealCloseHandle.load()(handle);
    if (!closed) {
        saved = GetLastError();
        FailedCloses++;
        SetLastError(saved);
    } else if (id != 0 && id == WatchedProcessId.load()) {
        WatchedCloses++;
    }
    return closed;
}

}  // namespace

bool count_handle_closes()
{
    if (RealCloseHandle.load() != nullptr) return true;
    // Set before the slot changes: a call through the new slot needs it.
    RealCloseHandle.store(reinterpret_cast<CloseHandleFunction>(__imp_CloseHandle));
    void* original = replace_import_slot(&__imp_CloseHandle, reinterpret_cast<void*>(counting_close));
    if (original == nullptr) {
        RealCloseHandle.store(nullptr);
        return false;
    }
    return true;
}

void watch_closes_of(DWORD process_id)
{
    WatchedProcessId.store(process_id);
    WatchedCloses.store(0);
    FailedCloses.store(0);
}

int watched_closes()
{
    return WatchedCloses.load();
}

int failed_closes()
{
    return FailedCloses.load();
}

}  // namespace tolbek_test
