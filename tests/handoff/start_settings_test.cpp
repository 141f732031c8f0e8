// The application runs as if it had been started directly: the settings
// that decide how a crash or an abort is reported — the system's error
// mode, the SIGABRT disposition, the runtime's report mode — are the ones a
// plain program gets when the same process starts it, both in the
// application and in a process that the application starts.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/launcher_run.h"

using namespace tolbek_test;

namespace {

const char* const SETTINGS[] = {"error-mode", "sigabrt", "report-mode"};

std::wstring settings_report_path()
{
    return own_directory() + L"\\settings_report.exe";
}

// The test process's error mode, which a new process inherits where the
// system passes it on, for the life of the object.
class ErrorModeScope {
public:
    explicit ErrorModeScope(UINT mode) : previous_(SetErrorMode(mode)) {}
    ~ErrorModeScope() { SetErrorMode(previous_); }
    ErrorModeScope(const ErrorModeScope&) = delete;
    ErrorModeScope& operator=(const ErrorModeScope&) = delete;

private:
    UINT previous_;
};

struct ModeCase {
    const char* name;
    UINT error_mode;  // of the process that starts both
};

void PrintTo(const ModeCase& c, std::ostream* os)
{
    *os << c.name;
}

class StartSettings : public testing::TestWithParam<ModeCase> {};

TEST_P(StartSettings, AreThoseOfAProgramStartedDirectly)
{
    ErrorModeScope mode(GetParam().error_mode);
    ProcessResult direct = run_process(settings_report_path(), command_line({settings_report_path()}));
    ASSERT_EQ(direct.exit_code, 0u) << direct.out << direct.err;

    PrivateFolder temp(L"handoff_settings");
    ProcessOptions options;
    options.env[L"PROBE_APP_ACTIONS"] = L"settings,started-settings";
    options.env[L"PROBE_APP_PROGRAM"] = settings_report_path();
    LauncherRun run = run_launcher(launcher_path(L"app"), {launcher_path(L"app")}, temp.path(), options);
    ASSERT_EQ(run.result.exit_code, 0u) << run.result.out << run.result.err;
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(value_after(run.result.out, "started-exit="), "0") << run.result.out;

    for (const char* setting : SETTINGS) {
        std::string key = std::string(setting) + "=";
        std::string expected = value_after(direct.out, key);
        ASSERT_NE(expected, "<missing>") << direct.out;
        EXPECT_EQ(value_after(run.result.out, key), expected) << "in the application: " << setting;
        EXPECT_EQ(value_after(run.result.out, "started-" + key), expected)
            << "in a process the application started: " << setting;
    }
    // The runtime's own defaults, whatever the error mode.
    EXPECT_EQ(value_after(direct.out, "sigabrt="), "default");
}

const ModeCase MODE_CASES[] = {
    {"every_box_shown", 0},
    {"open_file_box_off", SEM_NOOPENFILEERRORBOX},
    {"every_box_off", SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX},
};

INSTANTIATE_TEST_SUITE_P(ErrorMode, StartSettings, testing::ValuesIn(MODE_CASES),
                         [](const testing::TestParamInfo<ModeCase>& info) { return info.param.name; });

}  // namespace
