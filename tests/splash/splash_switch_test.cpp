// TOLBEK_SPLASH_SCREEN: only "0" and "off" (in any letter case, nothing
// trimmed) hide the picture. The feedback file is made either way, and the
// launcher waits on it the same way.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/splash/running_launcher.h"
#include "tests/splash/screen.h"

using namespace tolbek_test;

namespace {

struct SwitchCase {
    const char* name;
    std::optional<std::wstring> value;  // nothing: the variable is unset
    bool shown;
};

void PrintTo(const SwitchCase& c, std::ostream* os)
{
    *os << c.name;
}

class SplashSwitch : public testing::TestWithParam<SwitchCase> {};

TEST_P(SplashSwitch, DecidesThePictureButNotTheFeedbackFile)
{
    const SwitchCase& c = GetParam();
    RunningLauncher run(L"splash_default", L"sleep:1500,feedback,sleep:300,exit:7",
                        {{L"TOLBEK_SPLASH_SCREEN", c.value}});
    ASSERT_TRUE(run.started());
    // The window, if any, is made before the feedback file, and both stay
    // until the application deletes the file after its first sleep.
    ASSERT_TRUE(eventually([&] { return path_exists(run.feedback_path()); }, 20000))
        << "no feedback file; output: " << run.output();
    EXPECT_EQ(find_splash_window(run.pid()) != NULL, c.shown);

    std::optional<DWORD> code = run.wait_exit();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 7u) << run.output();
    EXPECT_NE(run.output().find("feedback-deleted\n"), std::string::npos) << run.output();
    EXPECT_FALSE(path_exists(run.feedback_path()));
}

const SwitchCase SWITCH_CASES[] = {
    {"zero", L"0", false},
    {"off", L"off", false},
    {"OFF", L"OFF", false},
    {"Off", L"Off", false},
    {"oFf", L"oFf", false},
    {"unset", std::nullopt, true},
    {"empty", L"", true},
    {"one", L"1", true},
    {"on", L"on", true},
    {"no", L"no", true},
    {"false", L"false", true},
    {"blank_then_off", L" off", true},
    {"off_then_blank", L"off ", true},
    {"double_zero", L"00", true},
};

INSTANTIATE_TEST_SUITE_P(Values, SplashSwitch, testing::ValuesIn(SWITCH_CASES),
                         [](const testing::TestParamInfo<SwitchCase>& info) { return info.param.name; });

}  // namespace
