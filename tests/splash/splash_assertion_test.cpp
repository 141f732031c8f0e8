// A splash window that cannot be created is a failed assertion of the
// runtime: its report names the source as "static_src\OnefileSplashScreen",
// line 152, whatever the build path, and the process ends with the abnormal
// status and no dialog.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/process.h"

using namespace tolbek_test;

namespace {

TEST(SplashAssertion, ReportsTheFixedSourceNameAndEndsAbnormally)
{
    std::wstring probe = own_directory() + L"\\splash_assert_probe.exe";
    ProcessResult result = run_process(probe, quote_argument(probe));
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 3u) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("splash_window != NULL"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("file static_src\\OnefileSplashScreen, line 152"), std::string::npos) << result.err;
}

}  // namespace
