// An entry of the feedback file's name can lie in TEMP before the launcher
// starts: the file that an earlier launcher with the same process id left
// behind, or a link that someone who can write to TEMP planted for a likely
// process id. The launcher never writes, truncates or deletes through it,
// and the picture shows all the same.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/splash/planted_link.h"
#include "tests/splash/running_launcher.h"
#include "tests/splash/screen.h"

using namespace tolbek_test;

namespace {

const char PRECIOUS[] = "bytes that belong to someone else";

std::wstring feedback_path_for(DWORD pid, const std::wstring& temp)
{
    return temp + L"\\onefile_" + std::to_wstring(pid) + L"_splash_feedback.tmp";
}

// A folder of the test's own outside the launcher's TEMP, for the links'
// targets; removed with its contents when the object goes.
class OutsideFolder {
public:
    OutsideFolder() : path_(make_temp_directory(L"outside")) {}
    ~OutsideFolder() { remove_tree(path_); }
    OutsideFolder(const OutsideFolder&) = delete;
    OutsideFolder& operator=(const OutsideFolder&) = delete;
    const std::wstring& path() const { return path_; }

private:
    std::wstring path_;
};

enum class Target { file, empty_folder, missing };

struct LinkCase {
    const char* name;
    Target target;
};

void PrintTo(const LinkCase& c, std::ostream* os)
{
    *os << c.name;
}

// What a launcher that follows the link would change: the file's bytes
// (truncated), the folder (deleted, or a file in it), the missing target
// (created).
void expect_target_intact(Target kind, const std::wstring& target, const char* when)
{
    switch (kind) {
    case Target::file:
        EXPECT_EQ(read_file(target), PRECIOUS) << when;
        break;
    case Target::empty_folder:
        EXPECT_TRUE(is_directory(target)) << when;
        EXPECT_TRUE(folder_entries(target).empty()) << when;
        break;
    case Target::missing:
        EXPECT_FALSE(path_exists(target)) << when;
        break;
    }
}

class SplashFeedbackPlantedLink : public testing::TestWithParam<LinkCase> {};

TEST_P(SplashFeedbackPlantedLink, LeavesTheTargetIntactAndThePictureShows)
{
    const LinkCase& c = GetParam();
    OutsideFolder outside;
    std::wstring target = outside.path() + L"\\target";
    if (c.target == Target::file) write_file(target, PRECIOUS);
    if (c.target == Target::empty_folder) {
        ASSERT_TRUE(CreateDirectoryW(target.c_str(), NULL));
    }

    bool planted = false;
    {
        RunningLauncher run(L"splash_default", L"env,sleep:3000,exit:9", {}, [&](DWORD pid, const std::wstring& temp) {
            // A link whose target is missing is planted while it exists:
            // under Wine a dangling link is not listed, so it could not be
            // seen to be there.
            if (c.target == Target::missing) write_file(target, PRECIOUS);
            planted = plant_symbolic_link(feedback_path_for(pid, temp), target, c.target == Target::empty_folder);
            if (c.target == Target::missing) DeleteFileW(target.c_str());
        });
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(planted) << "no link could be made";
        ASSERT_TRUE(eventually([&] { return find_splash_window(run.pid()) != NULL; }, 20000)) << run.output();
        // The application runs: the feedback file's step is long past.
        ASSERT_TRUE(run.wait_for_output("TOLBEK_ONEFILE_PARENT=" + std::to_string(run.pid()) + "\n"))
            << run.output();
        expect_target_intact(c.target, target, "while the application runs");

        std::optional<DWORD> code = run.wait_exit();
        ASSERT_TRUE(code.has_value());
        EXPECT_EQ(*code, 9u) << run.output();
        expect_target_intact(c.target, target, "after the run");
    }
}

const LinkCase LINK_CASES[] = {
    {"to_a_file", Target::file},
    {"to_an_empty_folder", Target::empty_folder},
    {"to_a_missing_file", Target::missing},
};

INSTANTIATE_TEST_SUITE_P(Planted, SplashFeedbackPlantedLink, testing::ValuesIn(LINK_CASES),
                         [](const testing::TestParamInfo<LinkCase>& info) { return info.param.name; });

// The launcher makes its own, empty file in place of the old one, and the
// application deleting it withdraws the picture.
TEST(SplashFeedbackLeftByAnEarlierRun, IsReplacedByAFreshFileThatEndsTheSplash)
{
    RunningLauncher run(L"splash_default", L"env,sleep:1500,feedback,sleep:8000,exit:9", {},
                        [](DWORD pid, const std::wstring& temp) {
                            write_file(feedback_path_for(pid, temp), "left by an earlier run");
                        });
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.wait_for_output("TOLBEK_ONEFILE_PARENT=" + std::to_string(run.pid()) + "\n")) << run.output();
    EXPECT_TRUE(path_exists(run.feedback_path()));
    EXPECT_EQ(read_file(run.feedback_path()), "");
    HWND window = find_splash_window(run.pid());
    ASSERT_NE(window, (HWND)NULL);

    ASSERT_TRUE(run.wait_for_output("feedback-deleted\n")) << run.output();
    // DestroyWindow under Xvfb keeps the handle alive about two seconds.
    EXPECT_TRUE(eventually([&] { return !IsWindow(window); }, 5000));
    EXPECT_TRUE(run.running()) << "the application should still be sleeping";
    std::optional<DWORD> code = run.wait_exit();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 9u);
}

}  // namespace
