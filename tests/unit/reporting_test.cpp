// The reporting operations: exact line, exact stream, exit status 2 or the
// abort (status 3) — checked on a real process, since each one ends it.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/probe.h"

using namespace tolbek_test;

namespace {

struct ReportingCase {
    const char* name;
    std::vector<std::wstring> arguments;
    DWORD exit_code;
    const char* out;  // exact standard output
    const char* err;  // exact standard error; "%T" stands for system_text(code)
    DWORD code;       // the system error code of the line, if any
};

std::string expected_err(const ReportingCase& c)
{
    std::string pattern = c.err;
    size_t marker = pattern.find("%T");
    if (marker != std::string::npos) pattern.replace(marker, 2, system_text(c.code));
    return pattern;
}

void PrintTo(const ReportingCase& c, std::ostream* os)
{
    *os << c.name;
}

class Reporting : public testing::TestWithParam<ReportingCase> {};

TEST_P(Reporting, WritesOneLineToTheRightStreamAndEnds)
{
    const ReportingCase& c = GetParam();
    ProcessResult result = run_probe(c.arguments);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, expected_err(c));
}

const ReportingCase REPORTING_CASES[] = {
    {"plain_message_to_stdout", {L"fatal", L"error", L"Error, something."}, 2, "Error, something.\n", "", 0},
    {"header_missing", {L"fatal", L"header"}, 2, "Error, couldn't find attached data header.\n", "", 0},
    {"out_of_memory", {L"fatal", L"memory"}, 2, "Error, couldn't allocate memory.\n", "", 0},
    {"decode_failure", {L"fatal", L"decode"}, 2, "Error, couldn't decode attached data.\n", "", 0},
    {"open_failure_quotes_path", {L"fatal", L"open", L"C:\\x\\y z.dll"}, 2, "",
     "Error, failed to open 'C:\\x\\y z.dll' for writing.\n", 0},
    {"expand_failure_aborts", {L"fatal", L"expand", L"{HOME}"}, 3, "",
     "Error, couldn't runtime expand spec '{HOME}'.\n", 0},
    {"launch_failure_with_system_text", {L"fatal", L"launch", L"2"}, 2, "",
     "Error, couldn't launch child ([Error 2] %T)\n", 2},
    {"unpack_failure_takes_last_error", {L"fatal", L"unpack", L"112"}, 2, "",
     "Error, couldn't unpack file to target path. ([Error 112] %T)\n", 112},
    {"code_with_high_bit_prints_negative", {L"fatal", L"with-code", L"Error, load DLL.", L"0x80070002"}, 2, "",
     "Error, load DLL. ([Error -2147024894] %T)\n", 0x80070002},
    {"print_system_error_returns", {L"fatal", L"print-system-error", L"Note", L"5"}, 0, "",
     "Note ([Error 5] %T)\n", 5},
    {"abort_is_silent", {L"abort"}, 3, "", "", 0},
};

INSTANTIATE_TEST_SUITE_P(AllOperations, Reporting, testing::ValuesIn(REPORTING_CASES),
                         [](const testing::TestParamInfo<ReportingCase>& info) { return info.param.name; });

// Only CR and LF come off the end of a system text; whatever the system's
// wording, the line then ends in ")\n" right after a non-CR/LF character.
TEST(ReportingText, SystemTextIsTrimmedOfTrailingLineBreaksOnly)
{
    for (const wchar_t* code : {L"2", L"5", L"112", L"0x80070002", L"87"}) {
        ProcessResult result = run_probe({L"fatal", L"print-system-error", L"M", code});
        ASSERT_GE(result.err.size(), 3u) << narrow(code);
        EXPECT_EQ(result.err.substr(result.err.size() - 2), ")\n");
        char before = result.err[result.err.size() - 3];
        EXPECT_NE(before, '\r');
        EXPECT_NE(before, '\n');
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
}

}  // namespace
