// The splash window as the user sees it: a layered popup of the picture's
// size, centred on the work area (overhanging it evenly when larger), and
// showing the picture's very pixels.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/splash/picture.h"
#include "tests/splash/running_launcher.h"
#include "tests/splash/screen.h"

using namespace tolbek_test;

namespace {

struct PictureCase {
    const char* name;
    const wchar_t* launcher;
    const wchar_t* picture;  // the packed PNG, in splash\ next to the test
    bool overhangs;          // made larger than the test screen
};

void PrintTo(const PictureCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string describe(const RECT& r)
{
    return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" + std::to_string(r.right) + "," +
           std::to_string(r.bottom) + ")";
}

// The picture's rectangle centred on `work`; the division truncates toward
// zero, so a larger picture overhangs both edges by half the excess each.
RECT centred(const RECT& work, int width, int height)
{
    LONG left = work.left + (work.right - work.left - width) / 2;
    LONG top = work.top + (work.bottom - work.top - height) / 2;
    return RECT{left, top, left + width, top + height};
}

bool opaque(const Picture& picture)
{
    for (uint32_t pixel : picture.pixels) {
        if ((pixel >> 24) != 0xFF) return false;
    }
    return true;
}

// Empty when the screen inside `window`, as far as it lies in the work
// area, shows `picture` placed at the window's corner; else what differs.
// Outside the work area a taskbar, which stays on top, may hide the
// picture (under Wine without a taskbar the work area is the whole screen).
std::string compare_with_screen(const Picture& picture, const RECT& window)
{
    RECT work = work_area();
    RECT visible{};
    if (!IntersectRect(&visible, &window, &work)) return "the window is outside the work area";
    std::vector<uint32_t> shown = capture_screen(visible);
    if (shown.empty()) return "the screen capture failed";
    int width = visible.right - visible.left;
    size_t wrong = 0;
    std::string first;
    for (int y = visible.top; y < visible.bottom; y++) {
        for (int x = visible.left; x < visible.right; x++) {
            uint32_t got = shown[(size_t)(y - visible.top) * width + (x - visible.left)];
            uint32_t want = picture.at(x - window.left, y - window.top) & 0x00FFFFFF;
            if (got == want) continue;
            if (wrong++ == 0) {
                char text[96];
                snprintf(text, sizeof(text), "screen (%d,%d) shows %06x, picture has %06x", x, y, got, want);
                first = text;
            }
        }
    }
    if (wrong == 0) return "";
    return std::to_string(wrong) + " pixels differ; first: " + first;
}

class SplashWindow : public testing::TestWithParam<PictureCase> {};

TEST_P(SplashWindow, ShowsThePictureCentredOnTheWorkArea)
{
    const PictureCase& c = GetParam();
    Picture picture = decode_png(own_directory() + L"\\splash\\" + c.picture);
    ASSERT_GT(picture.width, 0) << "the test cannot decode its own fixture";
    // Alpha below 255 would show blended over whatever is behind the window.
    ASSERT_TRUE(opaque(picture));
    RECT work = work_area();
    bool larger = picture.width > work.right - work.left && picture.height > work.bottom - work.top;
    if (c.overhangs && !larger) GTEST_SKIP() << "this screen's work area holds the whole picture";

    // The window stays until the application deletes the feedback file,
    // three seconds after it started: time enough to look.
    RunningLauncher run(c.launcher, L"sleep:3000,feedback,exit:5");
    ASSERT_TRUE(run.started());
    // The feedback file is made once the window shows the picture; before,
    // the window may still be empty and without its place.
    ASSERT_TRUE(eventually([&] { return path_exists(run.feedback_path()); }, 20000))
        << "no feedback file; output: " << run.output();
    HWND window = find_splash_window(run.pid());
    ASSERT_NE(window, (HWND)NULL);

    LONG style = GetWindowLongW(window, GWL_STYLE);
    EXPECT_TRUE(style & WS_POPUP);
    EXPECT_TRUE(style & WS_VISIBLE);
    EXPECT_TRUE(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_LAYERED);

    RECT expected = centred(work, picture.width, picture.height);
    RECT actual{};
    ASSERT_TRUE(GetWindowRect(window, &actual));
    EXPECT_EQ(describe(actual), describe(expected)) << "work area " << describe(work);
    if (c.overhangs) {
        EXPECT_LT(actual.left, work.left);
        EXPECT_LT(actual.top, work.top);
    }

    if (display_scaled()) {
        // The system stretches the window of a program that is not DPI
        // aware, so its pixels no longer equal the picture's.
        std::cout << "display scaling is on: pixels not compared\n";
    } else {
        std::string difference;
        bool same = eventually(
            [&] {
                if (!IsWindow(window)) {
                    difference = "the window went before the screen showed the picture";
                    return true;
                }
                difference = compare_with_screen(picture, actual);
                return difference.empty();
            },
            2500);
        EXPECT_TRUE(same && difference.empty()) << difference;
    }
    std::optional<DWORD> code = run.wait_exit();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 5u) << run.output();
}

const PictureCase PICTURE_CASES[] = {
    {"default_picture", L"splash_default", L"default.png", false},
    {"odd_sized_pattern", L"splash_pattern", L"pattern.png", false},
    {"larger_than_the_screen", L"splash_big", L"big.png", true},
    // The application's manifest declares per-monitor DPI awareness.
    {"per_monitor_dpi_manifest", L"splash_per_monitor", L"default.png", false},
};

INSTANTIATE_TEST_SUITE_P(Pictures, SplashWindow, testing::ValuesIn(PICTURE_CASES),
                         [](const testing::TestParamInfo<PictureCase>& info) { return info.param.name; });

}  // namespace
