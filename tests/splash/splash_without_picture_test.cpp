// A launcher whose picture does not decode, or that has none, starts the
// application all the same: no window, no feedback file, and the
// application's exit code passes through.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/splash/running_launcher.h"
#include "tests/splash/screen.h"

using namespace tolbek_test;

namespace {

struct NoPictureCase {
    const char* name;
    const wchar_t* launcher;
};

void PrintTo(const NoPictureCase& c, std::ostream* os)
{
    *os << c.name;
}

class SplashWithoutPicture : public testing::TestWithParam<NoPictureCase> {};

TEST_P(SplashWithoutPicture, RunsTheApplicationWithNeitherWindowNorFeedbackFile)
{
    RunningLauncher run(GetParam().launcher, L"env,sleep:1000,exit:6");
    ASSERT_TRUE(run.started());
    // The application runs, so the splash step is long past.
    ASSERT_TRUE(run.wait_for_output("TOLBEK_ONEFILE_PARENT=" + std::to_string(run.pid()) + "\n"))
        << run.output();
    EXPECT_EQ(find_splash_window(run.pid()), (HWND)NULL);
    EXPECT_FALSE(path_exists(run.feedback_path()));

    std::optional<DWORD> code = run.wait_exit();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 6u) << run.output();
    // Nothing left: no feedback file, and the extraction folder removed.
    EXPECT_EQ(narrow(run.temp_listing()), "");
}

const NoPictureCase NO_PICTURE_CASES[] = {
    {"signature_then_garbage", L"splash_corrupt"},
    // A decoder that reads the pixels only when they are copied (Windows')
    // fails at the copy; Wine's already fails when it opens the picture.
    {"image_data_cut_short", L"splash_truncated"},
    {"no_splash_resource", L"splash_none"},
};

INSTANTIATE_TEST_SUITE_P(Resources, SplashWithoutPicture, testing::ValuesIn(NO_PICTURE_CASES),
                         [](const testing::TestParamInfo<NoPictureCase>& info) { return info.param.name; });

}  // namespace
