/* ******************************************************************
 * decode_thread_win32.cpp — the reader's second thread on Windows.
 *
 * A slim lock and a condition variable: neither needs a kernel object,
 * and waking the other thread costs no round trip to anyone.
 ****************************************************************** */
#include "payload/decode_thread.h"

#include <windows.h>

/* The decoder's own frames are shallow; the reservation keeps the
 * launcher's large main-thread stack from being copied to this one. */
#define DECODE_THREAD_STACK_BYTES (256 * 1024)

static SRWLOCK DecodeLock = SRWLOCK_INIT;
static CONDITION_VARIABLE DecodeSignal = CONDITION_VARIABLE_INIT;
static HANDLE DecodeThread = NULL;

static DWORD WINAPI run_body(void* body)
{
    ((void (*)(void))body)();
    return 0;
}

bool decode_thread_start(void (*body)(void))
{
    HANDLE thread = CreateThread(NULL, DECODE_THREAD_STACK_BYTES, run_body, (void*)body,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, NULL);
    if (thread == NULL) return false;
    DecodeThread = thread;
    return true;
}

void decode_thread_join(void)
{
    if (DecodeThread == NULL) return;
    WaitForSingleObject(DecodeThread, INFINITE);
    CloseHandle(DecodeThread);
    DecodeThread = NULL;
}

void decode_lock(void) { AcquireSRWLockExclusive(&DecodeLock); }

void decode_unlock(void) { ReleaseSRWLockExclusive(&DecodeLock); }

void decode_wait(void) { SleepConditionVariableSRW(&DecodeSignal, &DecodeLock, INFINITE, 0); }

void decode_signal(void) { WakeAllConditionVariable(&DecodeSignal); }
