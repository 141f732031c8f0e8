// Arguments through parent, rebuilt command line and child: the
// application's argv must be exactly what the caller's runtime split from
// the launcher's command line, except argument 0, which is the module path.
#include <gtest/gtest.h>

#include "tests/e2e/launcher_run.h"
#include "tests/support/probe.h"

using namespace tolbek_test;

namespace {

std::string hex_units(const std::wstring& text)
{
    std::string hex;
    char unit[8];
    for (wchar_t c : text) {
        snprintf(unit, sizeof(unit), "%04x", (unsigned)c);
        hex += unit;
    }
    return hex;
}

// The probe application's "args" output for this argument vector.
std::string args_output(const std::vector<std::wstring>& argv)
{
    std::string out = "argc=" + std::to_string(argv.size()) + "\n";
    for (size_t i = 0; i < argv.size(); i++) out += "argv[" + std::to_string(i) + "]=" + hex_units(argv[i]) + "\n";
    return out;
}

ProcessOptions args_action()
{
    ProcessOptions options;
    options.env[L"PROBE_APP_ACTIONS"] = L"args";
    return options;
}

struct ArgumentsCase {
    const char* name;
    std::wstring argv0;                    // as the caller writes it
    std::vector<std::wstring> arguments;   // after argument 0
};

void PrintTo(const ArgumentsCase& c, std::ostream* os)
{
    *os << c.name;
}

class ArgumentRoundTrip : public testing::TestWithParam<ArgumentsCase> {};

TEST_P(ArgumentRoundTrip, ApplicationGetsTheCallersArguments)
{
    const ArgumentsCase& c = GetParam();
    PrivateFolder temp(L"e2e_args");
    std::wstring launcher = launcher_path(L"app");
    std::vector<std::wstring> argv = {c.argv0.empty() ? launcher : c.argv0};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    LauncherRun run = run_launcher(launcher, argv, temp.path(), args_action());

    std::vector<std::wstring> expected = c.arguments;
    expected.insert(expected.begin(), launcher);
    EXPECT_EQ(run.result.exit_code, 0u);
    EXPECT_EQ(run.result.out, args_output(expected));
    EXPECT_EQ(run.result.err, "");
}

std::vector<std::wstring> numbered(int count)
{
    std::vector<std::wstring> arguments;
    for (int i = 0; i < count; i++) arguments.push_back(L"arg " + std::to_wstring(i));
    return arguments;
}

const ArgumentsCase ARGUMENT_CASES[] = {
    {"none", L"", {}},
    {"plain_words", L"", {L"one", L"two", L"three"}},
    {"blanks", L"", {L"a b", L" leading", L"trailing ", L"  "}},
    {"tabs_and_line_breaks", L"", {L"a\tb", L"\t", L"line\nbreak", L"v\vt"}},
    {"quotes", L"", {L"say \"hi\"", L"\"", L"\"\"", L"a\"b\"c"}},
    {"backslashes_before_quotes", L"", {L"a\\\"b", L"a\\\\\"b", L"\\\"", L"\\\\\\\"x y"}},
    {"backslashes_ending_a_quoted_argument", L"", {L"with blank\\", L"with blank\\\\", L"x \\\\\\"}},
    {"trailing_backslash_without_blanks", L"", {L"C:\\dir\\", L"\\\\server\\share\\", L"\\", L"\\\\"}},
    {"backslashes_inside", L"", {L"C:\\a\\b c\\d", L"\\\\\\a", L"a\\\\b"}},
    {"empty_arguments", L"", {L"", L"middle", L"", L""}},
    {"only_an_empty_argument", L"", {L""}},
    {"non_ascii", L"", {L"gr\u00fc\u00dfe", L"\u65e5\u672c\u8a9e", L"\U0001F600", L"\u00df \u03a9"}},
    {"wildcards_stay_literal", L"", {L"*", L"*.dll", L"?", L"launchers\\*.exe"}},
    {"many_arguments", L"", numbered(300)},
    {"long_argument", L"", {std::wstring(20000, L'x') + L" " + std::wstring(100, L'y')}},
    // Argument 0 as the caller wrote it does not reach the application.
    {"argv0_a_bare_name", L"app", {L"x"}},
    {"argv0_another_path_with_blanks", L"C:\\Not There\\other name.exe", {L"x"}},
};

INSTANTIATE_TEST_SUITE_P(Vectors, ArgumentRoundTrip, testing::ValuesIn(ARGUMENT_CASES),
                         [](const testing::TestParamInfo<ArgumentsCase>& info) { return info.param.name; });

// Command lines written by hand rather than by a quoting function: the
// application must see the split that the runtime made of the caller's
// line, which core_probe (the same runtime) prints for the same text.
struct RawCase {
    const char* name;
    const wchar_t* tail;  // everything after argument 0
};

void PrintTo(const RawCase& c, std::ostream* os)
{
    *os << c.name;
}

class RawCommandLine : public testing::TestWithParam<RawCase> {};

TEST_P(RawCommandLine, ApplicationSeesTheRuntimesSplit)
{
    const RawCase& c = GetParam();
    ProcessResult reference =
        run_process(probe_path(), quote_argument(probe_path()) + L" args " + c.tail, ProcessOptions{});
    ASSERT_EQ(reference.exit_code, 0u);
    std::vector<std::string> want = values_after(reference.out, "argv[");
    ASSERT_GE(want.size(), 2u) << reference.out;

    PrivateFolder temp(L"e2e_raw");
    std::wstring launcher = launcher_path(L"app");
    LauncherRun run = run_launcher_raw(launcher, quote_argument(launcher) + L" " + c.tail, temp.path(), args_action());
    EXPECT_EQ(run.result.exit_code, 0u);
    std::vector<std::string> got = values_after(run.result.out, "argv[");
    ASSERT_GE(got.size(), 1u) << run.result.out;
    // "argv[i]=hex": compare the values from argument 1 (core_probe: 2) on.
    std::vector<std::string> got_values, want_values;
    for (size_t i = 1; i < got.size(); i++) got_values.push_back(got[i].substr(got[i].find('=') + 1));
    for (size_t i = 2; i < want.size(); i++) want_values.push_back(want[i].substr(want[i].find('=') + 1));
    EXPECT_EQ(got_values, want_values) << "command line tail: " << narrow(c.tail);
}

const RawCase RAW_CASES[] = {
    {"runs_of_blanks_and_tabs", L"  a \t b\t\t c  "},
    {"quote_in_the_middle", L"x\"y z\"w"},
    {"unterminated_quote", L"\"open ended"},
    {"escaped_quote_inside_quotes", L"\"a\\\"b c\""},
    {"backslashes_then_quote", L"a\\\\\\\\\"b c\" d"},
    // '""' inside a quoted block is a literal quote. Wine's runtime then
    // stays inside the block and its CommandLineToArgvW leaves it (on
    // Windows, msvcrt.dll and CommandLineToArgvW both leave it): a child
    // line rebuilt from CommandLineToArgvW's split fails here.
    {"doubled_quote_inside_quotes", L"\"a\"\"b c\" d"},
    {"doubled_quote_outside_quotes", L"a\"\"b c"},
    {"tripled_quotes", L"\"\"\"a\"\"\" b"},
};

INSTANTIATE_TEST_SUITE_P(Lines, RawCommandLine, testing::ValuesIn(RAW_CASES),
                         [](const testing::TestParamInfo<RawCase>& info) { return info.param.name; });

// A launcher in a folder whose path has blanks: argument 0 of the child's
// command line must be quoted, or the application would get the path split
// in pieces; the executable's folder is published as it is.
TEST(LauncherInFolderWithBlanks, ChildGetsTheWholeModulePath)
{
    PrivateFolder copies(L"e2e launcher copy");
    PrivateFolder temp(L"e2e_args_copy");
    std::wstring folder = copies.path() + L"\\folder with blanks";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << GetLastError();
    std::wstring copy = folder + L"\\app copy.exe";
    ASSERT_TRUE(CopyFileW(launcher_path(L"app").c_str(), copy.c_str(), FALSE)) << GetLastError();

    ProcessOptions options;
    options.env[L"PROBE_APP_ACTIONS"] = L"args,env";
    LauncherRun run = run_launcher(copy, {copy, L"after"}, temp.path(), options);
    EXPECT_EQ(run.result.exit_code, 0u) << run.result.err;
    EXPECT_EQ(run.result.out.substr(0, run.result.out.find("TOLBEK_")), args_output({copy, L"after"}));
    EXPECT_EQ(value_after(run.result.out, "TOLBEK_ONEFILE_DIRECTORY="), narrow(folder));
    EXPECT_EQ(value_after(run.result.out, "TOLBEK_ORIGINAL_ARGV0="), narrow(copy));
    EXPECT_TRUE(folder_entries(temp.path()).empty());
}

}  // namespace
