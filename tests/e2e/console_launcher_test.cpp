// The console launcher (tolbek-pack --console) as a shell runs it: piped
// input through to the application and back out, both output streams in
// the order written, exit codes passed through, and Ctrl+C sent to it by
// console_host in a console of its own. (Wine 8 refuses to send
// CTRL_BREAK_EVENT; console_handler_test.cpp covers the break on the
// handler in-process.) Every run has a private TEMP, which must be empty
// afterwards: the extraction folder is removed in every case.
#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "launcher/cleanup.h"
#include "tests/e2e/launcher_run.h"
#include "tests/support/process.h"

using namespace tolbek_test;

namespace {

std::wstring console_launcher()
{
    return launcher_path(L"console");
}

struct HostReport {
    bool ran = false;    // console_host wrote its report
    std::string problem; // why not
    bool sent = false;   // the event was sent
    DWORD send_error = 0;
    DWORD exit_code = 0; // the launcher's
    DWORD unhandled_code = 0; // a plain console program's that took no notice of the event
    std::string output;  // both streams, as written
    ULONGLONG elapsed_ms = 0;
};

// Runs the console launcher with `arguments` under console_host (`mode` as
// it takes it), in a new console, with `input` as its piped standard input (none: the NUL device) and
// `event` sent once the application says "ready". `launcher` and `env`
// choose another launcher and add variables.
HostReport run_in_console(const std::wstring& temp, const std::wstring& mode, const std::optional<std::string>& input,
                          const std::vector<std::wstring>& arguments, const std::wstring& launcher = console_launcher(),
                          EnvChanges env = {})
{
    HostReport report;
    PrivateFolder files(L"console_host_files");
    std::wstring report_path = files.path() + L"\\report.txt";
    std::wstring input_path = L"-";
    if (input) {
        input_path = files.path() + L"\\input.txt";
        write_file(input_path, *input);
    }
    std::wstring host = own_directory() + L"\\console_host.exe";
    std::vector<std::wstring> line = {host, report_path, mode, input_path, launcher};
    line.insert(line.end(), arguments.begin(), arguments.end());

    STARTUPINFOW startup;
    memset(&startup, 0, sizeof(startup));
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process;
    ULONGLONG start = GetTickCount64();
    env[L"TMP"] = temp;
    env[L"TEMP"] = temp;
    if (!create_process(host, command_line(line), CREATE_NEW_CONSOLE | CREATE_UNICODE_ENVIRONMENT, env, nullptr,
                        &startup, &process)) {
        report.problem = "console_host did not start: " + std::to_string(GetLastError());
        return report;
    }
    CloseHandle(process.hThread);
    if (WaitForSingleObject(process.hProcess, 180000) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 0xDEAD);
        WaitForSingleObject(process.hProcess, INFINITE);
        report.problem = "console_host hung";
    }
    report.elapsed_ms = GetTickCount64() - start;
    DWORD host_exit = 0;
    GetExitCodeProcess(process.hProcess, &host_exit);
    CloseHandle(process.hProcess);
    if (!report.problem.empty()) return report;
    if (host_exit != 0 || !path_exists(report_path)) {
        report.problem = "console_host failed with " + std::to_string(host_exit);
        return report;
    }
    std::string text = read_file(report_path);
    unsigned long sent = 0, error = 0, exit_code = 0, reference = 0;
    int consumed = 0;
    if (sscanf(text.c_str(), "sent=%lu error=%lu\nexit=%lu\nreference=%lu\noutput:\n%n", &sent, &error, &exit_code,
               &reference, &consumed) != 4 ||
        consumed == 0) {
        report.problem = "unreadable report: " + text;
        return report;
    }
    report.ran = true;
    report.sent = sent != 0;
    report.send_error = error;
    report.exit_code = exit_code;
    report.unhandled_code = reference;
    report.output = text.substr(consumed);
    return report;
}

/*-*******************************************************
 *  Streams and exit codes
 *********************************************************/

std::string interleaved(int count)
{
    std::string lines;
    for (int n = 0; n < count; n++) lines += "out " + std::to_string(n) + "\nerr " + std::to_string(n) + "\n";
    return lines;
}

struct StreamCase {
    std::string name;
    std::vector<std::wstring> actions;
    std::optional<std::string> input;  // piped standard input; none: NUL
    std::string output;                // both streams on one pipe, in order
    DWORD exit_code;
};

void PrintTo(const StreamCase& c, std::ostream* os)
{
    *os << c.name;
}

// Many lines, more than one pipe buffer.
std::string numbered_lines(const std::string& prefix, int count)
{
    std::string text;
    for (int n = 0; n < count; n++) text += prefix + "line " + std::to_string(n) + " of the input\n";
    return text;
}

std::vector<StreamCase> stream_cases(void)
{
    return {
        {"piped_input_comes_back", {L"copy"}, "alpha\nbeta gamma\n\nlast without end",
         "got:alpha\ngot:beta gamma\ngot:\ngot:last without end\n", 0},
        {"empty_input", {L"copy"}, "", "", 0},
        {"no_input_at_all", {L"copy"}, std::nullopt, "", 0},
        {"large_input", {L"copy"}, numbered_lines("", 3000), numbered_lines("got:", 3000), 0},
        {"both_streams_in_order", {L"interleave:40"}, std::nullopt, interleaved(40), 0},
        {"input_then_exit_code", {L"copy", L"exit:7"}, "x\n", "got:x\n", 7},
        {"exit_code_0", {L"exit:0"}, std::nullopt, "", 0},
        {"exit_code_255", {L"exit:255"}, std::nullopt, "", 255},
        {"exit_code_large", {L"exit:1000000"}, std::nullopt, "", 1000000},
    };
}

class ConsoleStreams : public testing::TestWithParam<StreamCase> {};

TEST_P(ConsoleStreams, ReachTheApplicationAndComeBackInOrder)
{
    const StreamCase& c = GetParam();
    PrivateFolder temp(L"console_streams");
    HostReport report = run_in_console(temp.path(), L"none", c.input, c.actions);
    ASSERT_TRUE(report.ran) << report.problem;
    EXPECT_EQ(report.output, c.output);
    EXPECT_EQ(report.exit_code, c.exit_code);
    EXPECT_EQ(folder_entries(temp.path()), std::vector<std::wstring>{}) << "the extraction folder is left";
}

INSTANTIATE_TEST_SUITE_P(Cases, ConsoleStreams, testing::ValuesIn(stream_cases()),
                         [](const testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

// Run as a script runs it, with its two streams on separate pipes.
TEST(ConsoleLauncher, KeepsTheTwoStreamsApart)
{
    PrivateFolder temp(L"console_apart");
    LauncherRun run = run_launcher(console_launcher(), {console_launcher(), L"interleave:3", L"exit:3"}, temp.path());
    ASSERT_FALSE(run.result.timed_out);
    EXPECT_EQ(run.result.out, "out 0\nout 1\nout 2\n");
    EXPECT_EQ(run.result.err, "err 0\nerr 1\nerr 2\n");
    EXPECT_EQ(run.result.exit_code, 3u);
    EXPECT_EQ(folder_entries(temp.path()), std::vector<std::wstring>{});
}

// The child shares the launcher's console, and a launcher started without
// one does not make the system open one for its child.
TEST(ConsoleLauncher, ChildSharesTheConsoleOrHasNoneLikeTheLauncher)
{
    PrivateFolder temp(L"console_attach");
    HostReport shared = run_in_console(temp.path(), L"none", std::nullopt, {L"console"});
    ASSERT_TRUE(shared.ran) << shared.problem;
    std::string count = value_after(shared.output, "console=");
    // console_host, the launcher and its child at least.
    EXPECT_TRUE(count != "none" && count != "<missing>" && std::stoi(count) >= 3) << shared.output;
    EXPECT_EQ(shared.exit_code, 0u);

    HostReport detached = run_in_console(temp.path(), L"detached", std::nullopt, {L"console"});
    ASSERT_TRUE(detached.ran) << detached.problem;
    EXPECT_EQ(detached.output, "console=none\n");
    EXPECT_EQ(detached.exit_code, 0u);
    EXPECT_EQ(folder_entries(temp.path()), std::vector<std::wstring>{});
}

/*-*******************************************************
 *  Console control events
 *********************************************************/

// The exit status the system gives a console program that does not handle
// the event (STATUS_CONTROL_C_EXIT on Windows; Wine gives 0), measured by
// console_host on a reference process in the same console.
const DWORD AS_UNHANDLED = 0xFFFFFFFF;

struct EventCase {
    const char* name;
    const wchar_t* event;   // as console_host takes it
    const wchar_t* action;  // the application's
    DWORD exit_code;        // the launcher's, or AS_UNHANDLED
    const char* caught;     // the application's line after "ready", or nullptr
    ULONGLONG min_ms;       // the run lasts at least this long
};

void PrintTo(const EventCase& c, std::ostream* os)
{
    *os << c.name;
}

const EventCase EVENT_CASES[] = {
    // The application handles the event and ends with its own status.
    {"ctrl_c_handled", L"ctrl-c", L"handle", 42, "caught ctrl-c", 0},
    // The system's default handler ends the application; the launcher
    // passes on the status it gave.
    {"ctrl_c_unhandled", L"ctrl-c", L"unhandled", AS_UNHANDLED, nullptr, 0},
    // Handled, but the application stays: the launcher ends it after the
    // grace period with the interrupt's status.
    {"ctrl_c_application_stays", L"ctrl-c", L"stay", STATUS_CONTROL_C_EXIT, nullptr, CHILD_GRACE_PERIOD_MS - 100},
};

class ConsoleEvents : public testing::TestWithParam<EventCase> {};

TEST_P(ConsoleEvents, ReachTheApplicationAndTheFolderGoes)
{
    const EventCase& c = GetParam();
    PrivateFolder temp(L"console_events");
    HostReport report = run_in_console(temp.path(), c.event, std::nullopt, {c.action});
    ASSERT_TRUE(report.ran) << report.problem;
    ASSERT_TRUE(report.sent) << report.output;
    EXPECT_EQ(report.send_error, 0u);
    std::string expected = "ready\n" + std::string(c.caught != nullptr ? c.caught + std::string("\n") : "");
    EXPECT_EQ(report.output, expected);
    DWORD expected_exit = c.exit_code == AS_UNHANDLED ? report.unhandled_code : c.exit_code;
    EXPECT_EQ(report.exit_code, expected_exit) << std::hex << report.exit_code;
    EXPECT_GE(report.elapsed_ms, c.min_ms);
    EXPECT_EQ(folder_entries(temp.path()), std::vector<std::wstring>{}) << "the extraction folder is left";
}

INSTANTIATE_TEST_SUITE_P(Cases, ConsoleEvents, testing::ValuesIn(EVENT_CASES),
                         [](const testing::TestParamInfo<EventCase>& info) { return info.param.name; });

// The same events with a program packed with --exe (program_probe.exe,
// whose report lines come before "ready"): its launcher handles them as
// the DLL launcher does.
class ProgramConsoleEvents : public testing::TestWithParam<EventCase> {};

TEST_P(ProgramConsoleEvents, ReachTheProgramAndTheFolderGoes)
{
    const EventCase& c = GetParam();
    PrivateFolder temp(L"console_program_events");
    HostReport report = run_in_console(temp.path(), c.event, std::nullopt, {}, launcher_path(L"program_console"),
                                       EnvChanges{{L"PROGRAM_PROBE_ACTION", c.action}});
    ASSERT_TRUE(report.ran) << report.problem;
    ASSERT_TRUE(report.sent) << report.output;
    EXPECT_EQ(report.send_error, 0u);
    size_t ready = report.output.find("\nready\n");
    ASSERT_NE(ready, std::string::npos) << report.output;
    std::string caught = c.caught != nullptr ? c.caught + std::string("\n") : "";
    EXPECT_EQ(report.output.substr(ready + 1), "ready\n" + caught);
    DWORD expected_exit = c.exit_code == AS_UNHANDLED ? report.unhandled_code : c.exit_code;
    EXPECT_EQ(report.exit_code, expected_exit) << std::hex << report.exit_code;
    EXPECT_GE(report.elapsed_ms, c.min_ms);
    EXPECT_EQ(folder_entries(temp.path()), std::vector<std::wstring>{}) << "the extraction folder is left";
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgramConsoleEvents, testing::ValuesIn(EVENT_CASES),
                         [](const testing::TestParamInfo<EventCase>& info) { return info.param.name; });

}  // namespace
