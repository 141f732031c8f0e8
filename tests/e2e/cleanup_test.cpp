// The parent's clean-up. folder_remove and the console control
// handler are called in this process, on the launcher's own state, with a
// real child process (a sleeping core_probe) registered where the handler
// looks for it. The hand-over of the child between a handler thread and the
// wait loop of supervise_child runs in core_probe ("cleanup-race"), since
// launch_child starts the running executable again.
#include <gtest/gtest.h>

#include <thread>

#include "launcher/cleanup.h"
#include "launcher/state.h"
#include "launcher/target_folder.h"
#include "paths/path_buffer.h"
#include "tests/e2e/launcher_run.h"
#include "tests/e2e/strict_handles.h"
#include "tests/support/handle_closes.h"
#include "tests/support/probe.h"

using namespace tolbek_test;

namespace {

// The retry pauses of a removal that never succeeds, less a little for the
// timer's granularity.
const ULONGLONG ALL_RETRY_PAUSES_MS = DELETE_RETRY_COUNT * DELETE_RETRY_PAUSE_MS - 100;

void set_target_directory(const std::wstring& path)
{
    path_copy(TargetDirectory, PATH_BUFFER_CAPACITY, path.c_str());
}

// A small extraction-like tree: files at three levels.
void fill_tree(const std::wstring& root)
{
    CreateDirectoryW(root.c_str(), nullptr);
    CreateDirectoryW((root + L"\\sub").c_str(), nullptr);
    CreateDirectoryW((root + L"\\sub\\deeper").c_str(), nullptr);
    write_file(root + L"\\app.dll", "dll");
    write_file(root + L"\\sub\\data.txt", "data");
    write_file(root + L"\\sub\\deeper\\empty.txt", "");
}

// Resets the launcher's state around every test of this program.
class CleanupState : public testing::Test {
protected:
    void SetUp() override
    {
        enable_strict_handle_checks();
        reset();
    }
    void TearDown() override { reset(); }

    static void reset()
    {
        HANDLE child = ChildProcess.exchange(nullptr);
        if (child != nullptr) {
            TerminateProcess(child, 0);
            CloseHandle(child);
        }
        extraction_started.store(false);
        TargetDirectory[0] = L'\0';
    }
};

/*-*******************************************************
 *  folder_remove
 *********************************************************/

struct RemoveCase {
    const char* name;
    bool exists;          // the folder is there at the start
    int hold_ms;          // a file held without delete sharing: 0 none, -1 throughout
    bool gone;            // the folder is gone afterwards
    ULONGLONG min_ms;     // the call lasts at least this long
    ULONGLONG max_ms;     // and at most this long (0: no bound)
};

void PrintTo(const RemoveCase& c, std::ostream* os)
{
    *os << c.name;
}

class RemoveTargetDirectory : public CleanupState, public testing::WithParamInterface<RemoveCase> {};

TEST_P(RemoveTargetDirectory, RetriesWhileTheFolderStays)
{
    const RemoveCase& c = GetParam();
    PrivateFolder work(L"e2e_remove");
    std::wstring target = work.path() + L"\\Morvane9K_1_000001";
    if (c.exists) fill_tree(target);
    set_target_directory(target);

    HANDLE held = INVALID_HANDLE_VALUE;
    if (c.hold_ms != 0) {
        held = CreateFileW((target + L"\\sub\\data.txt").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
    }
    std::thread releaser;
    if (c.hold_ms > 0) {
        releaser = std::thread([held, &c] {
            Sleep((DWORD)c.hold_ms);
            CloseHandle(held);
        });
    }

    ULONGLONG start = GetTickCount64();
    folder_remove(&TargetFolder);
    ULONGLONG elapsed = GetTickCount64() - start;
    if (releaser.joinable()) releaser.join();
    if (c.hold_ms < 0) CloseHandle(held);

    EXPECT_EQ(!is_directory(target), c.gone);
    EXPECT_GE(elapsed, c.min_ms);
    if (c.max_ms != 0) {
        EXPECT_LT(elapsed, c.max_ms);
    }
}

const RemoveCase REMOVE_CASES[] = {
    {"tree_of_files", true, 0, true, 0, 0},
    // Returns without the retries, which would take two seconds.
    {"already_gone", false, 0, true, 0, ALL_RETRY_PAUSES_MS / 2},
    // Every attempt fails: the first, then 20 more after a pause each.
    {"file_held_throughout", true, -1, false, ALL_RETRY_PAUSES_MS, 0},
    {"file_released_during_retries", true, 500, true, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Folders, RemoveTargetDirectory, testing::ValuesIn(REMOVE_CASES),
                         [](const testing::TestParamInfo<RemoveCase>& info) { return info.param.name; });

/*-*******************************************************
 *  A failure exit (core_probe fail-in-folder)
 *********************************************************/

struct FailureCase {
    const char* name;
    const wchar_t* hold;  // "held": the process holds its folder, as after making it
    const wchar_t* how;   // "error": fatal_error; "abort": runtime_abort
    const wchar_t* role;
    DWORD status;
    bool gone;
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class FailureExit : public testing::TestWithParam<FailureCase> {};

TEST_P(FailureExit, RemovesOnlyTheParentsOwnFolder)
{
    const FailureCase& c = GetParam();
    PrivateFolder work(L"e2e_failure_exit");
    std::wstring target = work.path() + L"\\Morvane9K_1_000005";
    fill_tree(target);
    ProcessResult result = run_probe({L"fail-in-folder", target, c.hold, c.how, c.role});
    EXPECT_EQ(result.exit_code, c.status) << result.out << result.err;
    EXPECT_EQ(result.out, c.status == 2 ? "Error, couldn't decode attached data.\n" : "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(!is_directory(target), c.gone);
}

const FailureCase FAILURE_CASES[] = {
    {"reported_failure", L"held", L"error", L"parent", 2, true},
    {"bound_violation", L"held", L"abort", L"parent", 3, true},
    // Not held: a name that was taken already, or never made, stays.
    {"folder_not_held", L"unheld", L"error", L"parent", 2, false},
    // A child's folder is its parent's to remove.
    {"child", L"held", L"error", L"child", 2, false},
};

INSTANTIATE_TEST_SUITE_P(Exits, FailureExit, testing::ValuesIn(FAILURE_CASES),
                         [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

/*-*******************************************************
 *  console_control_handler with a real child
 *********************************************************/

// A sleeping core_probe that exits with `code` after `ms`, or nullptr.
HANDLE start_sleeping_child(int ms, int code)
{
    return start_process(probe_path(),
                         command_line({probe_path(), L"sleep", std::to_wstring(ms), std::to_wstring(code)}), {},
                         nullptr, nullptr);
}

HANDLE duplicate(HANDLE handle)
{
    HANDLE copy = nullptr;
    HANDLE self = GetCurrentProcess();
    if (!DuplicateHandle(self, handle, self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) return nullptr;
    return copy;
}

const int NO_CHILD = -1;
const DWORD STILL_RUNNING = STILL_ACTIVE;

struct HandlerCase {
    const char* name;
    DWORD event;
    bool extraction;        // extraction_started
    int child_ms;           // how long the child sleeps, or NO_CHILD
    DWORD child_exit;       // the child's exit code once the handler returned
    bool slot_empty;        // ChildProcess afterwards
    bool directory_gone;
    ULONGLONG min_ms;       // the handler lasts at least this long
};

void PrintTo(const HandlerCase& c, std::ostream* os)
{
    *os << c.name;
}

class ConsoleHandler : public CleanupState, public testing::WithParamInterface<HandlerCase> {};

TEST_P(ConsoleHandler, StopsTheChildThenRemovesTheFolder)
{
    const HandlerCase& c = GetParam();
    PrivateFolder work(L"e2e_handler");
    std::wstring target = work.path() + L"\\Morvane9K_1_000002";
    fill_tree(target);
    set_target_directory(target);
    extraction_started.store(c.extraction);

    // Children that end on their own exit with 7; a terminated one with 0.
    HANDLE observer = nullptr;
    HANDLE registered = nullptr;
    if (c.child_ms != NO_CHILD) {
        registered = start_sleeping_child(c.child_ms, 7);
        ASSERT_NE(registered, nullptr) << GetLastError();
        observer = duplicate(registered);
        ASSERT_NE(observer, nullptr) << GetLastError();
        ChildProcess.store(registered);
    }

    BOOL returned = TRUE;
    ULONGLONG elapsed = 0;
    std::thread handler([&] {
        ULONGLONG start = GetTickCount64();
        returned = console_control_handler(c.event);
        elapsed = GetTickCount64() - start;
    });
    handler.join();

    EXPECT_EQ(returned, FALSE);
    EXPECT_GE(elapsed, c.min_ms);
    EXPECT_EQ(ChildProcess.load() == nullptr, c.slot_empty);
    if (!c.slot_empty) {
        EXPECT_EQ(ChildProcess.load(), registered);
    }
    EXPECT_EQ(!is_directory(target), c.directory_gone);
    if (observer != nullptr) {
        DWORD exit_code = 0;
        ASSERT_TRUE(GetExitCodeProcess(observer, &exit_code)) << GetLastError();
        EXPECT_EQ(exit_code, c.child_exit);
        TerminateProcess(observer, 0);
        WaitForSingleObject(observer, 10000);
        CloseHandle(observer);
    }
}

const HandlerCase HANDLER_CASES[] = {
    // The grace period runs out: terminated with exit code 0.
    {"ctrl_c_child_outlives_grace", CTRL_C_EVENT, true, 60000, 0, true, true, CHILD_GRACE_PERIOD_MS - 100},
    // The child ends within the grace period and keeps its own exit code.
    {"ctrl_break_child_ends_in_grace", CTRL_BREAK_EVENT, true, 300, 7, true, true, 0},
    {"close_child_ends_in_grace", CTRL_CLOSE_EVENT, true, 300, 7, true, true, 0},
    {"logoff_child_ends_in_grace", CTRL_LOGOFF_EVENT, true, 300, 7, true, true, 0},
    {"shutdown_child_ends_in_grace", CTRL_SHUTDOWN_EVENT, true, 300, 7, true, true, 0},
    // Not one of the five events: nothing happens.
    {"event_3_ignored", 3, true, 60000, STILL_RUNNING, false, false, 0},
    {"event_4_ignored", 4, true, 60000, STILL_RUNNING, false, false, 0},
    {"event_7_ignored", 7, true, 60000, STILL_RUNNING, false, false, 0},
    // Before extraction there is no folder of ours to remove.
    {"extraction_not_started_keeps_folder", CTRL_C_EVENT, false, 300, 7, true, false, 0},
    {"no_child_registered", CTRL_C_EVENT, true, NO_CHILD, 0, true, true, 0},
};

INSTANTIATE_TEST_SUITE_P(Events, ConsoleHandler, testing::ValuesIn(HANDLER_CASES),
                         [](const testing::TestParamInfo<HandlerCase>& info) { return info.param.name; });

// Two events at once (a close right after an interrupt): one handler takes
// the child, the other finds the slot empty; both end, nothing is left.
TEST_F(CleanupState, TwoHandlersAtOnceShareTheWork)
{
    PrivateFolder work(L"e2e_two_handlers");
    std::wstring target = work.path() + L"\\Morvane9K_1_000003";
    fill_tree(target);
    set_target_directory(target);
    extraction_started.store(true);
    HANDLE child = start_sleeping_child(500, 7);
    ASSERT_NE(child, nullptr) << GetLastError();
    HANDLE observer = duplicate(child);
    ASSERT_NE(observer, nullptr) << GetLastError();
    ChildProcess.store(child);
    ASSERT_TRUE(count_handle_closes());
    watch_closes_of(GetProcessId(child));

    BOOL first = TRUE, second = TRUE;
    std::thread interrupt([&] { first = console_control_handler(CTRL_C_EVENT); });
    std::thread close([&] { second = console_control_handler(CTRL_CLOSE_EVENT); });
    interrupt.join();
    close.join();

    // The registered handle is closed by exactly one of the two.
    EXPECT_EQ(watched_closes(), 1);
    EXPECT_EQ(failed_closes(), 0);
    EXPECT_EQ(first, FALSE);
    EXPECT_EQ(second, FALSE);
    EXPECT_EQ(ChildProcess.load(), nullptr);
    EXPECT_FALSE(is_directory(target));
    DWORD exit_code = 0;
    EXPECT_EQ(WaitForSingleObject(observer, 10000), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeProcess(observer, &exit_code)) << GetLastError();
    EXPECT_EQ(exit_code, 7u);
    CloseHandle(observer);
}

/*-*******************************************************
 *  Handler against the wait loop (core_probe cleanup-race)
 *********************************************************/

struct RaceCase {
    const char* name;
    int child_ms;
    DWORD event;
    int delay_ms;               // before the handler is called
    const char* after_handler;  // slot and folder right after the handler
    const char* supervise;      // supervise_child's result
    const char* child_exit;
    ULONGLONG min_handler_ms;
    bool handler_first;  // the wait loop starts once the handler took the child
};

void PrintTo(const RaceCase& c, std::ostream* os)
{
    *os << c.name;
}

class HandlerDuringSupervision : public testing::TestWithParam<RaceCase> {};

TEST_P(HandlerDuringSupervision, HandsTheChildOverExactlyOnce)
{
    const RaceCase& c = GetParam();
    PrivateFolder work(L"e2e_race");
    std::wstring target = work.path() + L"\\Morvane9K_1_000004";
    fill_tree(target);
    std::vector<std::wstring> arguments = {L"cleanup-race", target, std::to_wstring(c.child_ms), L"7",
                                           std::to_wstring(c.event), std::to_wstring(c.delay_ms)};
    if (c.handler_first) arguments.push_back(L"handler-first");
    ProcessResult result = run_probe(arguments);
    ASSERT_EQ(result.exit_code, 0u) << result.out << result.err;
    const std::string& out = result.out;
    EXPECT_EQ(value_after(out, "loop-after-handler="), c.handler_first ? "yes" : "<missing>");
    EXPECT_EQ(value_after(out, "handler="), "0");
    EXPECT_GE(std::stoull(value_after(out, "handler-ms=")), c.min_handler_ms);
    EXPECT_EQ(value_after(out, "after-handler="), c.after_handler);
    EXPECT_EQ(value_after(out, "supervise="), c.supervise);
    EXPECT_EQ(value_after(out, "child-exit="), c.child_exit);
    // Whoever took the child, in the end it is gone and so is the folder.
    EXPECT_EQ(value_after(out, "after-all="), "slot-empty dir-gone");
    EXPECT_FALSE(is_directory(target));
    // The handle in ChildProcess and the wait loop's own copy, each closed
    // once, by whichever thread held it; a second close would fail.
    EXPECT_EQ(value_after(out, "child-closes="), "2");
    EXPECT_EQ(value_after(out, "failed-closes="), "0");
}

const RaceCase RACE_CASES[] = {
    // The handler takes the child while the loop waits on its own handle;
    // the terminated child's 0 becomes the loop's result.
    {"handler_terminates_child", 60000, CTRL_C_EVENT, 300, "slot-empty dir-gone", "0", "0",
     CHILD_GRACE_PERIOD_MS - 100, false},
    {"child_ends_within_grace", 1500, CTRL_BREAK_EVENT, 300, "slot-empty dir-gone", "7", "7", 0, false},
    {"ignored_event_leaves_loop_in_charge", 1500, 4, 300, "slot-held dir-present", "7", "7", 0, false},
    // The handler has taken the child before the loop's first wait; the
    // loop still waits for the child's end and returns the child's own code.
    {"handler_before_the_loop", 1500, CTRL_C_EVENT, 0, "slot-empty dir-gone", "7", "7", 0, true},
};

INSTANTIATE_TEST_SUITE_P(Timings, HandlerDuringSupervision, testing::ValuesIn(RACE_CASES),
                         [](const testing::TestParamInfo<RaceCase>& info) { return info.param.name; });

}  // namespace
