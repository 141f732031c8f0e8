// The parent's console control handler racing its wait loop, driven by
// console_race (see console_race.cpp for what each iteration checks).
#include <gtest/gtest.h>

#include "tests/reliability/rel_support.h"

using namespace tolbek_test;

namespace {

struct RaceCase {
    const char* scenario;
    int iterations;
};

void PrintTo(const RaceCase& c, std::ostream* os)
{
    *os << c.scenario;
}

class ConsoleRace : public testing::TestWithParam<RaceCase> {};

TEST_P(ConsoleRace, NoCrashNoHangFolderGoneChildHandlesClosedOnce)
{
    const RaceCase& c = GetParam();
    std::wstring root = make_temp_directory(L"rel_race");
    ASSERT_FALSE(root.empty());
    std::wstring driver = own_directory() + L"\\console_race.exe";
    ProcessOptions options;
    options.env[L"RACE_CHILD_SLEEP_MS"] = std::nullopt;
    options.timeout_ms = 300000;
    ProcessResult result = run_process(
        driver, command_line({driver, root, widen(c.scenario), std::to_wstring(c.iterations)}), options);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0u) << result.out << result.err;
    EXPECT_EQ(result.out, "done " + std::to_string(c.iterations) + "\n");
    EXPECT_EQ(folder_entries(root), std::vector<std::wstring>{});
    remove_tree(root);
}

const RaceCase RACE_CASES[] = {
    {"race", 60},
    {"ignored", 10},
    {"grace", 2},
};

INSTANTIATE_TEST_SUITE_P(Scenarios, ConsoleRace, testing::ValuesIn(RACE_CASES),
                         [](const testing::TestParamInfo<RaceCase>& info) { return info.param.scenario; });

}  // namespace
