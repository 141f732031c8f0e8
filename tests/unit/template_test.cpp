// Template expansion, run in core_probe ("expand TEMPLATE [CAPACITY]" prints
// "true|false <output>"). The expected texts come from the system (temp
// folder, shell folders) and from the product texts linked into this test
// program, never from the launcher's own code.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <cwctype>
#include <string>

#include "launcher/product.h"
#include "paths/template.h"
#include "tests/support/probe.h"
#include "tests/unit/path_facts.h"

using namespace tolbek_test;

namespace {

const wchar_t* const MARKERS[] = {L"TOLBEK_ONEFILE_PARENT", L"TOLBEK_ONEFILE_START", L"TOLBEK_ONEFILE_TIME_US",
                                  L"TOLBEK_ONEFILE_RANDOM"};

// The test's environment without any launch marker, plus `changes`.
ProcessOptions clean_options(const EnvChanges& changes = {})
{
    ProcessOptions options;
    for (const wchar_t* marker : MARKERS) options.env[marker] = std::nullopt;
    for (const auto& [name, value] : changes) options.env[name] = value;
    return options;
}

// GetTempPathW as the system returns it, trailing backslash included.
std::wstring raw_temp_path()
{
    wchar_t path[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, path);
    return std::wstring(path, length);
}

std::wstring shell_folder(int folder)
{
    wchar_t path[MAX_PATH];
    if (SHGetFolderPathW(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK) return L"";
    return path;
}

std::wstring without_trailing_backslashes(std::wstring path)
{
    while (!path.empty() && path.back() == L'\\') path.pop_back();
    return path;
}

/*-*******************************************************
 *  One expansion
 *********************************************************/

struct TemplateCase {
    std::string name;
    std::wstring template_text;
    size_t capacity;     // 0: the probe's default of 4096
    EnvChanges env;      // over an environment without launch markers
    std::wstring argv0;  // empty: the probe's own path
    DWORD exit_code;
    std::wstring line;   // "true ..." or "false ..."; empty when aborting
};

void PrintTo(const TemplateCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<TemplateCase> template_cases()
{
    const std::wstring temp_raw = raw_temp_path();
    const std::wstring temp = without_trailing_backslashes(temp_raw);
    const std::wstring home_raw = shell_folder(CSIDL_PROFILE);
    const std::wstring home = without_trailing_backslashes(home_raw);
    const std::wstring cache = without_trailing_backslashes(shell_folder(CSIDL_LOCAL_APPDATA));
    const std::wstring company = tolbek_company_name;
    const std::wstring product = tolbek_product_name;
    const std::wstring version = tolbek_version_text;
    const std::wstring name_1023(1023, L'A');
    const std::wstring name_1024(1024, L'A');
    const std::wstring name_5000(5000, L'A');
    const std::wstring custom_temp = L"C:\\tolbek temp dir";
    const EnvChanges tmp_set = {{L"TMP", custom_temp}, {L"TEMP", custom_temp}};
    auto parent = [](const wchar_t* value) { return EnvChanges{{L"TOLBEK_ONEFILE_PARENT", value}}; };
    const std::wstring app = L"C:\\dir\\App.EXE";

    return {
        // {TEMP}: any case, no trailing backslash, left out when too long.
        {"temp_lower", L"{temp}", 0, {}, L"", 0, L"true " + temp},
        {"temp_capitalised", L"{Temp}", 0, {}, L"", 0, L"true " + temp},
        {"temp_upper", L"{TEMP}", 0, {}, L"", 0, L"true " + temp},
        {"temp_then_name", L"{TEMP}\\name", 0, {}, L"", 0, L"true " + temp + L"\\name"},
        {"temp_from_tmp_variable", L"{TEMP}\\x", 0, tmp_set, L"", 0, L"true " + custom_temp + L"\\x"},
        {"temp_fits_exactly", L"{TEMP}", temp_raw.size() + 1, {}, L"", 0, L"true " + temp},
        {"temp_one_too_long_left_out", L"{TEMP}x", temp_raw.size(), {}, L"", 0, L"true x"},
        {"backslashes_before_left_out_temp_removed", L"a\\\\{TEMP}", 8, {}, L"", 0, L"true a"},
        {"backslash_removal_stops_at_start", L"\\\\{TEMP}", 4, {}, L"", 0, L"true "},
        // Scanner.
        {"empty_token_fails", L"ab{}cd", 0, {}, L"", 0, L"false ab"},
        {"unknown_token_fails", L"ab{FOO}cd", 0, {}, L"", 0, L"false ab"},
        {"blank_in_token_name_fails", L"{ TEMP}", 0, {}, L"", 0, L"false "},
        {"unclosed_token_dropped", L"a{b", 0, {}, L"", 0, L"true a"},
        {"open_brace_restarts_token", L"{x{TEMP}", 0, {}, L"", 0, L"true " + temp},
        {"closing_brace_outside_token_literal", L"a}b}", 0, {}, L"", 0, L"true a}b}"},
        {"token_name_of_1023_fails", L"{" + name_1023 + L"}", 0, {}, L"", 0, L"false "},
        {"token_name_of_1024_fails", L"{" + name_1024 + L"}", 0, {}, L"", 0, L"false "},
        {"token_name_of_5000_fails", L"x{" + name_5000 + L"}y", 0, {}, L"", 0, L"false x"},
        {"overlong_name_forgotten_at_next_brace", L"x{" + name_5000 + L"{TEMP}", 0, {}, L"", 0,
         L"true x" + temp},
        // Capacity of literal text and of token values.
        {"literal_fits_exactly", L"abc", 4, {}, L"", 0, L"true abc"},
        {"literal_one_too_long", L"abc", 3, {}, L"", 0, L"false ab"},
        {"literal_after_token_one_too_long", L"{PRODUCT}ab", product.size() + 2, {}, L"", 0,
         L"false " + product + L"a"},
        {"token_value_fits_exactly", L"ab{PRODUCT}", product.size() + 3, {}, L"", 0, L"true ab" + product},
        {"token_value_one_too_long_aborts", L"ab{PRODUCT}", product.size() + 2, {}, L"", 3, L""},
        {"home_fits_exactly", L"{HOME}", home_raw.size() + 1, {}, L"", 0, L"true " + home},
        {"home_one_too_long_aborts", L"{HOME}", home_raw.size(), {}, L"", 3, L""},
        // Shell folders and product texts.
        {"home", L"{HOME}", 0, {}, L"", 0, L"true " + home},
        {"home_lower_then_name", L"{home}\\x", 0, {}, L"", 0, L"true " + home + L"\\x"},
        {"cache_dir", L"{CACHE_DIR}", 0, {}, L"", 0, L"true " + cache},
        {"company", L"{COMPANY}", 0, {}, L"", 0, L"true " + company},
        {"product", L"{PRODUCT}", 0, {}, L"", 0, L"true " + product},
        {"version", L"{VERSION}", 0, {}, L"", 0, L"true " + version},
        {"file_version", L"{FILE_VERSION}", 0, {}, L"", 0, L"true " + version},
        {"product_version", L"{PRODUCT_VERSION}", 0, {}, L"", 0, L"true " + version},
        {"product_texts_any_case", L"{company}\\{Product}\\{product_version}", 0, {}, L"", 0,
         L"true " + company + L"\\" + product + L"\\" + version},
        // {PROGRAM}: the executable's own path, whatever argv[0] says (more
        // in ProgramToken below).
        {"program_is_the_probe_path", L"{PROGRAM}", 0, {}, L"", 0, L"true " + probe_path()},
        {"program_ignores_a_full_argv0", L"{PROGRAM}", 0, {}, app, 0, L"true " + probe_path()},
        {"program_ignores_a_bare_argv0", L"{PROGRAM}", 0, {}, L"app", 0, L"true " + probe_path()},
        {"program_fits_exactly", L"{PROGRAM}", probe_path().size() + 1, {}, L"app.exe", 0, L"true " + probe_path()},
        {"program_one_too_long_aborts", L"{PROGRAM}", probe_path().size(), {}, L"app.exe", 3, L""},
        {"program_base_too_long_aborts", L"x{PROGRAM_BASE}", probe_path().size() - 3, {}, L"app.exe", 3, L""},
        // {PID}: the parent's id as written.
        {"pid_from_parent_variable", L"{PID}", 0, parent(L"1234"), L"", 0, L"true 1234"},
        {"pid_leading_zeros_kept", L"{pid}", 0, parent(L"007"), L"", 0, L"true 007"},
        {"pid_plus_sign_aborts", L"{PID}", 0, parent(L"+1234"), L"", 3, L""},
        {"pid_inner_blank_aborts", L"{PID}", 0, parent(L"12 34"), L"", 3, L""},
        {"pid_negative_aborts", L"{PID}", 0, parent(L"-5"), L"", 3, L""},
        {"pid_letter_aborts", L"{PID}", 0, parent(L"12a"), L"", 3, L""},
    };
}

class Expand : public testing::TestWithParam<TemplateCase> {};

TEST_P(Expand, GivesTheTextSoFarAndWhetherItIsWhole)
{
    const TemplateCase& c = GetParam();
    std::wstring argv0 = c.argv0.empty() ? probe_path() : c.argv0;
    std::vector<std::wstring> arguments = {argv0, L"expand", c.template_text};
    if (c.capacity != 0) arguments.push_back(std::to_wstring(c.capacity));
    ProcessResult result = run_process(probe_path(), command_line(arguments), clean_options(c.env));
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.out, c.exit_code == 3 ? "" : narrow(c.line) + "\n");
    EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(Templates, Expand, testing::ValuesIn(template_cases()),
                         [](const testing::TestParamInfo<TemplateCase>& info) { return info.param.name; });

/*-*******************************************************
 *  {PROGRAM}, {PROGRAM_BASE}, {PROGRAM_DIR} of an executable's own name
 *********************************************************/

struct ProgramCase {
    const char* name;
    std::wstring file;      // the probe's copy, below a private folder
    std::wstring argv0;     // what the command line says instead
    std::wstring template_text;
    std::wstring expected;  // "{P}" stands for the private folder
};

void PrintTo(const ProgramCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProgramToken : public testing::TestWithParam<ProgramCase> {};

// The probe copied under other names and started with another argv[0]:
// the tokens follow the file that runs, cut as documented.
TEST_P(ProgramToken, FollowsTheExecutablesOwnPath)
{
    const ProgramCase& c = GetParam();
    std::wstring folder = make_temp_directory(L"program_token");
    std::wstring copy = folder + L"\\" + c.file;
    size_t slash = copy.rfind(L'\\');
    CreateDirectoryW(copy.substr(0, slash).c_str(), NULL);
    ASSERT_TRUE(CopyFileW(probe_path().c_str(), copy.c_str(), FALSE)) << GetLastError();
    ProcessResult result =
        run_process(copy, command_line({c.argv0, L"expand", c.template_text}), clean_options());
    std::wstring expected = c.expected;
    for (size_t at; (at = expected.find(L"{P}")) != std::wstring::npos;) expected.replace(at, 3, folder);
    EXPECT_EQ(result.exit_code, 0u) << result.err;
    EXPECT_EQ(result.out, "true " + narrow(expected) + "\n");
    remove_tree(folder);
}

const ProgramCase PROGRAM_CASES[] = {
    {"program", L"App.EXE", L"C:\\dir\\Other.exe", L"{PROGRAM}", L"{P}\\App.EXE"},
    {"base_strips_exe_of_any_case", L"App.EXE", L"app", L"{PROGRAM_BASE}", L"{P}\\App"},
    {"dir", L"App.EXE", L"app", L"{PROGRAM_DIR}", L"{P}"},
    {"dir_with_blank", L"My Dir\\App.exe", L"App", L"{program_dir}", L"{P}\\My Dir"},
    {"base_keeps_other_extension", L"tool.exe.bak", L"tool", L"{PROGRAM_BASE}", L"{P}\\tool.exe.bak"},
    {"parts_between_text", L"A.exe", L"", L"x{PROGRAM_BASE}y{PROGRAM_DIR}z", L"x{P}\\Ay{P}z"},
};

INSTANTIATE_TEST_SUITE_P(Copies, ProgramToken, testing::ValuesIn(PROGRAM_CASES),
                         [](const testing::TestParamInfo<ProgramCase>& info) { return info.param.name; });

/*-*******************************************************
 *  {PID} of a process without a parent
 *********************************************************/

class OwnPid : public testing::TestWithParam<std::optional<std::wstring>> {};

TEST_P(OwnPid, IsTheProcessOwnId)
{
    ProcessResult result = run_probe({L"expand-pid", L"{PID}"},
                                      clean_options({{L"TOLBEK_ONEFILE_PARENT", GetParam()}}));
    ASSERT_EQ(result.exit_code, 0u) << result.err;
    std::vector<std::string> lines = output_lines(result.out);
    ASSERT_EQ(lines.size(), 2u) << result.out;
    ASSERT_EQ(lines[0].rfind("pid=", 0), 0u);
    EXPECT_EQ(lines[1], "true " + lines[0].substr(4));
}

INSTANTIATE_TEST_SUITE_P(ParentVariable, OwnPid, testing::Values(std::nullopt, std::wstring()),
                         [](const testing::TestParamInfo<std::optional<std::wstring>>& info) {
                             return std::string(info.param ? "empty" : "unset");
                         });

/*-*******************************************************
 *  Markers: {TIME_US}, {TIME}, {RANDOM}
 *********************************************************/

enum FreshShape { SIX_DIGITS, FILETIME_NOW, RANDOM_NAME };

struct MarkerCase {
    const char* name;
    const wchar_t* token;
    const wchar_t* variable;
    std::optional<std::wstring> preset;
    FreshShape fresh;
    bool reused;  // the preset is used as it is; otherwise a fresh value
};

void PrintTo(const MarkerCase& c, std::ostream* os)
{
    *os << c.name;
}

int64_t filetime_now()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (int64_t)(((uint64_t)now.dwHighDateTime << 32) | now.dwLowDateTime);
}

bool all_digits(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

class Marker : public testing::TestWithParam<MarkerCase> {};

// Two expansions in one process, each naming the token twice: all four
// values agree, whether the marker was inherited or created on first use.
// Only a value of the exact form the launcher makes is inherited; any
// other is replaced by a fresh one.
TEST_P(Marker, IsReusedWhenSetAndCreatedOnceWhenNot)
{
    const MarkerCase& c = GetParam();
    std::wstring template_text = std::wstring(L"{") + c.token + L"}|{" + c.token + L"}";
    int64_t before = filetime_now();
    ProcessResult result =
        run_probe({L"expand-twice", template_text}, clean_options({{c.variable, c.preset}}));
    int64_t after = filetime_now();
    ASSERT_EQ(result.exit_code, 0u) << result.err;
    std::vector<std::string> lines = output_lines(result.out);
    ASSERT_EQ(lines.size(), 2u) << result.out;
    EXPECT_EQ(lines[1], lines[0]);
    ASSERT_EQ(lines[0].rfind("true ", 0), 0u) << lines[0];
    std::string both = lines[0].substr(5);
    size_t bar = both.find('|');
    ASSERT_NE(bar, std::string::npos) << both;
    std::string value = both.substr(0, bar);
    EXPECT_EQ(both.substr(bar + 1), value);

    if (c.reused) {
        EXPECT_EQ(value, narrow(*c.preset));
        return;
    }
    if (c.preset) EXPECT_NE(value, narrow(*c.preset));
    switch (c.fresh) {
    case SIX_DIGITS:
        EXPECT_EQ(value.size(), 6u) << value;
        EXPECT_TRUE(all_digits(value)) << value;
        break;
    case FILETIME_NOW:
        ASSERT_TRUE(all_digits(value)) << value;
        EXPECT_GE(std::stoll(value), before) << value;
        EXPECT_LE(std::stoll(value), after) << value;
        break;
    case RANDOM_NAME: {
        const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
        ASSERT_EQ(value.size(), 11u) << value;
        EXPECT_EQ(value.find_first_not_of(alphabet), std::string::npos) << value;
        EXPECT_NE(std::string("AEIMQUYcgkosw048").find(value.back()), std::string::npos) << value;
        break;
    }
    }
}

const wchar_t TIME_US_VARIABLE[] = L"TOLBEK_ONEFILE_TIME_US";
const wchar_t START_VARIABLE[] = L"TOLBEK_ONEFILE_START";
const wchar_t RANDOM_VARIABLE[] = L"TOLBEK_ONEFILE_RANDOM";

const MarkerCase MARKER_CASES[] = {
    {"time_us_inherited", L"TIME_US", TIME_US_VARIABLE, L"012345", SIX_DIGITS, true},
    {"time_us_empty", L"time_us", TIME_US_VARIABLE, L"", SIX_DIGITS, false},
    {"time_us_unset", L"TIME_US", TIME_US_VARIABLE, std::nullopt, SIX_DIGITS, false},
    {"time_us_letters", L"TIME_US", TIME_US_VARIABLE, L"abc", SIX_DIGITS, false},
    {"time_us_climbing_path", L"TIME_US", TIME_US_VARIABLE, L"x\\..\\..\\evil", SIX_DIGITS, false},
    {"time_us_five_thousand_units", L"TIME_US", TIME_US_VARIABLE, std::wstring(5000, L'1'), SIX_DIGITS, false},
    {"time_us_five_digits", L"TIME_US", TIME_US_VARIABLE, L"12345", SIX_DIGITS, false},
    {"time_us_seven_digits", L"TIME_US", TIME_US_VARIABLE, L"1234567", SIX_DIGITS, false},
    {"time_us_six_digits_and_blank", L"TIME_US", TIME_US_VARIABLE, L"123456 ", SIX_DIGITS, false},
    {"time_us_signed", L"TIME_US", TIME_US_VARIABLE, L"+12345", SIX_DIGITS, false},
    {"time_us_fullwidth_digits", L"TIME_US", TIME_US_VARIABLE, L"\uFF11\uFF12\uFF13\uFF14\uFF15\uFF16", SIX_DIGITS,
     false},
    {"time_inherited", L"TIME", START_VARIABLE, L"133000000000000000", FILETIME_NOW, true},
    {"time_largest", L"TIME", START_VARIABLE, L"9223372036854775807", FILETIME_NOW, true},
    {"time_zero", L"TIME", START_VARIABLE, L"0", FILETIME_NOW, true},
    {"time_letters", L"TIME", START_VARIABLE, L"xyz", FILETIME_NOW, false},
    {"time_empty", L"Time", START_VARIABLE, L"", FILETIME_NOW, false},
    {"time_unset", L"TIME", START_VARIABLE, std::nullopt, FILETIME_NOW, false},
    {"time_leading_zero", L"TIME", START_VARIABLE, L"0133000000000000000", FILETIME_NOW, false},
    {"time_signed", L"TIME", START_VARIABLE, L"-133000000000000000", FILETIME_NOW, false},
    {"time_past_int64", L"TIME", START_VARIABLE, L"9223372036854775808", FILETIME_NOW, false},
    {"time_twenty_digits", L"TIME", START_VARIABLE, L"13300000000000000000", FILETIME_NOW, false},
    {"time_climbing_path", L"TIME", START_VARIABLE, L"1\\..\\..\\evil", FILETIME_NOW, false},
    {"random_inherited", L"RANDOM", RANDOM_VARIABLE, L"IQHFT9HQGrI", RANDOM_NAME, true},
    {"random_all_symbols", L"RANDOM", RANDOM_VARIABLE, L"-_-_-_-_-_8", RANDOM_NAME, true},
    {"random_not_a_name", L"RANDOM", RANDOM_VARIABLE, L"not-a-random-name", RANDOM_NAME, false},
    {"random_empty", L"random", RANDOM_VARIABLE, L"", RANDOM_NAME, false},
    {"random_unset", L"RANDOM", RANDOM_VARIABLE, std::nullopt, RANDOM_NAME, false},
    {"random_ten_characters", L"RANDOM", RANDOM_VARIABLE, L"IQHFT9HQGr", RANDOM_NAME, false},
    {"random_twelve_characters", L"RANDOM", RANDOM_VARIABLE, L"IQHFT9HQGrIA", RANDOM_NAME, false},
    {"random_last_never_made", L"RANDOM", RANDOM_VARIABLE, L"IQHFT9HQGrJ", RANDOM_NAME, false},
    {"random_dot", L"RANDOM", RANDOM_VARIABLE, L"IQHFT9HQ.rI", RANDOM_NAME, false},
    {"random_climbing_path", L"RANDOM", RANDOM_VARIABLE, L"..\\..\\evil", RANDOM_NAME, false},
    {"random_five_thousand_units", L"RANDOM", RANDOM_VARIABLE, std::wstring(5000, L'A'), RANDOM_NAME, false},
};

INSTANTIATE_TEST_SUITE_P(Tokens, Marker, testing::ValuesIn(MARKER_CASES),
                         [](const testing::TestParamInfo<MarkerCase>& info) { return info.param.name; });

/*-*******************************************************
 *  The extraction directory of a parent and its child
 *********************************************************/

struct ParentRun {
    std::string line;                          // "true <directory>"
    std::map<std::string, std::string> markers;  // NAME -> value or <none>
    std::string pid;
};

// A parent: fresh markers, then the target template. Markers left over
// from an earlier launch are passed in and must not survive.
ParentRun run_parent()
{
    ProcessOptions options = clean_options({{L"TOLBEK_ONEFILE_PARENT", L"1"},
                                            {L"TOLBEK_ONEFILE_TIME_US", L"stale"},
                                            {L"TOLBEK_ONEFILE_START", L"stale"},
                                            {L"TOLBEK_ONEFILE_RANDOM", L"stale"}});
    ProcessResult result = run_probe({L"parent-expand", TARGET_DIRECTORY_TEMPLATE}, options);
    ParentRun run;
    EXPECT_EQ(result.exit_code, 0u) << result.err;
    std::vector<std::string> lines = output_lines(result.out);
    EXPECT_EQ(lines.size(), 6u) << result.out;
    if (lines.size() != 6) return run;
    run.line = lines[0];
    for (size_t i = 1; i < 5; i++) {
        size_t equals = lines[i].find('=');
        run.markers[lines[i].substr(0, equals)] = lines[i].substr(equals + 1);
    }
    run.pid = lines[5].substr(4);
    return run;
}

TEST(TargetDirectory, ChildExpandsToTheParentsDirectory)
{
    ParentRun parent = run_parent();
    ASSERT_FALSE(parent.line.empty());
    const std::string& time_us = parent.markers["TOLBEK_ONEFILE_TIME_US"];
    EXPECT_EQ(time_us.size(), 6u) << time_us;
    EXPECT_TRUE(all_digits(time_us)) << time_us;
    EXPECT_EQ(parent.markers["TOLBEK_ONEFILE_PARENT"], parent.pid);
    EXPECT_EQ(parent.line, "true " + narrow(temp_directory()) + "\\Morvane9K_" + parent.pid + "_" + time_us);

    // The child inherits the parent's environment as it was after the
    // expansion.
    EnvChanges inherited;
    for (const auto& [name, value] : parent.markers) {
        if (value == "<none>") inherited[widen(name)] = std::nullopt;
        else inherited[widen(name)] = widen(value);
    }
    ProcessResult child = run_probe({L"expand", TARGET_DIRECTORY_TEMPLATE}, clean_options(inherited));
    EXPECT_EQ(child.exit_code, 0u) << child.err;
    EXPECT_EQ(child.out, parent.line + "\n");
}

TEST(TargetDirectory, EachParentGetsItsOwnDirectory)
{
    ParentRun first = run_parent();
    ParentRun second = run_parent();
    ASSERT_FALSE(first.line.empty());
    ASSERT_FALSE(second.line.empty());
    EXPECT_NE(first.line, second.line);
}

}  // namespace

namespace {

// A template names a kept folder when no token it names differs between
// starts, read with the expansion's own token rules: any case, a "{"
// inside a token starts the name afresh, and an unclosed token is dropped.
TEST(KeptTemplate, NoPerRunTokenMeansTheSameFolderEveryStart)
{
    struct {
        const wchar_t* text;
        bool kept;
    } cases[] = {
        {TARGET_DIRECTORY_TEMPLATE, false},
        {L"{TEMP}\\kept", true},
        {L"{CACHE_DIR}\\{COMPANY}\\{PRODUCT}-{VERSION}", true},
        {L"{TEMP}\\{pid}", false},
        {L"{TEMP}\\{Time}", false},
        {L"{TEMP}\\{TIME_US}", false},
        {L"{TEMP}\\{RANDOM}", false},
        {L"{TEMP}\\{X{PID}", false},
        {L"{TEMP}\\PID TIME RANDOM", true},
        {L"{TEMP}\\{PIDS}", true},
        {L"{TEMP}\\{PID", true},
        {L"C:\\apps\\{PROGRAM_BASE}", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(template_is_kept(c.text), c.kept) << narrow(c.text);
    }
}

}  // namespace
