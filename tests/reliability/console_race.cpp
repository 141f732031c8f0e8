// console_race: drives the parent's console control handler in-process,
// the way the system would, against real children and real folders.
//
// A GUI launcher has no console to send events to, so this program takes
// the parent's place: for each iteration it makes an extraction folder,
// starts the child with the real launch_child() (which starts this same
// program again: with RACE_CHILD_SLEEP_MS set, that copy only sleeps and
// exits with 5), and runs the real supervise_child() on the main thread
// while one or two threads call console_control_handler() at chosen
// moments: before the child is registered, while it runs, after it ended.
// Then it checks what must hold whatever the order was:
//   - when supervise_child() returns (the parent's process ends next), the
//     child has ended and the folder is gone;
//   - supervise_child() returned the child's status (0 when the handler
//     had to terminate it after the grace period);
//   - every handler call returned FALSE;
//   - ChildProcess is NULL, the child has ended;
//   - both handles to the child were closed exactly once (the one in
//     ChildProcess and the wait loop's own copy), and no CloseHandle call
//     of the process failed (a second close of a handle fails);
//   - the folder is gone.
// Handle closes are counted by replacing this program's import slot for
// CloseHandle, through which the launcher core's calls go.
//
//   console_race ROOT SCENARIO ITERATIONS
// SCENARIO: race (random moments), grace (a child that outlives the grace
// period), ignored (an event the handler leaves alone). Prints one "FAIL"
// line per broken check, then "done"; exits 1 when anything failed.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "launcher/child.h"
#include "launcher/cleanup.h"
#include "launcher/fatal.h"
#include "launcher/state.h"
#include "paths/path_buffer.h"
#include "tests/fixtures/import_slot.h"

extern "C" {
int _dowildcard = 0;
}

/*-*******************************************************
 *  Import slots
 *********************************************************/

// The import address table entries the linker made for these functions.
extern "C" void* __imp_CloseHandle;
extern "C" void* __imp_CreateProcessW;

typedef BOOL(WINAPI* CloseHandleFunction)(HANDLE);
typedef BOOL(WINAPI* CreateProcessFunction)(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                                            DWORD, LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION);

static CloseHandleFunction RealCloseHandle;
static CreateProcessFunction RealCreateProcessW;

static std::atomic<DWORD> WatchedChildId;
static std::atomic<int> ChildHandleCloses;
static std::atomic<int> FailedCloses;
static HANDLE ChildWatch;  // this program's own handle on the child

static BOOL WINAPI counting_close(HANDLE handle)
{
    DWORD saved = GetLastError();
    DWORD id = GetProcessId(handle);
    SetLastError(saved);
    BOOL closed = RealCloseHandle(handle);
    if (!closed) FailedCloses++;
    else if (id != 0 && id == WatchedChildId.load()) ChildHandleCloses++;
    return closed;
}

// launch_child's CreateProcessW: notes the child and keeps a handle on it
// that the launcher code never sees.
static BOOL WINAPI recording_create_process(LPCWSTR application, LPWSTR command_line,
                                            LPSECURITY_ATTRIBUTES process_attributes,
                                            LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit, DWORD flags,
                                            LPVOID environment, LPCWSTR directory, LPSTARTUPINFOW startup,
                                            LPPROCESS_INFORMATION information)
{
    BOOL started = RealCreateProcessW(application, command_line, process_attributes, thread_attributes, inherit,
                                      flags, environment, directory, startup, information);
    DWORD error = GetLastError();
    if (started) {
        WatchedChildId = information->dwProcessId;
        HANDLE self = GetCurrentProcess();
        DuplicateHandle(self, information->hProcess, self, &ChildWatch, SYNCHRONIZE, FALSE, 0);
    }
    SetLastError(error);
    return started;
}

static bool install_hooks(void)
{
    void* original = replace_import_slot(&__imp_CloseHandle, (void*)counting_close);
    if (original == nullptr) return false;
    RealCloseHandle = (CloseHandleFunction)original;
    original = replace_import_slot(&__imp_CreateProcessW, (void*)recording_create_process);
    if (original == nullptr) return false;
    RealCreateProcessW = (CreateProcessFunction)original;
    return true;
}

/*-*******************************************************
 *  One iteration
 *********************************************************/

struct Plan {
    DWORD child_sleep_ms;  // how long the child lives
    DWORD launch_at_ms;    // when the child is started (extraction before)
    DWORD handler_at_ms;   // when the handler threads call in
    bool after_launch;     // handler_at_ms counts from the child's registration
    int handlers;          // 1 or 2 threads at that moment
    DWORD event;           // the control event they pass
    DWORD expected_status; // what supervise_child must return
};

static const DWORD CLEANUP_EVENTS[] = {CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT,
                                       CTRL_SHUTDOWN_EVENT};
static const DWORD CHILD_STATUS = 5;
static const DWORD UNKNOWN_EVENT = 0x7F;

static int Failures;

static void fail(int iteration, const char* what)
{
    printf("FAIL #%d: %s\n", iteration, what);
    fflush(stdout);
    Failures++;
}

static void make_folder(const std::wstring& folder)
{
    CreateDirectoryW(folder.c_str(), NULL);
    CreateDirectoryW((folder + L"\\sub").c_str(), NULL);
    for (const wchar_t* name : {L"\\app.dll", L"\\sub\\data.txt"}) {
        HANDLE file = CreateFileW((folder + name).c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        DWORD written = 0;
        WriteFile(file, "extracted", 9, &written, NULL);
        CloseHandle(file);
    }
}

static void run_iteration(int iteration, const std::wstring& root, const Plan& plan)
{
    std::wstring folder = root + L"\\iteration_" + std::to_wstring(iteration);
    make_folder(folder);
    path_copy(TargetDirectory, PATH_BUFFER_CAPACITY, folder.c_str());
    extraction_started.store(true);
    WatchedChildId = 0;
    ChildHandleCloses = 0;
    FailedCloses = 0;
    SetEnvironmentVariableW(L"RACE_CHILD_SLEEP_MS", std::to_wstring(plan.child_sleep_ms).c_str());

    std::atomic<int> handled_true{0};
    std::vector<std::thread> handlers;
    for (int i = 0; i < plan.handlers; i++) {
        handlers.emplace_back([&plan, &handled_true] {
            /* A process start under Wine on a busy machine can take longer
             * than any fixed delay: a scenario about a running child waits
             * for it to be there. */
            while (plan.after_launch && ChildProcess.load() == NULL) Sleep(1);
            Sleep(plan.handler_at_ms);
            if (console_control_handler(plan.event)) handled_true++;
        });
    }
    Sleep(plan.launch_at_ms);
    launch_child();
    DWORD status = supervise_child();
    /* The parent's process ends right after this return: the child must
     * have ended and the folder be gone already, whatever a handler does. */
    if (ChildWatch == NULL || WaitForSingleObject(ChildWatch, 0) != WAIT_OBJECT_0) {
        fail(iteration, "supervise_child returned while the child still runs");
    }
    if (GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES) {
        fail(iteration, "supervise_child returned with the folder still there");
    }
    for (std::thread& handler : handlers) handler.join();

    if (status != plan.expected_status) fail(iteration, ("status " + std::to_string(status)).c_str());
    if (handled_true != 0) fail(iteration, "the handler returned TRUE");
    if (ChildProcess.load() != NULL) fail(iteration, "ChildProcess still holds a handle");
    if (ChildHandleCloses != 2) {
        fail(iteration, ("child handles closed " + std::to_string(ChildHandleCloses) + " times").c_str());
    }
    if (FailedCloses != 0) fail(iteration, "a CloseHandle call failed");
    if (GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES) fail(iteration, "the folder is still there");
    if (ChildWatch != NULL) RealCloseHandle(ChildWatch);
    ChildWatch = NULL;
}

/*-*******************************************************
 *  Scenarios
 *********************************************************/

static uint32_t next_random(uint32_t* state)
{
    uint32_t x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return *state = x;
}

template <size_t N>
static DWORD pick(const DWORD (&values)[N], uint32_t* state)
{
    return values[next_random(state) % N];
}

// Moments spread over extraction, the child's start, its run and its end.
static Plan race_plan(uint32_t* state)
{
    static const DWORD SLEEPS[] = {0, 15, 60, 200};
    static const DWORD LAUNCHES[] = {0, 5, 30};
    static const DWORD HANDLERS_AT[] = {0, 2, 10, 40, 120, 300};
    Plan plan;
    plan.child_sleep_ms = pick(SLEEPS, state);
    plan.launch_at_ms = pick(LAUNCHES, state);
    plan.handler_at_ms = pick(HANDLERS_AT, state);
    plan.after_launch = false;
    plan.handlers = next_random(state) % 3 == 0 ? 2 : 1;
    plan.event = pick(CLEANUP_EVENTS, state);
    plan.expected_status = CHILD_STATUS;
    return plan;
}

static Plan scenario_plan(const std::wstring& scenario, uint32_t* state)
{
    if (scenario == L"grace") {
        /* Running well past the grace period: terminated with status 0. */
        return Plan{CHILD_GRACE_PERIOD_MS + 3000, 0, 200, true, 1, CTRL_CLOSE_EVENT, TERMINATED_CHILD_EXIT_CODE};
    }
    if (scenario == L"ignored") {
        Plan plan = race_plan(state);
        plan.event = UNKNOWN_EVENT;
        return plan;
    }
    return race_plan(state);
}

int wmain(int argc, wchar_t** argv)
{
    wchar_t sleep_ms[32];
    if (GetEnvironmentVariableW(L"RACE_CHILD_SLEEP_MS", sleep_ms, 32) > 0) {
        /* The relaunched child. */
        Sleep(wcstoul(sleep_ms, NULL, 10));
        return CHILD_STATUS;
    }
    install_quiet_abort();
    if (argc < 4) return 99;
    if (!install_hooks()) {
        printf("FAIL: cannot replace the import slots\n");
        return 1;
    }
    uint32_t state = 2463534242u;
    int iterations = _wtoi(argv[3]);
    for (int i = 0; i < iterations; i++) run_iteration(i, argv[1], scenario_plan(argv[2], &state));
    printf("done %d\n", iterations);
    return Failures == 0 ? 0 : 1;
}
