// The feedback file: the application deletes it to say it is up, which
// withdraws the picture while the application goes on; when the application
// ends without deleting it, the parent deletes it, so nothing stays in TEMP.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/splash/planted_link.h"
#include "tests/splash/running_launcher.h"
#include "tests/splash/screen.h"

using namespace tolbek_test;

namespace {

TEST(SplashFeedback, DeletingTheFileWithdrawsThePictureWhileTheApplicationRuns)
{
    RunningLauncher run(L"splash_default", L"env,sleep:1500,feedback,sleep:8000,exit:9");
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(eventually([&] { return path_exists(run.feedback_path()); }, 20000))
        << "no feedback file; output: " << run.output();
    HWND window = find_splash_window(run.pid());
    ASSERT_NE(window, (HWND)NULL);
    // The application names the file after the parent it was told about.
    ASSERT_TRUE(run.wait_for_output("TOLBEK_ONEFILE_PARENT=" + std::to_string(run.pid()) + "\n"))
        << run.output();
    EXPECT_TRUE(path_exists(run.feedback_path()));
    EXPECT_TRUE(IsWindow(window));

    ASSERT_TRUE(run.wait_for_output("feedback-deleted\n")) << run.output();
    // The launcher polls every 50 ms and destroys the window at once. Under
    // Wine without a window manager (Xvfb), DestroyWindow itself waits two
    // seconds for a withdrawn state that no manager reports, so the window
    // handle lives that long; five seconds cover both.
    EXPECT_TRUE(eventually([&] { return !IsWindow(window); }, 5000));
    EXPECT_EQ(find_splash_window(run.pid()), (HWND)NULL);
    EXPECT_TRUE(run.running()) << "the application should still be sleeping";

    std::optional<DWORD> code = run.wait_exit();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 9u);
    EXPECT_FALSE(path_exists(run.feedback_path()));
}

struct LeftOverCase {
    const char* name;
    std::optional<std::wstring> splash_switch;
};

void PrintTo(const LeftOverCase& c, std::ostream* os)
{
    *os << c.name;
}

class SplashFeedbackLeftOver : public testing::TestWithParam<LeftOverCase> {};

// The parent stops waiting on the file when the child ends: it exits with
// the child's code, removes the extraction folder and its own file.
TEST_P(SplashFeedbackLeftOver, IsDeletedWhenTheApplicationEndsFirst)
{
    RunningLauncher run(L"splash_default", L"exit:4", {{L"TOLBEK_SPLASH_SCREEN", GetParam().splash_switch}});
    ASSERT_TRUE(run.started());
    std::optional<DWORD> code = run.wait_exit();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 4u) << run.output();
    EXPECT_EQ(narrow(run.temp_listing()), "");
    EXPECT_EQ(find_splash_window(run.pid()), (HWND)NULL);
}

const LeftOverCase LEFT_OVER_CASES[] = {
    {"picture_shown", std::nullopt},
    {"picture_switched_off", L"off"},
};

INSTANTIATE_TEST_SUITE_P(Switch, SplashFeedbackLeftOver, testing::ValuesIn(LEFT_OVER_CASES),
                         [](const testing::TestParamInfo<LeftOverCase>& info) { return info.param.name; });

// Once the application has deleted the file, whatever someone else puts at
// its name is not the launcher's: at the end it stays as it is, a file of
// the same name and a link alike (and the link's target).
struct TakenNameCase {
    const char* name;
    bool link;
};

void PrintTo(const TakenNameCase& c, std::ostream* os)
{
    *os << c.name;
}

class SplashFeedbackNameTaken : public testing::TestWithParam<TakenNameCase> {};

TEST_P(SplashFeedbackNameTaken, WhatOthersPutThereStays)
{
    const TakenNameCase& c = GetParam();
    std::wstring outside = make_temp_directory(L"feedback_outside");
    std::wstring target = outside + L"\\precious.txt";
    write_file(target, "precious");
    RunningLauncher run(L"splash_default", L"feedback,sleep:3000,exit:5", {{L"TOLBEK_SPLASH_SCREEN", L"off"}});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.wait_for_output("feedback-deleted\n")) << run.output();
    if (c.link) {
        ASSERT_TRUE(plant_symbolic_link(run.feedback_path(), target, false));
    } else {
        write_file(run.feedback_path(), "someone else's");
    }

    std::optional<DWORD> code = run.wait_exit();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 5u) << run.output();
    EXPECT_TRUE(path_exists(run.feedback_path()));
    EXPECT_EQ(read_file(run.feedback_path()), c.link ? "precious" : "someone else's");
    EXPECT_EQ(read_file(target), "precious");
    remove_tree(outside);
}

const TakenNameCase TAKEN_NAME_CASES[] = {
    {"file", false},
    {"link", true},
};

INSTANTIATE_TEST_SUITE_P(Planted, SplashFeedbackNameTaken, testing::ValuesIn(TAKEN_NAME_CASES),
                         [](const testing::TestParamInfo<TakenNameCase>& info) { return info.param.name; });

}  // namespace
