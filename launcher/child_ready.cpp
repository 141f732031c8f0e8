/* ******************************************************************
 * child_ready.cpp — the child's hand-off, as an event for the parent.
 ****************************************************************** */
#include "launcher/child_ready.h"

#include <stdlib.h>
#include <wchar.h>

#include "paths/environment.h"

#define EVENT_PREFIX L"Local\\TolbekOnefileReady-"
#define EVENT_NAME_CAPACITY 64

/* The parent's event; NULL when there is none. */
static HANDLE ReadyEvent;

/* The event's name for the parent `id` (decimal text). */
static bool event_name(wchar_t name[EVENT_NAME_CAPACITY], const wchar_t* id)
{
    size_t length = wcslen(id);
    if (length == 0 || length > 10) return false;
    for (size_t i = 0; i < length; i++) {
        if (id[i] < L'0' || id[i] > L'9') return false;
    }
    wcscpy(name, EVENT_PREFIX);
    wcscat(name, id);
    return true;
}

void child_ready_prepare(void)
{
    wchar_t id[128];
    wchar_t name[EVENT_NAME_CAPACITY];
    format_process_id(GetCurrentProcessId(), id, 128);
    if (!event_name(name, id)) return;
    HANDLE event = CreateEventW(NULL, TRUE, FALSE, name);
    /* Read at once: CreateEventW reports an existing object through it. */
    DWORD code = GetLastError();
    if (event != NULL && code == ERROR_ALREADY_EXISTS) {
        CloseHandle(event);
        return;
    }
    ReadyEvent = event;
}

void child_ready_signal(void)
{
    wchar_t* id = environment_get(ENV_ONEFILE_PARENT);
    wchar_t name[EVENT_NAME_CAPACITY];
    bool named = id != NULL && event_name(name, id);
    free(id);
    if (!named) return;
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name);
    if (event == NULL) return;
    SetEvent(event);
    CloseHandle(event);
}

void child_ready_wait(void)
{
    if (ReadyEvent != NULL) WaitForSingleObject(ReadyEvent, CHILD_READY_WAIT_MS);
}

void child_ready_release(void)
{
    if (ReadyEvent != NULL) SetEvent(ReadyEvent);
}
