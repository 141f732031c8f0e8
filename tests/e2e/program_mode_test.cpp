// Program mode (tolbek-pack --exe): the launcher extracts program_probe.exe
// and starts it as its child. The program must see what a direct start
// gives it: its own path as argument 0 and the caller's arguments exactly
// as written, the caller's current directory, environment and start-up
// information, the error mode; its exit status comes back whole, a
// program that cannot be started is one line and status 2, a program that
// starts its launcher again gets a launch of its own, and a splash goes
// when the program shows its first window or deletes the feedback file.
// Every run has a private TEMP, which must be empty afterwards.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "launcher/child.h"
#include "tests/e2e/launcher_run.h"
#include "tests/e2e/links.h"
#include "tests/e2e/test_blob.h"
#include "tests/support/probe.h"
#include "tests/support/process.h"

using namespace tolbek_test;

namespace {

// The action travels in the environment, not in the arguments, so the command line a test compares
// stays free of it. The launcher hands its environment on, which is how the program gets to see
// it.
ProcessOptions with_action(const wchar_t* action)
{
    ProcessOptions options;
    options.env[L"PROGRAM_PROBE_ACTION"] = action;
    return options;
}

// The folder part of `path`, up to its last backslash.
std::string folder_of(const std::string& path)
{
    size_t slash = path.rfind('\\');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

// The program's path in a per-run folder of `temp`: TEMP\Morvane9K_<pid>_<digits>\program_probe.exe.
void expect_per_run_program(const std::string& module, const std::wstring& temp, DWORD launcher_pid)
{
    // The launcher's process id is part of the folder name, so a folder made by another launcher
    // process does not match. The digits after it differ between runs and cannot be predicted
    // here.
    std::string prefix = narrow(temp) + "\\Morvane9K_" + std::to_string(launcher_pid) + "_";
    EXPECT_EQ(module.rfind(prefix, 0), 0u) << module;
    // substr throws when its start lies past the end. A module that is too short, such as
    // "<missing>", becomes an empty tail and fails the next check with a readable message.
    std::string tail = module.size() > prefix.size() ? module.substr(prefix.size()) : "";
    // 18 is the length of "\program_probe.exe": one backslash, 13 characters of name and 4 of
    // extension. A shorter tail is compared whole, so the failure shows what was there.
    EXPECT_EQ(tail.size() >= 18 ? tail.substr(tail.size() - 18) : tail, "\\program_probe.exe") << module;
}

/*-*******************************************************
 *  Arguments
 *********************************************************/

struct ArgumentsCase {
    // Also becomes the last part of the test's name, so it must be unique within the table and
    // made of letters, digits and underscores.
    const char* name;
    std::vector<std::wstring> arguments;  // after argument 0
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in place
// of the raw bytes of the struct. It has to stay in the namespace of the type.
void PrintTo(const ArgumentsCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProgramArguments : public testing::TestWithParam<ArgumentsCase> {};

// Runs a row through the console and the GUI launcher and checks the arguments twice: as the
// program split them, and as the text of its command line. The second check catches a launcher
// that quotes again in a different way which happens to split the same.
TEST_P(ProgramArguments, ReachTheProgramAsTheLauncherGotThem)
{
    const ArgumentsCase& c = GetParam();
    for (const wchar_t* launcher_name : {L"program_console", L"program_gui"}) {
        // Both launchers share the checks below, so a failure has to say which one was running.
        SCOPED_TRACE(narrow(launcher_name));
        PrivateFolder temp(L"e2e_program_args");
        std::wstring launcher = launcher_path(launcher_name);
        std::vector<std::wstring> argv = {launcher};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        LauncherRun run = run_launcher(launcher, argv, temp.path());

        EXPECT_EQ(run.result.exit_code, 0u) << run.result.err;
        EXPECT_EQ(run.result.err, "");
        std::string module = value_after(run.result.out, "module=");
        expect_per_run_program(module, temp.path(), run.pid);
        // argv includes argument 0, so "plain_words" with its three words expects 4.
        EXPECT_EQ(value_after(run.result.out, "argc="), std::to_string(argv.size()));
        // Argument 0 is where the program's command line differs on purpose: the launcher was
        // given its own path, the program must see the path of the extracted file.
        EXPECT_EQ(value_after(run.result.out, "arg[0]="), module);
        for (size_t i = 0; i < c.arguments.size(); i++) {
            EXPECT_EQ(value_after(run.result.out, "arg[" + std::to_string(i + 1) + "]="), narrow(c.arguments[i]))
                << "argument " << i + 1;
        }
        // The arguments' text itself, not only the split: after argument 0
        // the program's command line is the caller's, byte for byte.
        std::wstring tail;
        // Rebuilds the text the launcher was started with, one blank between arguments. It has to
        // follow the same quoting as command_line, which run_launcher uses, or the comparison of
        // "raw=" fails without any fault of the launcher.
        for (size_t i = 0; i < c.arguments.size(); i++) tail += (i ? L" " : L"") + quote_argument(c.arguments[i]);
        std::string expected_raw = "\"" + module + "\"" + (c.arguments.empty() ? "" : " " + narrow(tail));
        // value_after ends a value at the first newline, so a command line containing one cannot
        // be compared this way. The test for an empty list comes first because back() needs an
        // element.
        if (c.arguments.empty() || c.arguments.back().find(L'\n') == std::wstring::npos) {
            EXPECT_EQ(value_after(run.result.out, "raw="), expected_raw);
        }
        // run_launcher returns after the launcher has ended, so its clean-up is over by now. The
        // check must come before `temp` goes out of scope and removes whatever is left.
        EXPECT_TRUE(folder_entries(temp.path()).empty()) << "extraction folder left behind";
    }
}

// The rows aim at places where quoting goes wrong: an empty argument, which vanishes unless
// quoted, a backslash before a closing quote, and quotes inside an argument. The last character of
// "unicode" lies outside the basic plane and takes two UTF-16 units, so it also shows that
// surrogate pairs survive.
const ArgumentsCase ARGUMENT_CASES[] = {
    {"none", {}},
    {"plain_words", {L"one", L"two", L"three"}},
    {"empty_arguments", {L"", L"middle", L""}},
    {"blanks_and_tabs", {L"a b", L" leading", L"trailing ", L"a\tb"}},
    {"quotes", {L"say \"hi\"", L"\"", L"\"\"", L"a\"b\"c"}},
    {"trailing_backslashes", {L"C:\\dir\\", L"a b\\", L"\\\\", L"\\\"", L"x\\\\\"y"}},
    {"options_like_the_launcher_might_take", {L"--help", L"/?", L"-o", L"out.exe"}},
    {"unicode", {L"caf\u00e9", L"\u65e5\u672c", L"\U0001F600"}},
};

INSTANTIATE_TEST_SUITE_P(Table, ProgramArguments, testing::ValuesIn(ARGUMENT_CASES),
                         [](const testing::TestParamInfo<ArgumentsCase>& info) { return info.param.name; });

// Command lines no quoting function writes: the tail after argument 0 goes
// on untouched, so the program splits it as the launcher's runtime did.
struct RawCase {
    const char* name;
    // Appended directly after the closing quote, so a row that wants a blank there has to bring
    // its own.
    std::wstring after_launcher;  // the command line after the launcher's quoted path
    std::string raw_tail;         // what follows the program's quoted path
    std::vector<std::string> arguments;
};

void PrintTo(const RawCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProgramRawCommandLine : public testing::TestWithParam<RawCase> {};

// Uses run_launcher_raw because run_launcher would quote the arguments again and so lose the odd
// spellings under test. The raw tail and the split are both checked against values written out in
// the table, not computed.
TEST_P(ProgramRawCommandLine, TailIsPassedUntouched)
{
    const RawCase& c = GetParam();
    PrivateFolder temp(L"e2e_program_raw");
    std::wstring launcher = launcher_path(L"program_console");
    // The path is quoted so that blanks in it do not end argument 0 early.
    LauncherRun run = run_launcher_raw(launcher, L"\"" + launcher + L"\"" + c.after_launcher, temp.path());
    EXPECT_EQ(run.result.exit_code, 0u) << run.result.err;
    std::string module = value_after(run.result.out, "module=");
    EXPECT_EQ(value_after(run.result.out, "raw="), "\"" + module + "\"" + c.raw_tail);
    // One more than the listed arguments, for argument 0.
    EXPECT_EQ(value_after(run.result.out, "argc="), std::to_string(c.arguments.size() + 1));
    for (size_t i = 0; i < c.arguments.size(); i++) {
        EXPECT_EQ(value_after(run.result.out, "arg[" + std::to_string(i + 1) + "]="), c.arguments[i]);
    }
    EXPECT_TRUE(folder_entries(temp.path()).empty()) << "extraction folder left behind";
}

// The blanks right after argument 0 are not kept as written: "only_blanks" leaves nothing, two
// blanks before "a" become one, and a quote directly after the path gets one blank before it. From
// the first argument on, the text stays as it is, trailing blanks included. In
// "backslashes_before_quotes" the two backslashes before a quote stand for one and the quote opens
// a quoted part, giving "a\b c", while the backslash at the end has no quote after it and stays.
const RawCase RAW_CASES[] = {
    {"nothing", L"", "", {}},
    {"only_blanks", L"   \t ", "", {}},
    {"blanks_kept_between", L"  a   \"b  c\"\t\td", " a   \"b  c\"\t\td", {"a", "b  c", "d"}},
    {"quote_right_after_the_path", L"\"x y\"", " \"x y\"", {"x y"}},
    {"doubled_quotes_inside", L" \"a\"\"b\" c", " \"a\"\"b\" c", {"a\"b", "c"}},
    {"unclosed_quote", L" \"open to the end  ", " \"open to the end  ", {"open to the end  "}},
    {"backslashes_before_quotes", L" a\\\\\"b c\" d\\", " a\\\\\"b c\" d\\", {"a\\b c", "d\\"}},
};

INSTANTIATE_TEST_SUITE_P(Table, ProgramRawCommandLine, testing::ValuesIn(RAW_CASES),
                         [](const testing::TestParamInfo<RawCase>& info) { return info.param.name; });

/*-*******************************************************
 *  What the program starts with
 *********************************************************/

TEST(ProgramStart, GetsTheCallersFolderEnvironmentAndTheLaunchersVariables)
{
    PrivateFolder temp(L"e2e_program_env");
    PrivateFolder work(L"e2e_program_cwd");
    std::wstring launcher = launcher_path(L"program_console");
    ProcessOptions options;
    options.env[L"PROGRAM_PROBE_MARK"] = L"mark \u00e9";
    options.current_directory = work.path();
    LauncherRun run = run_launcher(launcher, {L"argument zero of the caller's choice"}, temp.path(), options);
    EXPECT_EQ(run.result.exit_code, 0u) << run.result.err;
    EXPECT_EQ(value_after(run.result.out, "cwd="), narrow(work.path()));
    EXPECT_EQ(value_after(run.result.out, "env:PROGRAM_PROBE_MARK="), "mark \xc3\xa9");
    EXPECT_EQ(value_after(run.result.out, "launcher="), std::to_string(run.pid));
    expect_per_run_program(value_after(run.result.out, "module="), temp.path(), run.pid);
    EXPECT_TRUE(folder_entries(temp.path()).empty()) << "extraction folder left behind";
}

// What the program and a process it starts find of the launcher's
// variables: the three meant for the program, and none of those by which
// a launcher tells its own child what to take over (no program takes that
// role), also when the caller set them.
struct VariableCase {
    const char* name;
    const wchar_t* variable;
    const char* expected;  // nullptr: the value the test computes
};

void PrintTo(const VariableCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProgramVariables : public testing::TestWithParam<VariableCase> {};

TEST_P(ProgramVariables, ReachTheProgramAndWhatItStartsAsMeant)
{
    const VariableCase& c = GetParam();
    PrivateFolder temp(L"e2e_program_vars");
    std::wstring launcher = launcher_path(L"program_console");
    ProcessOptions options = with_action(L"spawn");
    for (const wchar_t* forged : {L"TOLBEK_ONEFILE_TIME_US", L"TOLBEK_ONEFILE_START", L"TOLBEK_ONEFILE_RANDOM",
                                  L"TOLBEK_ONEFILE_TARGET", L"TOLBEK_ONEFILE_FOLDER_ID"}) {
        options.env[forged] = L"set by the caller";
    }
    LauncherRun run = run_launcher(launcher, {L"argument zero of the caller's choice"}, temp.path(), options);
    ASSERT_EQ(run.result.exit_code, 0u) << run.result.err;
    EXPECT_EQ(value_after(run.result.out, "spawn-exit="), "0") << run.result.out;
    std::string expected = c.expected != nullptr ? c.expected : "";
    if (std::wstring(c.variable) == L"TOLBEK_ONEFILE_LAUNCHER") expected = narrow(launcher);
    if (std::wstring(c.variable) == L"TOLBEK_ONEFILE_DIRECTORY") expected = narrow(own_directory() + L"\\launchers");
    std::vector<std::string> seen = values_after(run.result.out, "env:" + narrow(c.variable) + "=");
    // The program's report, then the report of the process it started.
    EXPECT_EQ(seen, (std::vector<std::string>{expected, expected})) << run.result.out;
    EXPECT_TRUE(folder_entries(temp.path()).empty()) << "extraction folder left behind";
}

const VariableCase VARIABLE_CASES[] = {
    {"launcher", L"TOLBEK_ONEFILE_LAUNCHER", nullptr},
    {"directory", L"TOLBEK_ONEFILE_DIRECTORY", nullptr},
    {"original_argv0", L"TOLBEK_ORIGINAL_ARGV0", "argument zero of the caller's choice"},
    {"parent", L"TOLBEK_ONEFILE_PARENT", "<unset>"},
    {"time_us", L"TOLBEK_ONEFILE_TIME_US", "<unset>"},
    {"start", L"TOLBEK_ONEFILE_START", "<unset>"},
    {"random", L"TOLBEK_ONEFILE_RANDOM", "<unset>"},
    {"target", L"TOLBEK_ONEFILE_TARGET", "<unset>"},
    {"folder_id", L"TOLBEK_ONEFILE_FOLDER_ID", "<unset>"},
};

INSTANTIATE_TEST_SUITE_P(Table, ProgramVariables, testing::ValuesIn(VARIABLE_CASES),
                         [](const testing::TestParamInfo<VariableCase>& info) { return info.param.name; });

// A console program packed with --gui, started as from a desktop shortcut
// (no console): the program runs without a console window, while its
// standard streams reach the caller as they would from a direct start.
TEST(ProgramStart, AConsoleProgramUnderTheGuiLauncherGetsNoConsoleWindowButItsStreams)
{
    PrivateFolder temp(L"e2e_program_no_window");
    std::wstring launcher = launcher_path(L"program_gui");
    ProcessOptions options = with_action(L"stderr:to the caller's pipe");
    options.detached = true;
    LauncherRun run = run_launcher(launcher, {launcher}, temp.path(), options);
    EXPECT_EQ(run.result.exit_code, 0u) << run.result.err;
    EXPECT_EQ(value_after(run.result.out, "console_window="), "0") << run.result.out;
    EXPECT_EQ(run.result.err, "to the caller's pipe\n");
    expect_per_run_program(value_after(run.result.out, "module="), temp.path(), run.pid);
    EXPECT_TRUE(folder_entries(temp.path()).empty()) << "extraction folder left behind";
}

// The test process's error mode, which a new process inherits where the
// system passes it on, for the life of the object.
class ErrorModeScope {
public:
    // SetErrorMode returns the mode it replaces, which is what the destructor needs to put back.
    // The mode belongs to the whole process, so other threads see the change as well.
    explicit ErrorModeScope(UINT mode) : previous_(SetErrorMode(mode)) {}
    ~ErrorModeScope() { SetErrorMode(previous_); }
    ErrorModeScope(const ErrorModeScope&) = delete;
    ErrorModeScope& operator=(const ErrorModeScope&) = delete;

private:
    UINT previous_;
};

class ProgramErrorMode : public testing::TestWithParam<UINT> {};

TEST_P(ProgramErrorMode, IsTheOneOfADirectStart)
{
    // Has to be set before either start, because a child takes over the mode at the moment it is
    // created.
    ErrorModeScope mode(GetParam());
    std::wstring program = own_directory() + L"\\program_probe.exe";
    // The reference is a direct start under the same mode, not the parameter itself, so the test
    // also holds where the system does not pass the mode on unchanged.
    ProcessResult direct = run_process(program, command_line({program}));
    // Must stop the test on failure: if neither run printed the line, value_after would give
    // "<missing>" for both and the comparison would pass.
    ASSERT_EQ(direct.exit_code, 0u) << direct.out << direct.err;
    for (const wchar_t* launcher_name : {L"program_console", L"program_gui"}) {
        SCOPED_TRACE(narrow(launcher_name));
        PrivateFolder temp(L"e2e_program_error_mode");
        std::wstring launcher = launcher_path(launcher_name);
        LauncherRun run = run_launcher(launcher, {launcher}, temp.path());
        EXPECT_EQ(run.result.exit_code, 0u) << run.result.err;
        EXPECT_EQ(value_after(run.result.out, "error_mode="), value_after(direct.out, "error_mode="));
    }
}

// No flag, a single flag and several together, so that a launcher which adds, drops or replaces
// flags differs from the direct start in some row.
INSTANTIATE_TEST_SUITE_P(Table, ProgramErrorMode,
                         testing::Values(0u, (UINT)SEM_NOOPENFILEERRORBOX,
                                         (UINT)(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX |
                                                SEM_NOOPENFILEERRORBOX)));

TEST(ProgramStart, GetsTheShowStateAndTitleTheLauncherReceived)
{
    for (const wchar_t* launcher_name : {L"program_console", L"program_gui"}) {
        SCOPED_TRACE(narrow(launcher_name));
        PrivateFolder temp(L"e2e_program_startup");
        ProcessOptions options;
        // Not the usual show state, so a launcher that starts the program with fresh start-up
        // information is noticed.
        options.show_window = SW_SHOWMINNOACTIVE;  // a shortcut's "Run: Minimized"
        options.title = L"Title of the shortcut";
        std::wstring launcher = launcher_path(launcher_name);
        LauncherRun run = run_launcher(launcher, {launcher}, temp.path(), options);
        EXPECT_EQ(run.result.exit_code, 0u) << run.result.err;
        // The program prints the show state as a number, so the constant is turned into its
        // decimal text.
        EXPECT_EQ(value_after(run.result.out, "show="), std::to_string(SW_SHOWMINNOACTIVE));
        EXPECT_EQ(value_after(run.result.out, "title="), "Title of the shortcut");
        EXPECT_TRUE(folder_entries(temp.path()).empty()) << "extraction folder left behind";
    }
}

/*-*******************************************************
 *  Exit status
 *********************************************************/

struct ExitCase {
    const char* name;
    const wchar_t* action;
    // Unsigned and 32 bits wide, as the system keeps it; 0xFFFFFFFF would be -1 in an int.
    DWORD exit_code;
};

void PrintTo(const ExitCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProgramExit : public testing::TestWithParam<ExitCase> {};

TEST_P(ProgramExit, StatusPassesThroughAndTheFolderGoes)
{
    const ExitCase& c = GetParam();
    for (const wchar_t* launcher_name : {L"program_console", L"program_gui"}) {
        SCOPED_TRACE(narrow(launcher_name));
        PrivateFolder temp(L"e2e_program_exit");
        std::wstring launcher = launcher_path(launcher_name);
        LauncherRun run = run_launcher(launcher, {launcher}, temp.path(), with_action(c.action));
        EXPECT_EQ(run.result.exit_code, c.exit_code);
        // Holds for the crash row too: the launcher passes the status on and adds no message of
        // its own.
        EXPECT_EQ(run.result.err, "");
        // The crash row is checked here as well, so the program has to get its "module=" line out
        // before it carries out the action.
        expect_per_run_program(value_after(run.result.out, "module="), temp.path(), run.pid);
        EXPECT_TRUE(folder_entries(temp.path()).empty()) << "extraction folder left behind";
    }
}

// 259 is STILL_ACTIVE, the value GetExitCodeProcess gives for a running process; a launcher that
// polled for it would wait forever. The values with the top bit set are negative as signed
// integers and show that no bits are lost. 0xC0000005 is the access violation code, which the
// system makes the exit status of a process that dies of one.
const ExitCase EXIT_CASES[] = {
    {"zero", L"exit:0", 0},
    {"seven", L"exit:7", 7},
    {"still_active_value", L"exit:259", 259},
    {"large_returned", L"exit:0xC0000135", 0xC0000135},
    {"all_bits_set", L"exit:0xFFFFFFFF", 0xFFFFFFFF},
    {"crash_gives_its_exception_code", L"crash", 0xC0000005},
};

INSTANTIATE_TEST_SUITE_P(Table, ProgramExit, testing::ValuesIn(EXIT_CASES),
                         [](const testing::TestParamInfo<ExitCase>& info) { return info.param.name; });

TEST(ProgramStart, AProgramTheSystemCannotStartIsOneLineAndStatusTwo)
{
    PrivateFolder temp(L"e2e_program_cut");
    std::wstring launcher = launcher_path(L"program_cut");
    LauncherRun run = run_launcher(launcher, {launcher}, temp.path());
    EXPECT_EQ(run.result.exit_code, 2u);
    EXPECT_EQ(run.result.out, "");
    const std::string prefix = "Error, couldn't launch program ([Error ";
    ASSERT_EQ(run.result.err.rfind(prefix, 0), 0u) << run.result.err;
    // The code is read from the message instead of being fixed here. In "([Error 193] ..." the
    // text between the prefix and the first "]" is "193"; the prefix holds no "]" that could be
    // found earlier.
    std::string code = run.result.err.substr(prefix.size(), run.result.err.find(']') - prefix.size());
    // Zero would mean the error was lost between the failed start and the message.
    EXPECT_NE(code, "0");
    // Rebuilds the whole line from that code, so the system's text must belong to the number shown
    // and nothing may follow the line.
    EXPECT_EQ(run.result.err, prefix + code + "] " + system_text((DWORD)std::stol(code)) + ")\n");
    EXPECT_TRUE(folder_entries(temp.path()).empty()) << "extraction folder left behind";
}

// The start itself refused by the system, in-process (core_probe
// program-run: the launch's CreateProcessW fails as the case says). Wine
// never asks for elevation, so error 740 is shown this way.
struct StartFailureCase {
    const char* name;
    // Counted from the first call; later calls go through to the system.
    int failures;  // calls of CreateProcessW that fail
    DWORD code;    // with this code
    // Counts the failed calls and, where the program runs, the one that succeeds.
    int starts;    // calls the launcher makes
    bool runs;     // else one line and status 2
};

void PrintTo(const StartFailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProgramStartFailure : public testing::TestWithParam<StartFailureCase> {};

TEST_P(ProgramStartFailure, IsOneLineWithTheSystemsMessageAndTheFolderGoes)
{
    const StartFailureCase& c = GetParam();
    PrivateFolder work(L"e2e_program_refused");
    std::wstring blob = work.path() + L"\\payload.bin";
    // The second file lies in a subfolder, so the clean-up has more to remove than the program
    // alone.
    ASSERT_TRUE(write_blob_file(blob, make_payload_blob({{L"program_probe.exe",
                                                          read_file(own_directory() + L"\\program_probe.exe")},
                                                         {L"data\\kept.txt", "data"}})));
    // Named by the test, so the program's path is known in full and needs no check by prefix.
    std::wstring target = work.path() + L"\\run";
    // The program inherits the probe's arguments: the probe's path and the five given here make
    // the "argc=6" expected below, with "program-run" as argument 1. Changing this list changes
    // that count.
    ProcessResult result = run_probe({L"program-run", blob, target, std::to_wstring(c.failures),
                                      std::to_wstring(c.code)},
                                     with_action(L"exit:4"));
    std::string starts;
    // The probe reports its calls in order, so two starts are "start 1\nstart 2\n".
    for (int i = 1; i <= c.starts; i++) starts += "start " + std::to_string(i) + "\n";
    if (c.runs) {
        EXPECT_EQ(result.exit_code, 4u) << result.err;
        // The program's first line has to follow directly after the expected starts, so one start
        // too many fails here.
        EXPECT_EQ(result.out.rfind(starts + "argc=6\narg[0]=", 0), 0u) << result.out;
        EXPECT_EQ(value_after(result.out, "arg[1]="), "program-run");
        EXPECT_EQ(value_after(result.out, "module="), narrow(target) + "\\program_probe.exe");
        EXPECT_EQ(result.err, "");
    } else {
        EXPECT_EQ(result.exit_code, 2u);
        // Compared whole: neither a further start nor output of the program may appear.
        EXPECT_EQ(result.out, starts);
        // The code is printed as a signed 32-bit number, so one with the top bit set would appear
        // negative.
        EXPECT_EQ(result.err, "Error, couldn't launch program ([Error " + std::to_string((long)(int32_t)c.code) +
                                  "] " + system_text(c.code) + ")\n");
    }
    // Must be checked here, since `work` takes the folder with it at the end of the test.
    EXPECT_FALSE(path_exists(target)) << "extraction folder left behind";
}

// ERROR_INTERNAL_ERROR is the one code in the table that leads to another try: one failure gives
// two starts and a running program, while CHILD_START_ATTEMPTS failures use up the tries and end
// in the message. The other codes are final after one start. In "first_try" no call fails, so its
// code plays no part.
const StartFailureCase START_FAILURE_CASES[] = {
    {"elevation_required", 1, 740 /* ERROR_ELEVATION_REQUIRED */, 1, false},
    {"file_not_found", 1, ERROR_FILE_NOT_FOUND, 1, false},
    {"bad_format", 1, ERROR_BAD_EXE_FORMAT, 1, false},
    {"internal_error_once", 1, ERROR_INTERNAL_ERROR, 2, true},
    {"internal_error_on_every_try", CHILD_START_ATTEMPTS, ERROR_INTERNAL_ERROR, CHILD_START_ATTEMPTS, false},
    {"first_try", 0, ERROR_INTERNAL_ERROR, 1, true},
};

INSTANTIATE_TEST_SUITE_P(Table, ProgramStartFailure, testing::ValuesIn(START_FAILURE_CASES),
                         [](const testing::TestParamInfo<StartFailureCase>& info) { return info.param.name; });

// The system starts another file than the one pinned in the folder (as a
// path through a link switched at that moment would make it, in-process:
// core_probe program-run's CreateProcessW starts plain_program.exe): the
// started process never runs its first instruction, the launch is one
// line and status 2, and the folder goes.
TEST(ProgramStart, AStartedImageThatIsNotThePinnedProgramNeverRuns)
{
    PrivateFolder work(L"e2e_program_stand_in");
    std::wstring blob = work.path() + L"\\payload.bin";
    ASSERT_TRUE(write_blob_file(blob, make_payload_blob({{L"program_probe.exe",
                                                          read_file(own_directory() + L"\\program_probe.exe")}})));
    std::wstring target = work.path() + L"\\run";
    ProcessResult result = run_probe({L"program-run", blob, target, L"0", L"0",
                                      own_directory() + L"\\plain_program.exe"},
                                     with_action(L"exit:4"));
    EXPECT_EQ(result.exit_code, 2u) << result.out;
    EXPECT_EQ(result.out, "start 1\n");
    EXPECT_EQ(result.err, "Error, couldn't launch program ([Error " + std::to_string(ERROR_FILE_INVALID) + "] " +
                              system_text(ERROR_FILE_INVALID) + ")\n");
    EXPECT_FALSE(path_exists(target)) << "extraction folder left behind";
}

/*-*******************************************************
 *  Nested starts and kept folders
 *********************************************************/

TEST(ProgramStart, AProgramStartingItsLauncherAgainGetsALaunchOfItsOwn)
{
    PrivateFolder temp(L"e2e_program_nested");
    std::wstring launcher = launcher_path(L"program_console");
    LauncherRun run = run_launcher(launcher, {launcher, L"outer"}, temp.path(), with_action(L"nested"));
    EXPECT_EQ(run.result.exit_code, 0u) << run.result.err;
    EXPECT_EQ(run.result.err, "");
    std::vector<std::string> modules = values_after(run.result.out, "module=");
    std::vector<std::string> parents = values_after(run.result.out, "launcher=");
    std::vector<std::string> first_arguments = values_after(run.result.out, "arg[1]=");
    ASSERT_EQ(modules.size(), 2u) << run.result.out;
    ASSERT_EQ(parents.size(), 2u) << run.result.out;
    EXPECT_EQ(first_arguments, (std::vector<std::string>{"outer", "nested"}));
    EXPECT_EQ(value_after(run.result.out, "nested-exit="), "5");
    // Its own launcher process, its own folder, both in the caller's TEMP.
    EXPECT_EQ(parents[0], std::to_string(run.pid));
    EXPECT_NE(parents[1], parents[0]);
    expect_per_run_program(modules[0], temp.path(), run.pid);
    expect_per_run_program(modules[1], temp.path(), (DWORD)std::stoul(parents[1]));
    EXPECT_NE(folder_of(modules[0]), folder_of(modules[1]));
    EXPECT_TRUE(folder_entries(temp.path()).empty()) << "extraction folders left behind";
}

TEST(ProgramStart, AKeptFolderServesTheNextStartAsItIs)
{
    // Declared outside the loop so that the second start finds what the first one left.
    PrivateFolder temp(L"e2e_program_kept");
    std::wstring launcher = launcher_path(L"program_kept");
    // A kept folder has a fixed name without a process id, so both starts must report the same
    // path.
    std::string expected = narrow(temp.path()) + "\\kept_program\\program_probe.exe";
    for (int start = 1; start <= 2; start++) {
        SCOPED_TRACE("start " + std::to_string(start));
        LauncherRun run = run_launcher(launcher, {launcher, L"x y"}, temp.path(), with_action(L"exit:9"));
        EXPECT_EQ(run.result.exit_code, 9u) << run.result.err;
        EXPECT_EQ(run.result.err, "");
        EXPECT_EQ(value_after(run.result.out, "module="), expected);
        EXPECT_EQ(value_after(run.result.out, "arg[1]="), "x y");
        // The exact listing shows two things at once: the folder stays after the program ends, and
        // the second start adds no other beside it.
        EXPECT_EQ(folder_entries(temp.path()), std::vector<std::wstring>{L"kept_program"});
    }
}

// A process the program left running holds the program's file: the
// launcher still ends with the program's status once its removal retries
// are spent, leaves the folder, and a later launch's sweep removes it once
// that process has ended.
TEST(ProgramStart, AProcessTheProgramLeftDelaysRemovalOnlyWithinTheRetries)
{
    PrivateFolder temp(L"e2e_program_linger");
    std::wstring release = temp.path() + L"\\release.flag";
    // The file has to exist before the launch, because the process left running takes its absence
    // as the sign to end.
    write_file(release, "");
    std::wstring launcher = launcher_path(L"program_console");
    LauncherRun run = run_launcher(launcher, {launcher}, temp.path(), with_action((L"linger:" + release).c_str()));
    EXPECT_EQ(run.result.exit_code, 6u) << run.result.out << run.result.err;
    std::string grandchild_id = value_after(run.result.out, "grandchild=");
    // Must stop the test here, since stoul would throw on "<missing>".
    ASSERT_NE(grandchild_id, "<missing>") << run.result.out;
    // SYNCHRONIZE is enough for the waits below. The open handle also keeps the id from being
    // given to another process while the test still relies on it.
    HANDLE grandchild = OpenProcess(SYNCHRONIZE, FALSE, (DWORD)std::stoul(grandchild_id));
    ASSERT_NE(grandchild, nullptr) << GetLastError();
    // The launcher did not wait for it: it still runs, in the folder left.
    EXPECT_EQ(WaitForSingleObject(grandchild, 0), (DWORD)WAIT_TIMEOUT);
    std::string module = value_after(run.result.out, "module=");
    std::wstring folder = widen(folder_of(module));
    // The folder's name without its path, which is what the second launch is told to watch for.
    std::wstring name = folder.substr(folder.rfind(L'\\') + 1);
    EXPECT_TRUE(path_exists(folder + L"\\program_probe.exe"));

    // Lets the process end, and takes the flag out of TEMP, which must be empty at the end.
    DeleteFileW(release.c_str());
    // The second launch may start only after this, as a process still running from the folder
    // would hold its file and keep the sweep from removing it.
    EXPECT_EQ(WaitForSingleObject(grandchild, 60000), (DWORD)WAIT_OBJECT_0);
    CloseHandle(grandchild);
    // This program stays up until the named folder is gone and then reports it, so the removal is
    // seen while the second launch is still running.
    LauncherRun after = run_launcher(launcher, {launcher}, temp.path(), with_action((L"await-removal:" + name).c_str()));
    EXPECT_EQ(after.result.exit_code, 0u) << after.result.err;
    EXPECT_EQ(value_after(after.result.out, "removed="), narrow(name)) << after.result.out;
    // Covers the second launch's own folder as well as the one swept.
    EXPECT_EQ(folder_entries(temp.path()), std::vector<std::wstring>{});
}

// Polls `done` every 20 ms for up to a minute, the tests' own limit.
template <typename Done>
bool wait_until(Done done)
{
    for (int waited = 0; waited < 60000; waited += 20) {
        if (done()) return true;
        Sleep(20);
    }
    return done();
}

// A launcher ended while its program runs: the program holds its folder
// itself, so a later start's sweep leaves that folder to it; once the
// program has ended, a later start's sweep takes it.
TEST(ProgramStart, AKilledLaunchersProgramKeepsItsFolderAgainstALaterSweep)
{
    PrivateFolder temp(L"e2e_program_orphan");
    PrivateFolder flags(L"e2e_program_orphan_flags");
    std::wstring flag = flags.path() + L"\\run.flag";
    write_file(flag, "");
    std::wstring launcher = launcher_path(L"program_console");
    ProcessOptions options = with_action((L"wait:" + flag).c_str());
    options.env[L"TEMP"] = temp.path();
    options.env[L"TMP"] = temp.path();
    HANDLE first = start_process(launcher, command_line({launcher}), options, nullptr, nullptr);
    ASSERT_NE(first, nullptr);
    bool ready = wait_until([&] { return path_exists(flag + L".ready"); });
    std::string report = ready ? read_file(flag + L".ready") : "";
    TerminateProcess(first, 1);
    WaitForSingleObject(first, 60000);
    CloseHandle(first);
    ASSERT_TRUE(ready) << "the program did not start";
    size_t blank = report.find(' ');
    ASSERT_NE(blank, std::string::npos) << report;
    HANDLE program = OpenProcess(SYNCHRONIZE, FALSE, (DWORD)std::stoul(report.substr(0, blank)));
    ASSERT_NE(program, nullptr) << GetLastError();
    std::wstring module = widen(report.substr(blank + 1));
    std::wstring folder = widen(folder_of(narrow(module)));
    std::wstring name = folder.substr(folder.rfind(L'\\') + 1);

    LauncherRun later = run_launcher(launcher, {launcher}, temp.path());
    EXPECT_EQ(later.result.exit_code, 0u) << later.result.err;
    EXPECT_EQ(WaitForSingleObject(program, 0), (DWORD)WAIT_TIMEOUT) << "the program ended early";
    EXPECT_TRUE(path_exists(module)) << "a later start's sweep took the running program's folder";
    EXPECT_EQ(folder_entries(temp.path()), std::vector<std::wstring>{name});

    DeleteFileW(flag.c_str());
    EXPECT_EQ(WaitForSingleObject(program, 60000), (DWORD)WAIT_OBJECT_0);
    CloseHandle(program);
    LauncherRun after = run_launcher(launcher, {launcher}, temp.path(), with_action((L"await-removal:" + name).c_str()));
    EXPECT_EQ(after.result.exit_code, 0u) << after.result.err;
    EXPECT_EQ(value_after(after.result.out, "removed="), narrow(name)) << after.result.out;
    EXPECT_EQ(folder_entries(temp.path()), std::vector<std::wstring>{});
}

// The racer, a host script: once a folder whose name starts with PREFIX
// appears in REAL, it makes the same name in EVIL holding EVIL_FILE as
// NAME and switches LINK between EVIL and REAL for SECONDS; it does so for
// every such folder until STOP exists, then writes STOP.done.
const char RELINK_RACER[] = R"(import os, shutil, sys, time
link, real, evil, prefix, evil_file, name, seconds, stop = sys.argv[1:]
def relink(target):
    os.symlink(target, link + '.tmp')
    os.rename(link + '.tmp', link)
seen = set()
while not os.path.exists(stop):
    fresh = [e for e in os.listdir(real) if e.startswith(prefix) and e not in seen]
    if not fresh:
        time.sleep(0.001)
        continue
    seen.update(fresh)
    os.makedirs(os.path.join(evil, fresh[0]), exist_ok=True)
    shutil.copy(evil_file, os.path.join(evil, fresh[0], name))
    end = time.time() + float(seconds)
    while time.time() < end:
        relink(evil)
        relink(real)
open(stop + '.done', 'w').close()
)";

// A folder above the per-run folder is a link whose owner switches it
// back and forth while the launcher starts its program: whichever way it
// points at any moment, the attacker's program never runs. Each start runs
// the genuine program or ends with the launch failure.
TEST(ProgramStart, ALinkSwitchedDuringTheStartNeverStartsAnotherProgram)
{
    PrivateFolder temp(L"e2e_program_race");
    std::wstring real = temp.path() + L"\\AcmeReal";
    std::wstring evil = temp.path() + L"\\AcmeEvil";
    CreateDirectoryW(real.c_str(), nullptr);
    CreateDirectoryW(evil.c_str(), nullptr);
    std::wstring link = temp.path() + L"\\Acme";
    LinkKind kind = make_link(link, real, true);
    if (!kind.made || kind.native || host_path(link).empty()) {
        remove_link(link, kind);
        GTEST_SKIP() << "no host link whose switching a host script can race here";
    }
    std::wstring script = temp.path() + L"\\racer.py";
    write_file(script, RELINK_RACER);
    std::wstring stop = temp.path() + L"\\stop";
    start_host(L"/usr/bin/python3", {host_path(script), host_path(link), host_path(real), host_path(evil), L"run-",
                                     host_path(own_directory() + L"\\plain_program.exe"), L"program_probe.exe",
                                     L"1.5", host_path(stop)});

    std::wstring launcher = launcher_path(L"program_linked");
    for (int start = 1; start <= 8; start++) {
        SCOPED_TRACE("start " + std::to_string(start));
        LauncherRun run = run_launcher(launcher, {launcher}, temp.path(), with_action(L"exit:7"));
        if (run.result.exit_code == 2u) {
            EXPECT_EQ(run.result.err.rfind("Error, couldn't launch program ([Error ", 0), 0u) << run.result.err;
            continue;
        }
        EXPECT_EQ(run.result.exit_code, 7u) << run.result.out << run.result.err;
        EXPECT_NE(value_after(run.result.out, "module="), "<missing>") << "another program ran";
        // The racer switches for a while after each start; the next one
        // waits for it to settle.
        Sleep(1600);
    }
    write_file(stop, "");
    EXPECT_TRUE(wait_until([&] { return path_exists(stop + L".done"); })) << "the racer did not end";
    remove_link(link, kind);
}

/*-*******************************************************
 *  Splash
 *********************************************************/

struct SplashCase {
    const char* name;
    // Tells the program which of the two signals to give.
    const wchar_t* action;
};

void PrintTo(const SplashCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProgramSplash : public testing::TestWithParam<SplashCase> {};

// The program itself observes the splash and prints what it saw, because the test gets control
// back after the launcher has ended, when a splash would be gone in either case.
TEST_P(ProgramSplash, GoesWhenTheProgramIsUp)
{
    PrivateFolder temp(L"e2e_program_splash");
    std::wstring launcher = launcher_path(L"program_splash");
    LauncherRun run = run_launcher(launcher, {launcher}, temp.path(), with_action(GetParam().action));
    EXPECT_EQ(run.result.exit_code, 0u) << run.result.err;
    // Without this check, a launcher that showed no splash at all would pass the next one.
    EXPECT_EQ(value_after(run.result.out, "splash-shown-before="), "1") << run.result.out;
    EXPECT_EQ(value_after(run.result.out, "splash-gone="), "1") << run.result.out;
    // The feedback file lies in TEMP too, so it must be gone even in the row where the program
    // shows a window instead of deleting it.
    EXPECT_TRUE(folder_entries(temp.path()).empty()) << "extraction folder or feedback file left behind";
}

// One row for each way a program can end the splash, so that a break in one is not hidden by the
// other.
const SplashCase SPLASH_CASES[] = {
    {"first_visible_window", L"window"},
    {"feedback_file_deleted", L"feedback"},
};

INSTANTIATE_TEST_SUITE_P(Table, ProgramSplash, testing::ValuesIn(SPLASH_CASES),
                         [](const testing::TestParamInfo<SplashCase>& info) { return info.param.name; });

}  // namespace
