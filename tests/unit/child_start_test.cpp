// Starting the child when CreateProcessW fails: ERROR_INTERNAL_ERROR (what
// Wine gives when a new process dies in its own start-up) is tried again,
// up to CHILD_START_ATTEMPTS starts in all; any other code ends the parent
// at the first failure. Runs core_probe "flaky-start", whose first calls of
// CreateProcessW fail with the code given.
#include <gtest/gtest.h>

#include "launcher/child.h"
#include "tests/support/probe.h"

using namespace tolbek_test;

namespace {

struct StartCase {
    const char* name;
    int failures;     // calls of CreateProcessW that fail
    DWORD code;       // with this code
    int starts;       // calls the launcher makes
    bool child_runs;  // else "Error, couldn't launch child" and status 2
};

void PrintTo(const StartCase& c, std::ostream* os)
{
    *os << c.name;
}

class ChildStart : public testing::TestWithParam<StartCase> {};

TEST_P(ChildStart, TriesAgainOnlyAfterAnInternalError)
{
    const StartCase& c = GetParam();
    ProcessResult result = run_probe({L"flaky-start", std::to_wstring(c.failures), std::to_wstring(c.code)});
    std::string starts;
    for (int i = 1; i <= c.starts; i++) starts += "start " + std::to_string(i) + "\n";
    if (c.child_runs) {
        EXPECT_EQ(result.exit_code, 0u);
        EXPECT_EQ(result.out, starts + "child-exit=7\n");
        EXPECT_EQ(result.err, "");
    } else {
        EXPECT_EQ(result.exit_code, 2u);
        EXPECT_EQ(result.out, starts);
        EXPECT_EQ(result.err, "Error, couldn't launch child ([Error " + std::to_string(c.code) + "] " +
                                  system_text(c.code) + ")\n");
    }
}

const StartCase START_CASES[] = {
    {"first_try", 0, ERROR_INTERNAL_ERROR, 1, true},
    {"internal_error_once", 1, ERROR_INTERNAL_ERROR, 2, true},
    {"internal_error_until_the_last_try", CHILD_START_ATTEMPTS - 1, ERROR_INTERNAL_ERROR, CHILD_START_ATTEMPTS, true},
    {"internal_error_on_every_try", CHILD_START_ATTEMPTS, ERROR_INTERNAL_ERROR, CHILD_START_ATTEMPTS, false},
    {"file_not_found_is_final", 1, ERROR_FILE_NOT_FOUND, 1, false},
    {"access_denied_is_final", 1, ERROR_ACCESS_DENIED, 1, false},
};

INSTANTIATE_TEST_SUITE_P(Failures, ChildStart, testing::ValuesIn(START_CASES),
                         [](const testing::TestParamInfo<StartCase>& info) { return info.param.name; });

}  // namespace
