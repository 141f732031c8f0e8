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

std::vector<std::string> duplicate_names_files()
{
    return {probe_dll_line("app.dll"), hash_line("data\\same.txt", "second wins")};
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
    // The same name twice: the later entry replaces the earlier file.
    {"duplicate_names_last_wins", L"duplicate_names", duplicate_names_files},
};

INSTANTIATE_TEST_SUITE_P(Launchers, ExtractedFiles, testing::ValuesIn(EXTRACTED_CASES),
                         [](const testing::TestParamInfo<ExtractedCase>& info) { return info.param.name; });

// Launchers whose payload stops them: exit status, both streams, and what
// is left in the private TEMP.
struct EndingCase {
    const char* name;
    const wchar_t* launcher;
    DWORD exit_code;
    const char* out;
    const char* err;
    // Files in the one extraction folder the launcher leaves, or nullptr
    // when TEMP must be empty afterwards.
    std::vector<std::wstring>* left_behind;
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
    if (c.left_behind == nullptr) {
        EXPECT_TRUE(entries.empty()) << narrow(entries.empty() ? L"" : entries.front());
        return;
    }
    // A fatal ending removes nothing: the folder keeps what was written.
    ASSERT_EQ(entries.size(), 1u);
    std::wstring expected_name = L"Morvane9K_" + std::to_wstring(run.pid) + L"_";
    EXPECT_EQ(entries[0].rfind(expected_name, 0), 0u) << narrow(entries[0]);
    EXPECT_EQ(folder_entries(temp.path() + L"\\" + entries[0]), *c.left_behind);
}

std::vector<std::wstring> FIRST_ENTRY_ONLY = {L"app.dll"};

const EndingCase ENDING_CASES[] = {
    // The second name has 1024 code units, one over the bound: the silent
    // abort, after the first entry was written.
    {"name_over_1023_units_aborts", L"long_name", 3, "", "", &FIRST_ENTRY_ONLY},
    // No entries: the parent extracts nothing and still starts the child,
    // which has no application to load.
    {"no_entries_child_reports", L"empty_archive", 2, "Error, attached data holds no application.\n", "",
     nullptr},
};

INSTANTIATE_TEST_SUITE_P(Launchers, PayloadEndings, testing::ValuesIn(ENDING_CASES),
                         [](const testing::TestParamInfo<EndingCase>& info) { return info.param.name; });

}  // namespace
