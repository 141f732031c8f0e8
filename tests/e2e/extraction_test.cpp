// Extraction seen from outside a real launcher: the packed files as the
// application finds them next to its DLL, and what a launcher that cannot
// finish leaves in its temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tests/e2e/launcher_run.h"

using namespace tolbek_test;

namespace {

std::vector<std::string> tree_launcher_files()
{
    return tree_launcher_hash_lines();
}

struct ExtractedCase {
    const char* name;
    const wchar_t* launcher;
    std::function<std::vector<std::string>()> expected;  // "hashes" lines
};

void PrintTo(const ExtractedCase& c, std::ostream* os)
{
    *os << c.name;
}

class ExtractedFiles : public testing::TestWithParam<ExtractedCase> {};

TEST_P(ExtractedFiles, MatchTheSourceByteForByte)
{
    const ExtractedCase& c = GetParam();
    PrivateFolder temp(L"e2e_extracted");
    ProcessOptions options;
    options.env[L"PROBE_APP_ACTIONS"] = L"hashes";
    LauncherRun run = run_launcher(launcher_path(c.launcher), {launcher_path(c.launcher)}, temp.path(), options);
    ASSERT_EQ(run.result.exit_code, 0u) << run.result.out << run.result.err;
    EXPECT_EQ(run.result.err, "");

    std::vector<std::string> expected = c.expected();
    std::vector<std::string> got = values_after(run.result.out, "hash=");
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    ASSERT_GT(expected.size(), 1u) << "reference files missing next to the test program";
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(folder_entries(temp.path()).empty()) << "extraction folder left behind";
}

const ExtractedCase EXTRACTED_CASES[] = {
    // Nested folders, empty files, 32768 and 32769 bytes (one write chunk
    // and one byte more), odd sizes, blanks in names.
    {"data_tree", L"tree", tree_launcher_files},
    // The same payload outside the image, read through a view of the file.
    {"data_tree_outside", L"tree_outside", tree_launcher_files},
    // The application's manifest declares per-monitor DPI awareness.
    {"data_tree_per_monitor_dpi_manifest", L"tree_per_monitor", tree_launcher_files},
};

INSTANTIATE_TEST_SUITE_P(Launchers, ExtractedFiles, testing::ValuesIn(EXTRACTED_CASES),
                         [](const testing::TestParamInfo<ExtractedCase>& info) { return info.param.name; });

// Launchers whose payload stops them: exit status, both streams, and an
// empty private TEMP afterwards (a failing parent removes what it wrote).
struct EndingCase {
    const char* name;
    const wchar_t* launcher;
    DWORD exit_code;
    const char* out;
    const char* err;
};

void PrintTo(const EndingCase& c, std::ostream* os)
{
    *os << c.name;
}

class PayloadEndings : public testing::TestWithParam<EndingCase> {};

TEST_P(PayloadEndings, EndAsThePayloadDictates)
{
    const EndingCase& c = GetParam();
    PrivateFolder temp(L"e2e_ending");
    ProcessOptions options;
    options.env[L"PROBE_APP_ACTIONS"] = L"dll";
    LauncherRun run = run_launcher(launcher_path(c.launcher), {launcher_path(c.launcher)}, temp.path(), options);
    EXPECT_EQ(run.result.exit_code, c.exit_code);
    EXPECT_EQ(run.result.out, c.out);
    EXPECT_EQ(run.result.err, c.err);

    std::vector<std::wstring> entries = folder_entries(temp.path());
    EXPECT_TRUE(entries.empty()) << narrow(entries.empty() ? L"" : entries.front());
}

const EndingCase ENDING_CASES[] = {
    // The second name has 1024 code units, one over the bound: the silent
    // abort, after the first entry was written.
    {"name_over_1023_units_aborts", L"long_name", 3, "", ""},
    // No entries: the parent extracts nothing and still starts the child,
    // which has no application to load.
    {"no_entries_child_reports", L"empty_archive", 2, "Error, attached data holds no application.\n", ""},
};

INSTANTIATE_TEST_SUITE_P(Launchers, PayloadEndings, testing::ValuesIn(ENDING_CASES),
                         [](const testing::TestParamInfo<EndingCase>& info) { return info.param.name; });

/*-*******************************************************
 *  Names the packer refuses
 *********************************************************/

// A crafted payload whose second or third entry has a name the packer
// refuses: the launcher stops with the unpack failure before it creates
// anything for that name, so nothing lands outside its folder, no file is
// written twice, and the application is never loaded.
struct RefusedNameCase {
    const char* name;
    const wchar_t* launcher;
    DWORD code;
    // What the launch's folder may hold when it is left behind: the
    // entries before the refused one.
    std::vector<std::wstring> written;
};

void PrintTo(const RefusedNameCase& c, std::ostream* os)
{
    *os << c.name;
}

class RefusedNames : public testing::TestWithParam<RefusedNameCase> {};

TEST_P(RefusedNames, StopTheParentBeforeAnythingIsWrittenForThem)
{
    const RefusedNameCase& c = GetParam();
    PrivateFolder temp(L"e2e_refused_name");
    ProcessOptions options;
    options.env[L"PROBE_APP_ACTIONS"] = L"dll";
    LauncherRun run = run_launcher(launcher_path(c.launcher), {launcher_path(c.launcher)}, temp.path(), options);
    EXPECT_EQ(run.result.exit_code, 2u);
    EXPECT_EQ(run.result.out, "") << "the application ran";
    EXPECT_EQ(run.result.err, "Error, couldn't unpack file to target path. ([Error " + std::to_string(c.code) +
                                  "] " + system_text(c.code) + ")\n");

    // TEMP holds the launch's own folder at most, and that folder what
    // came before the refused name.
    std::wstring own_folder = L"Morvane9K_" + std::to_wstring(run.pid) + L"_";
    for (const std::wstring& entry : folder_entries(temp.path())) {
        ASSERT_EQ(entry.rfind(own_folder, 0), 0u) << "written outside the folder: " << narrow(entry);
        EXPECT_EQ(folder_entries(temp.path() + L"\\" + entry), c.written);
    }
}

const std::vector<std::wstring> DLL_ONLY = {L"app.dll"};

const RefusedNameCase REFUSED_NAME_CASES[] = {
    {"parent_component", L"bad_name_parent_component", ERROR_INVALID_NAME, DLL_ONLY},
    {"parent_after_folder", L"bad_name_parent_after_folder", ERROR_INVALID_NAME, DLL_ONLY},
    {"dot_component", L"bad_name_dot_component", ERROR_INVALID_NAME, DLL_ONLY},
    // Windows drops the dot: the entry would replace the application.
    {"trailing_dot_replaces_dll", L"bad_name_trailing_dot_replaces_dll", ERROR_INVALID_NAME, DLL_ONLY},
    {"trailing_blank", L"bad_name_trailing_blank", ERROR_INVALID_NAME, DLL_ONLY},
    {"leading_backslash", L"bad_name_leading_backslash", ERROR_INVALID_NAME, DLL_ONLY},
    {"drive", L"bad_name_drive", ERROR_INVALID_NAME, DLL_ONLY},
    {"verbatim_prefix", L"bad_name_verbatim_prefix", ERROR_INVALID_NAME, DLL_ONLY},
    {"stream", L"bad_name_stream", ERROR_INVALID_NAME, DLL_ONLY},
    {"forward_slash", L"bad_name_forward_slash", ERROR_INVALID_NAME, DLL_ONLY},
    {"device", L"bad_name_device", ERROR_INVALID_NAME, DLL_ONLY},
    {"device_with_extension", L"bad_name_device_with_extension", ERROR_INVALID_NAME, DLL_ONLY},
    // The same name twice: the second entry would replace the first file.
    {"exact_duplicate", L"duplicate_names", ERROR_FILE_EXISTS, {L"app.dll", L"data"}},
    {"case_clash", L"bad_name_case_clash", ERROR_FILE_EXISTS, {L"app.dll", L"data"}},
    {"non_ascii_case_clash", L"bad_name_non_ascii_case_clash", ERROR_FILE_EXISTS,
     {L"app.dll", L"\u00e9t\u00e9.txt"}},
    {"file_then_folder", L"bad_name_file_then_folder", ERROR_FILE_EXISTS, {L"a", L"app.dll"}},
    {"folder_then_file", L"bad_name_folder_then_file", ERROR_FILE_EXISTS, {L"a", L"app.dll"}},
};

INSTANTIATE_TEST_SUITE_P(Launchers, RefusedNames, testing::ValuesIn(REFUSED_NAME_CASES),
                         [](const testing::TestParamInfo<RefusedNameCase>& info) { return info.param.name; });

}  // namespace
