// The role decision and the parent's environment preparation.
//
// A probe is the child only when TOLBEK_ONEFILE_PARENT names a live process
// of the very same executable file. The live peers are core_probe processes
// kept sleeping for the whole suite: the probe next to the test program and
// a copy of it in a directory whose long name has blanks (so it also has a
// distinct 8.3 form).
//
// Not covered: two executables whose paths differ only in letter case. That
// needs a case-sensitive directory holding both names, which neither a
// default Windows volume nor Wine's drive mapping offers; through a single
// file, every spelling resolves to the same final path.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/probe.h"
#include "tests/unit/path_facts.h"

using namespace tolbek_test;

namespace {

// A core_probe process sleeping in the background until the suite ends.
class SleepingProbe {
public:
    // Starts `executable` through `started_as` (the path written in the
    // command line and given to the system) and waits for its "ready" line,
    // so its module list is complete before any role decision looks at it.
    bool start(const std::wstring& started_as)
    {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE read_end = nullptr, write_end = nullptr;
        if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return false;
        SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
        process_ = start_process(started_as, command_line({started_as, L"sleep", L"30000"}), {}, write_end, write_end);
        CloseHandle(write_end);
        std::string got;
        char buffer[64];
        DWORD count = 0;
        while (process_ != nullptr && got.find('\n') == std::string::npos &&
               ReadFile(read_end, buffer, sizeof(buffer), &count, nullptr) && count > 0) {
            got.append(buffer, count);
        }
        CloseHandle(read_end);
        return process_ != nullptr && got.rfind("ready", 0) == 0;
    }

    void stop()
    {
        if (process_ == nullptr) return;
        TerminateProcess(process_, 0);
        WaitForSingleObject(process_, 10000);
        CloseHandle(process_);
        process_ = nullptr;
    }

    DWORD id() const { return process_ != nullptr ? GetProcessId(process_) : 0; }

private:
    HANDLE process_ = nullptr;
};

// Who runs the role decision.
enum Runner {
    PROBE,            // core_probe.exe next to the test program
    COPY,             // the copy, started through its long path
    COPY_SHORT,       // the copy, started through its 8.3 path
};

struct RoleCase {
    const char* name;
    Runner runner;
    // TOLBEK_ONEFILE_PARENT, nullptr for unset. Placeholders stand for ids:
    // {probe} a sleeping core_probe, {copy} the sleeping copy started
    // through its long path, {copy_short} the sleeping copy started through
    // its 8.3 path, {self} the test program, {ended} a core_probe that has
    // exited (its handle is still held, so the id cannot be reused), and
    // {probe_wrapped} the sleeping probe's id plus 2^32.
    const wchar_t* parent;
    const char* role;
};

void PrintTo(const RoleCase& c, std::ostream* os)
{
    *os << c.name;
}

class RoleDecision : public testing::TestWithParam<RoleCase> {
protected:
    static void SetUpTestSuite()
    {
        directory_ = make_temp_directory(L"Role Probe Copy Directory");
        copy_ = copy_probe(probe_path(), directory_, L"core_probe.exe");
        copy_short_ = short_path(copy_);
        ready_ = !copy_.empty() && probe_.start(probe_path()) && copy_live_.start(copy_);
        if (ready_ && copy_short_ != copy_) ready_ = copy_short_live_.start(copy_short_);
        HANDLE ended = start_process(probe_path(), command_line({probe_path(), L"sleep", L"0"}), {}, nullptr, nullptr);
        if (ended != nullptr) {
            WaitForSingleObject(ended, 30000);
            ended_ = ended;
        }
    }

    static void TearDownTestSuite()
    {
        probe_.stop();
        copy_live_.stop();
        copy_short_live_.stop();
        if (ended_ != nullptr) CloseHandle(ended_);
        ended_ = nullptr;
        if (!directory_.empty()) remove_tree(directory_);
    }

    static std::wstring substitute(std::wstring text)
    {
        const std::pair<std::wstring, std::wstring> ids[] = {
            {L"{probe_wrapped}", std::to_wstring((unsigned long long)probe_.id() + 0x100000000ull)},
            {L"{probe}", std::to_wstring(probe_.id())},
            {L"{copy_short}", std::to_wstring(copy_short_live_.id())},
            {L"{copy}", std::to_wstring(copy_live_.id())},
            {L"{self}", std::to_wstring(GetCurrentProcessId())},
            {L"{ended}", std::to_wstring(ended_ != nullptr ? GetProcessId(ended_) : 0)},
        };
        for (const auto& [placeholder, id] : ids) text = replace_all(text, placeholder, id);
        return text;
    }

    static inline std::wstring directory_;
    static inline std::wstring copy_;
    static inline std::wstring copy_short_;
    static inline SleepingProbe probe_;
    static inline SleepingProbe copy_live_;
    static inline SleepingProbe copy_short_live_;
    static inline HANDLE ended_ = nullptr;
    static inline bool ready_ = false;
};

TEST_P(RoleDecision, IsChildOnlyForALiveProcessOfTheSameFile)
{
    const RoleCase& c = GetParam();
    ASSERT_TRUE(ready_) << "could not start the sleeping probes";
    ASSERT_NE(ended_, nullptr);
    bool needs_short = c.runner == COPY_SHORT || (c.parent != nullptr && wcsstr(c.parent, L"{copy_short}"));
    if (needs_short && copy_short_ == copy_) GTEST_SKIP() << "no 8.3 names on this volume";

    ProcessOptions options;
    if (c.parent != nullptr) options.env[L"TOLBEK_ONEFILE_PARENT"] = substitute(c.parent);
    else options.env[L"TOLBEK_ONEFILE_PARENT"] = std::nullopt;
    std::wstring executable = c.runner == PROBE ? probe_path() : c.runner == COPY ? copy_ : copy_short_;
    ProcessResult result = run_process(executable, command_line({executable, L"role"}), options);
    EXPECT_EQ(result.exit_code, 0u);
    EXPECT_EQ(result.out, std::string(c.role) + "\n")
        << "TOLBEK_ONEFILE_PARENT=" << (c.parent != nullptr ? narrow(substitute(c.parent)) : "<unset>");
    EXPECT_EQ(result.err, "");
}

const RoleCase ROLE_CASES[] = {
    // Same executable, alive.
    {"live_same_executable", PROBE, L"{probe}", "child"},
    {"leading_blank_accepted", PROBE, L" {probe}", "child"},
    {"plus_sign_accepted", PROBE, L"+{probe}", "child"},
    {"leading_zeros_accepted", PROBE, L"000{probe}", "child"},
    {"copy_sees_its_own_live_copy", COPY, L"{copy}", "child"},
    // Started through the long path and the 8.3 path: one file, one role.
    {"long_start_sees_short_started_peer", COPY, L"{copy_short}", "child"},
    {"short_start_sees_long_started_peer", COPY_SHORT, L"{copy}", "child"},
    // Some other executable, or the same bytes at another path.
    {"other_executable", PROBE, L"{self}", "parent"},
    {"identical_copy_at_other_path", PROBE, L"{copy}", "parent"},
    {"copy_asked_about_original", COPY, L"{probe}", "parent"},
    // No live process behind the id.
    {"ended_process", PROBE, L"{ended}", "parent"},
    {"id_zero", PROBE, L"0", "parent"},
    // Not a whole decimal number in range: never read as some other id.
    {"letters", PROBE, L"abc", "parent"},
    {"digits_then_letter", PROBE, L"12a", "parent"},
    {"live_id_then_letter", PROBE, L"{probe}a", "parent"},
    {"live_id_then_blank", PROBE, L"{probe} ", "parent"},
    {"live_id_with_fraction", PROBE, L"{probe}.0", "parent"},
    {"hexadecimal", PROBE, L"0x10", "parent"},
    {"negative_live_id", PROBE, L"-{probe}", "parent"},
    {"beyond_32_bits", PROBE, L"99999999999", "parent"},
    {"live_id_plus_two_to_the_32", PROBE, L"{probe_wrapped}", "parent"},
    {"empty", PROBE, L"", "parent"},
    {"unset", PROBE, nullptr, "parent"},
};

INSTANTIATE_TEST_SUITE_P(ParentVariable, RoleDecision, testing::ValuesIn(ROLE_CASES),
                         [](const testing::TestParamInfo<RoleCase>& info) { return info.param.name; });

// prepare_parent_environment: stale markers go, the parent's own id comes.
struct PrepareCase {
    const char* name;
    EnvChanges env;
};

void PrintTo(const PrepareCase& c, std::ostream* os)
{
    *os << c.name;
}

class PrepareParent : public testing::TestWithParam<PrepareCase> {};

TEST_P(PrepareParent, RemovesMarkersAndPublishesOwnId)
{
    ProcessOptions options;
    options.env = GetParam().env;
    ProcessResult result = run_probe({L"prepare-parent"}, options);
    ASSERT_EQ(result.exit_code, 0u) << result.err;
    std::vector<std::string> lines = output_lines(result.out);
    ASSERT_EQ(lines.size(), 5u) << result.out;
    ASSERT_EQ(lines[4].rfind("pid=", 0), 0u) << result.out;
    std::string pid = lines[4].substr(4);
    EXPECT_EQ(lines[0], "TOLBEK_ONEFILE_PARENT=" + pid);
    EXPECT_EQ(lines[1], "TOLBEK_ONEFILE_START=<none>");
    EXPECT_EQ(lines[2], "TOLBEK_ONEFILE_TIME_US=<none>");
    EXPECT_EQ(lines[3], "TOLBEK_ONEFILE_RANDOM=<none>");
}

const PrepareCase PREPARE_CASES[] = {
    {"nothing_inherited",
     {{L"TOLBEK_ONEFILE_PARENT", std::nullopt},
      {L"TOLBEK_ONEFILE_START", std::nullopt},
      {L"TOLBEK_ONEFILE_TIME_US", std::nullopt},
      {L"TOLBEK_ONEFILE_RANDOM", std::nullopt}}},
    {"markers_of_an_earlier_launch",
     {{L"TOLBEK_ONEFILE_PARENT", L"4"},
      {L"TOLBEK_ONEFILE_START", L"133000000000000000"},
      {L"TOLBEK_ONEFILE_TIME_US", L"123456"},
      {L"TOLBEK_ONEFILE_RANDOM", L"IQHFT9HQGrI"}}},
    {"parent_id_of_another_value", {{L"TOLBEK_ONEFILE_PARENT", L"not a number"}}},
};

INSTANTIATE_TEST_SUITE_P(InheritedEnvironment, PrepareParent, testing::ValuesIn(PREPARE_CASES),
                         [](const testing::TestParamInfo<PrepareCase>& info) { return info.param.name; });

}  // namespace
