// Program mode's start of the packed program, in-process: the command line
// after argument 0 (by the system's rule for argument 0), the program's
// whole command line, and the start-up information passed on.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "launcher/child.h"
#include "launcher/program_start.h"

namespace {

struct TailCase {
    const char* name;
    const wchar_t* command_line;
    const wchar_t* tail;
};

void PrintTo(const TailCase& c, std::ostream* os)
{
    *os << c.name;
}

class ArgumentZero : public testing::TestWithParam<TailCase> {};

TEST_P(ArgumentZero, EndsWhereTheSystemEndsIt)
{
    EXPECT_EQ(std::wstring(command_line_after_argument_zero(GetParam().command_line)), GetParam().tail);
}

const TailCase TAIL_CASES[] = {
    {"empty", L"", L""},
    {"bare_name", L"app.exe", L""},
    {"bare_name_and_arguments", L"app.exe a  b", L"a  b"},
    {"tab_after_the_name", L"app.exe\t\ta", L"a"},
    {"quoted_name_with_blanks", L"\"C:\\My Apps\\app.exe\" x \"y z\"", L"x \"y z\""},
    // A quote in argument 0 ends it, with no escapes: a backslash before it
    // is part of the path.
    {"quoted_name_ending_in_backslash", L"\"C:\\dir\\\" rest", L"rest"},
    {"text_right_after_the_closing_quote", L"\"app\"x y", L"x y"},
    {"unclosed_quote", L"\"C:\\app.exe a b", L""},
    {"quote_inside_a_bare_name", L"C:\\a\"b c\" d", L"c\" d"},
    {"trailing_blanks_only", L"app.exe   ", L""},
    {"arguments_kept_byte_for_byte", L"app.exe \"\" \"a\\\\\" b\\\"c  ", L"\"\" \"a\\\\\" b\\\"c  "},
};

INSTANTIATE_TEST_SUITE_P(Table, ArgumentZero, testing::ValuesIn(TAIL_CASES),
                         [](const testing::TestParamInfo<TailCase>& info) { return info.param.name; });

TEST(ProgramCommandLine, QuotesTheProgramAndAppendsTheTailUntouched)
{
    wchar_t line[256];
    build_program_command_line(line, 256, L"C:\\T\\x y\\p.exe", L"launcher.exe  \"a b\"\t\"\"");
    EXPECT_EQ(std::wstring(line), L"\"C:\\T\\x y\\p.exe\" \"a b\"\t\"\"");
    build_program_command_line(line, 256, L"C:\\T\\p.exe", L"\"C:\\launcher.exe\"   ");
    EXPECT_EQ(std::wstring(line), L"\"C:\\T\\p.exe\"");
}

/*-*******************************************************
 *  Start-up information
 *********************************************************/

HANDLE const INPUT_HANDLE = reinterpret_cast<HANDLE>(0x10);
HANDLE const OUTPUT_HANDLE = reinterpret_cast<HANDLE>(0x14);
HANDLE const ERROR_HANDLE = reinterpret_cast<HANDLE>(0x18);

STARTUPINFOW received_with(DWORD flags)
{
    static wchar_t title[] = L"C:\\Users\\u\\Desktop\\App.lnk";
    static wchar_t desktop[] = L"winsta0\\default";
    STARTUPINFOW received{};
    received.cb = sizeof(received);
    received.dwFlags = flags;
    received.lpTitle = title;
    received.lpDesktop = desktop;
    received.wShowWindow = SW_SHOWMINNOACTIVE;
    received.dwX = 11;
    received.dwY = 12;
    received.dwXSize = 13;
    received.dwYSize = 14;
    received.dwXCountChars = 80;
    received.dwYCountChars = 25;
    received.dwFillAttribute = 0x1F;
    received.hStdInput = reinterpret_cast<HANDLE>(0x70);  // a hot key, or a handle
    received.hStdOutput = reinterpret_cast<HANDLE>(0x74); // a monitor, or a handle
    received.cbReserved2 = 8;
    return received;
}

struct StartupCase {
    const char* name;
    DWORD received_flags;
    bool console_launcher;
    DWORD flags;           // given to the program
    bool own_std_handles;  // the launcher's handles, else the received fields
};

void PrintTo(const StartupCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProgramStartupInfo : public testing::TestWithParam<StartupCase> {};

TEST_P(ProgramStartupInfo, PassesOnWhatTheLauncherReceived)
{
    const StartupCase& c = GetParam();
    STARTUPINFOW received = received_with(c.received_flags);
    STARTUPINFOW startup;
    program_startup_info(&startup, &received, c.console_launcher, INPUT_HANDLE, OUTPUT_HANDLE, ERROR_HANDLE);
    EXPECT_EQ(startup.cb, sizeof(startup));
    EXPECT_EQ(startup.dwFlags, c.flags);
    EXPECT_EQ(startup.lpTitle, received.lpTitle);
    EXPECT_EQ(startup.lpDesktop, received.lpDesktop);
    EXPECT_EQ(startup.wShowWindow, SW_SHOWMINNOACTIVE);
    EXPECT_EQ(startup.dwX, 11u);
    EXPECT_EQ(startup.dwYSize, 14u);
    EXPECT_EQ(startup.dwXCountChars, 80u);
    EXPECT_EQ(startup.dwFillAttribute, 0x1Fu);
    EXPECT_EQ(startup.cbReserved2, 0) << "the runtime's own fields never pass on";
    EXPECT_EQ(startup.lpReserved2, nullptr);
    if (c.own_std_handles) {
        EXPECT_EQ(startup.hStdInput, INPUT_HANDLE);
        EXPECT_EQ(startup.hStdOutput, OUTPUT_HANDLE);
        EXPECT_EQ(startup.hStdError, ERROR_HANDLE);
    } else {
        EXPECT_EQ(startup.hStdInput, received.hStdInput);
        EXPECT_EQ(startup.hStdOutput, received.hStdOutput);
    }
}

const DWORD SHOW = STARTF_USESHOWWINDOW;
const DWORD STD = STARTF_USESTDHANDLES;
const DWORD HOTKEY = STARTF_USEHOTKEY;
const DWORD SHELL_DATA = 0x400;  // STARTF_HASSHELLDATA
const DWORD PLACE = STARTF_USEPOSITION | STARTF_USESIZE | STARTF_USECOUNTCHARS | STARTF_USEFILLATTRIBUTE;

const StartupCase STARTUP_CASES[] = {
    {"nothing_given", 0, false, STD, true},
    {"minimized_shortcut", SHOW | STARTF_TITLEISLINKNAME, false, SHOW | STARTF_TITLEISLINKNAME | STD, true},
    {"placement_and_console_size", PLACE | SHOW, true, PLACE | SHOW | STD, true},
    {"caller_gave_handles", STD | SHOW, true, STD | SHOW, true},
    {"hot_key_to_the_gui_launcher", HOTKEY | SHOW, false, HOTKEY | SHOW, false},
    {"monitor_to_the_gui_launcher", SHELL_DATA, false, SHELL_DATA, false},
    {"hot_key_to_the_console_launcher", HOTKEY | SHOW, true, SHOW | STD, true},
};

INSTANTIATE_TEST_SUITE_P(Table, ProgramStartupInfo, testing::ValuesIn(STARTUP_CASES),
                         [](const testing::TestParamInfo<StartupCase>& info) { return info.param.name; });

}  // namespace
