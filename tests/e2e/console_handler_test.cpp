// The parent's console control handler as the console launcher runs it,
// called in this process on the launcher's own state with a real child (a
// sleeping core_probe) registered where the handler looks for it. What
// differs from the GUI launcher: an interrupt or break after the child was
// started returns TRUE, so that the main thread ends the launcher with the
// child's status, and a child the handler has to end gets
// STATUS_CONTROL_C_EXIT instead of 0.
#include <gtest/gtest.h>

#include <thread>

#include "launcher/cleanup.h"
#include "launcher/state.h"
#include "paths/path_buffer.h"
#include "tests/e2e/launcher_run.h"
#include "tests/e2e/strict_handles.h"
#include "tests/support/probe.h"

using namespace tolbek_test;

namespace {

const int NO_CHILD = -1;

// Resets the launcher's state around every test, as the console launcher.
class ConsoleState : public testing::Test {
protected:
    void SetUp() override
    {
        enable_strict_handle_checks();
        reset();
        ConsoleLauncher = true;
    }
    void TearDown() override
    {
        reset();
        ConsoleLauncher = false;
    }

    static void reset()
    {
        HANDLE child = ChildProcess.exchange(nullptr);
        if (child != nullptr) {
            TerminateProcess(child, 0);
            CloseHandle(child);
        }
        extraction_started.store(false);
        child_started.store(false);
        TargetDirectory[0] = L'\0';
    }
};

struct HandlerCase {
    const char* name;
    DWORD event;
    int child_ms;         // how long the child sleeps, or NO_CHILD
    bool registered;      // the child is in ChildProcess (else the wait loop took it)
    bool started;         // child_started
    BOOL returned;        // the handler's result
    DWORD child_exit;     // the child's exit code afterwards
    ULONGLONG min_ms;     // the handler lasts at least this long
};

void PrintTo(const HandlerCase& c, std::ostream* os)
{
    *os << c.name;
}

class ConsoleLauncherHandler : public ConsoleState, public testing::WithParamInterface<HandlerCase> {};

TEST_P(ConsoleLauncherHandler, LeavesTheStatusToTheChildOnceItWasStarted)
{
    const HandlerCase& c = GetParam();
    PrivateFolder work(L"console_handler");
    std::wstring target = work.path() + L"\\Morvane9K_1_000004";
    CreateDirectoryW(target.c_str(), nullptr);
    write_file(target + L"\\app.dll", "dll");
    path_copy(TargetDirectory, PATH_BUFFER_CAPACITY, target.c_str());
    extraction_started.store(true);

    // Children that end on their own exit with 7.
    HANDLE observer = nullptr;
    if (c.child_ms != NO_CHILD) {
        std::wstring probe = probe_path();
        HANDLE child = start_process(
            probe, command_line({probe, L"sleep", std::to_wstring(c.child_ms), L"7"}), {}, nullptr, nullptr);
        ASSERT_NE(child, nullptr) << GetLastError();
        HANDLE self = GetCurrentProcess();
        ASSERT_TRUE(DuplicateHandle(self, child, self, &observer, 0, FALSE, DUPLICATE_SAME_ACCESS)) << GetLastError();
        if (c.registered) ChildProcess.store(child);
        else CloseHandle(child);
    }
    child_started.store(c.started);

    BOOL returned = !c.returned;
    ULONGLONG elapsed = 0;
    std::thread handler([&] {
        ULONGLONG start = GetTickCount64();
        returned = console_control_handler(c.event);
        elapsed = GetTickCount64() - start;
    });
    handler.join();

    EXPECT_EQ(returned, c.returned);
    EXPECT_GE(elapsed, c.min_ms);
    EXPECT_EQ(ChildProcess.load(), nullptr);
    EXPECT_FALSE(is_directory(target)) << "the folder is left";
    if (observer != nullptr) {
        if (!c.registered) TerminateProcess(observer, 7);
        EXPECT_EQ(WaitForSingleObject(observer, 10000), WAIT_OBJECT_0);
        DWORD exit_code = 0;
        ASSERT_TRUE(GetExitCodeProcess(observer, &exit_code)) << GetLastError();
        EXPECT_EQ(exit_code, c.child_exit) << std::hex << exit_code;
        CloseHandle(observer);
    }
}

const HandlerCase HANDLER_CASES[] = {
    // The child ends within the grace period: its own status stands.
    {"ctrl_c_child_ends_in_grace", CTRL_C_EVENT, 300, true, true, TRUE, 7, 0},
    {"ctrl_break_child_ends_in_grace", CTRL_BREAK_EVENT, 300, true, true, TRUE, 7, 0},
    // The child outlives the grace period: ended with the interrupt's status.
    {"ctrl_c_child_outlives_grace", CTRL_C_EVENT, 60000, true, true, TRUE, STATUS_CONTROL_C_EXIT,
     CHILD_GRACE_PERIOD_MS - 100},
    // The wait loop took the ended child first: its status stands too.
    {"ctrl_c_after_the_wait_loop_took_the_child", CTRL_C_EVENT, 300, false, true, TRUE, 7, 0},
    // Registered but child_started not yet set: the handler still took it.
    {"ctrl_c_child_registered_flag_not_yet_set", CTRL_C_EVENT, 300, true, false, TRUE, 7, 0},
    // Before the child exists the interrupt ends the launcher, as in the
    // GUI launcher.
    {"ctrl_c_before_the_child", CTRL_C_EVENT, NO_CHILD, false, false, FALSE, 0, 0},
    {"ctrl_break_before_the_child", CTRL_BREAK_EVENT, NO_CHILD, false, false, FALSE, 0, 0},
    // Closing the console, logging off, shutting down: the system ends the
    // launcher whatever a handler returns; it does not pretend otherwise.
    {"close_child_ends_in_grace", CTRL_CLOSE_EVENT, 300, true, true, FALSE, 7, 0},
    {"close_child_outlives_grace", CTRL_CLOSE_EVENT, 60000, true, true, FALSE, STATUS_CONTROL_C_EXIT,
     CHILD_GRACE_PERIOD_MS - 100},
    {"logoff_child_ends_in_grace", CTRL_LOGOFF_EVENT, 300, true, true, FALSE, 7, 0},
    {"shutdown_child_ends_in_grace", CTRL_SHUTDOWN_EVENT, 300, true, true, FALSE, 7, 0},
};

INSTANTIATE_TEST_SUITE_P(Events, ConsoleLauncherHandler, testing::ValuesIn(HANDLER_CASES),
                         [](const testing::TestParamInfo<HandlerCase>& info) { return info.param.name; });

// The GUI launcher's terminated child keeps status 0; the console
// launcher's gets the interrupt's.
TEST(TerminatedChildExitCode, DependsOnTheKindOfLauncher)
{
    ConsoleLauncher = false;
    EXPECT_EQ(terminated_child_exit_code(), (DWORD)TERMINATED_CHILD_EXIT_CODE);
    ConsoleLauncher = true;
    EXPECT_EQ(terminated_child_exit_code(), (DWORD)STATUS_CONTROL_C_EXIT);
    ConsoleLauncher = false;
}

}  // namespace
