// Path operations of the core, each run in core_probe: the own-path forms,
// resolve_final_path, shorten_directory_part, normalise_target_directory and
// append_shell_folder.
//
// The fixture copies core_probe.exe as "Long Probe Copy.exe" into a fresh
// directory named "Long Directory Name For Probe...": both names have blanks,
// so both have 8.3 forms that differ from the long ones. The short forms are
// always asked from the system, never written down.
//
// Not covered: the "\\?\UNC\" form of a final path, which needs a network
// share that Wine does not provide.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <string>

#include "tests/support/probe.h"
#include "tests/unit/path_facts.h"

using namespace tolbek_test;

namespace {

const wchar_t COPY_NAME[] = L"Long Probe Copy.exe";

class LongNamedCopy : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        directory_ = make_temp_directory(L"Long Directory Name For Probe");
        if (!directory_.empty()) copy_ = copy_probe(probe_path(), directory_, COPY_NAME);
    }

    static void TearDownTestSuite()
    {
        if (!directory_.empty()) remove_tree(directory_);
    }

    void SetUp() override
    {
        ASSERT_FALSE(copy_.empty()) << "could not copy the probe";
    }

    // The directory's 8.3 form; the directory itself when the volume has
    // no 8.3 names (the tests that need one then skip).
    static std::wstring short_directory()
    {
        return short_path(directory_);
    }

    static ProcessResult run_copy(const std::wstring& started_as, const std::vector<std::wstring>& arguments,
                                  const ProcessOptions& options = {})
    {
        std::vector<std::wstring> all = {started_as};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return run_process(started_as, command_line(all), options);
    }

    static inline std::wstring directory_;
    static inline std::wstring copy_;
};

#define SKIP_WITHOUT_SHORT_NAMES()                                                                  \
    do {                                                                                            \
        if (short_directory() == directory_) GTEST_SKIP() << "no 8.3 names on this volume";         \
    } while (0)

/*-*******************************************************
 *  Own executable path
 *********************************************************/

using OwnPath = LongNamedCopy;

// The resolved form: the final path's directory in 8.3 form, the file name
// long. Computed as "all of it short, then the long name put back".
std::wstring expected_resolved(const std::wstring& copy)
{
    std::wstring final_form = final_path(copy);
    return directory_of(short_path(final_form)) + L"\\" + file_name_of(final_form);
}

TEST_F(OwnPath, ReportedFormIsTheStartedPathUnshortened)
{
    ProcessResult result = run_copy(copy_, {L"own-path"});
    ASSERT_EQ(result.exit_code, 0u) << result.err;
    std::vector<std::string> lines = output_lines(result.out);
    ASSERT_EQ(lines.size(), 3u) << result.out;
    EXPECT_EQ(lines[0], narrow(copy_));
}

TEST_F(OwnPath, ResolvedFormHasShortDirectoryAndLongNameHoweverStarted)
{
    SKIP_WITHOUT_SHORT_NAMES();
    std::wstring expected = expected_resolved(copy_);
    ASSERT_NE(expected.find(COPY_NAME), std::wstring::npos) << narrow(expected);
    ASSERT_EQ(expected.find(L"Long Directory Name For Probe"), std::wstring::npos) << narrow(expected);
    for (const std::wstring& started_as : {copy_, short_path(copy_)}) {
        ProcessResult result = run_copy(started_as, {L"own-path"});
        ASSERT_EQ(result.exit_code, 0u) << result.err;
        std::vector<std::string> lines = output_lines(result.out);
        ASSERT_EQ(lines.size(), 3u) << result.out;
        EXPECT_EQ(lines[1], narrow(expected)) << "started as " << narrow(started_as);
        EXPECT_EQ(lines[2], "cached");
    }
}

/*-*******************************************************
 *  resolve_final_path
 *********************************************************/

// The capacity is counted against the system's final path with its "\\?\"
// prefix: that is what GetFinalPathNameByHandleW must write.
enum CapacityKind {
    AMPLE,           // 4096
    FINAL_PLUS_ONE,  // the raw final path and its terminator
    FINAL_LENGTH,    // one short
};

enum PathKind { LONG_FILE, SHORT_FILE, SLASHES_AND_DOTS, MISSING_FILE, DIRECTORY };

struct ResolveCase {
    const char* name;
    PathKind path;
    CapacityKind capacity;
    DWORD exit_code;
    bool becomes_final;  // else the path stays as it was
};

void PrintTo(const ResolveCase& c, std::ostream* os)
{
    *os << c.name;
}

class ResolveFinalPath : public LongNamedCopy, public testing::WithParamInterface<ResolveCase> {};

TEST_P(ResolveFinalPath, ReplacesAnExistingFilesPathWithItsFinalForm)
{
    const ResolveCase& c = GetParam();
    std::wstring path;
    switch (c.path) {
    case LONG_FILE: path = copy_; break;
    case SHORT_FILE:
        SKIP_WITHOUT_SHORT_NAMES();
        path = short_path(copy_);
        break;
    case SLASHES_AND_DOTS: {
        path = directory_ + L"\\.\\" + COPY_NAME;
        for (wchar_t& ch : path) ch = ch == L'\\' ? L'/' : ch;
        break;
    }
    case MISSING_FILE: path = directory_ + L"\\missing file.exe"; break;
    case DIRECTORY: path = directory_; break;
    }
    std::wstring raw = raw_final_path(copy_);
    ASSERT_FALSE(raw.empty());
    size_t capacity = c.capacity == AMPLE ? 4096 : c.capacity == FINAL_PLUS_ONE ? raw.size() + 1 : raw.size();

    ProcessResult result = run_probe({L"resolve", path, std::to_wstring(capacity)});
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.err, "");
    if (c.exit_code == 3) {
        EXPECT_EQ(result.out, "");
    } else {
        EXPECT_EQ(result.out, narrow(c.becomes_final ? final_path(copy_) : path) + "\n");
    }
}

const ResolveCase RESOLVE_CASES[] = {
    {"long_path", LONG_FILE, AMPLE, 0, true},
    {"final_path_fits_exactly", LONG_FILE, FINAL_PLUS_ONE, 0, true},
    {"final_path_one_too_long_aborts", LONG_FILE, FINAL_LENGTH, 3, false},
    {"short_path_becomes_long", SHORT_FILE, AMPLE, 0, true},
    // The input fits; only the longer final path does not.
    {"short_path_with_final_one_too_long_aborts", SHORT_FILE, FINAL_LENGTH, 3, false},
    {"slashes_and_dot_components", SLASHES_AND_DOTS, AMPLE, 0, true},
    {"missing_file_unchanged", MISSING_FILE, AMPLE, 0, false},
    {"directory_unchanged", DIRECTORY, AMPLE, 0, false},
};

INSTANTIATE_TEST_SUITE_P(Paths, ResolveFinalPath, testing::ValuesIn(RESOLVE_CASES),
                         [](const testing::TestParamInfo<ResolveCase>& info) { return info.param.name; });

/*-*******************************************************
 *  shorten_directory_part
 *********************************************************/

struct ShortenCase {
    const char* name;
    // "%D" stands for the long directory, "%S" for its 8.3 form, "%R" for
    // its drive ("C:").
    const wchar_t* path;
    const wchar_t* expected;
    bool in_directory;  // run with the long directory as current directory
};

void PrintTo(const ShortenCase& c, std::ostream* os)
{
    *os << c.name;
}

class ShortenDirectoryPart : public LongNamedCopy, public testing::WithParamInterface<ShortenCase> {
protected:
    static std::wstring fill(const wchar_t* pattern)
    {
        std::wstring text = pattern;
        const std::pair<std::wstring, std::wstring> parts[] = {
            {L"%D", directory_}, {L"%S", short_directory()}, {L"%R", directory_.substr(0, 2)},
            {L"%F", file_name_of(short_path(directory_ + L"\\Long Probe Copy.exe"))}};
        for (const auto& [placeholder, value] : parts) text = replace_all(text, placeholder, value);
        return text;
    }
};

TEST_P(ShortenDirectoryPart, ShortensAllButTheLastComponent)
{
    const ShortenCase& c = GetParam();
    SKIP_WITHOUT_SHORT_NAMES();
    ProcessOptions options;
    if (c.in_directory) options.current_directory = directory_;
    ProcessResult result = run_probe({L"shorten", fill(c.path)}, options);
    EXPECT_EQ(result.exit_code, 0u);
    EXPECT_EQ(result.out, narrow(fill(c.expected)) + "\n");
    EXPECT_EQ(result.err, "");
}

const ShortenCase SHORTEN_CASES[] = {
    {"existing_file", L"%D\\Long Probe Copy.exe", L"%S\\Long Probe Copy.exe", false},
    // Only the directory has to exist.
    {"missing_file_in_existing_directory", L"%D\\missing long name.txt", L"%S\\missing long name.txt", false},
    {"trailing_backslash", L"%D\\", L"%S\\", false},
    {"missing_directory_unchanged", L"%D\\no such directory\\x.exe", L"%D\\no such directory\\x.exe", false},
    {"already_short_directory", L"%S\\Long Probe Copy.exe", L"%S\\Long Probe Copy.exe", false},
    // The directory part "C:" is the drive's root, not its current directory.
    {"file_in_drive_root", L"%R\\missing long name.txt", L"%R\\missing long name.txt", true},
    // Without a backslash the whole path counts as the directory part: the
    // system shortens it, and nothing is appended after it.
    {"bare_name_goes_to_the_system_whole", L"Long Probe Copy.exe", L"%F", true},
};

INSTANTIATE_TEST_SUITE_P(Paths, ShortenDirectoryPart, testing::ValuesIn(SHORTEN_CASES),
                         [](const testing::TestParamInfo<ShortenCase>& info) { return info.param.name; });

/*-*******************************************************
 *  normalise_target_directory
 *********************************************************/

struct NormaliseCase {
    const char* name;
    // "%C" stands for the current directory, "%P" for its parent, "%N" and
    // "%M" for relative names that make "%C\%N" 4095 and "%C\%M" 4096
    // code units long.
    const wchar_t* path;
    const wchar_t* expected;  // unused when the probe aborts
    DWORD exit_code;
};

void PrintTo(const NormaliseCase& c, std::ostream* os)
{
    *os << c.name;
}

class NormaliseTargetDirectory : public LongNamedCopy, public testing::WithParamInterface<NormaliseCase> {
protected:
    static std::wstring fill(const wchar_t* pattern)
    {
        std::wstring text = pattern;
        const std::pair<std::wstring, std::wstring> parts[] = {
            {L"%C", directory_},
            {L"%P", directory_of(directory_)},
            {L"%N", std::wstring(4095 - directory_.size() - 1, L'x')},
            {L"%M", std::wstring(4096 - directory_.size() - 1, L'x')},
        };
        for (const auto& [placeholder, value] : parts) text = replace_all(text, placeholder, value);
        return text;
    }
};

TEST_P(NormaliseTargetDirectory, MakesTheTargetAbsolute)
{
    const NormaliseCase& c = GetParam();
    ProcessOptions options;
    options.current_directory = directory_;
    ProcessResult result = run_probe({L"normalise", fill(c.path)}, options);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, c.exit_code == 3 ? "" : narrow(fill(c.expected)) + "\n");
}

const NormaliseCase NORMALISE_CASES[] = {
    {"dot_components_removed", L"C:\\a\\.\\b\\..\\c", L"C:\\a\\c", 0},
    {"forward_slashes", L"C:/a/b", L"C:\\a\\b", 0},
    {"relative_below_current_directory", L"sub\\x", L"%C\\sub\\x", 0},
    {"parent_of_current_directory", L"..\\x", L"%P\\x", 0},
    {"result_of_4095_fits", L"%N", L"%C\\%N", 0},
    {"result_of_4096_aborts", L"%M", L"", 3},
    {"empty_aborts", L"", L"", 3},
};

INSTANTIATE_TEST_SUITE_P(Paths, NormaliseTargetDirectory, testing::ValuesIn(NORMALISE_CASES),
                         [](const testing::TestParamInfo<NormaliseCase>& info) { return info.param.name; });

/*-*******************************************************
 *  append_shell_folder
 *********************************************************/

struct ShellFolderCase {
    const char* name;
    int folder;
    bool has_path;  // CSIDL_DRIVES is a virtual folder without one
};

void PrintTo(const ShellFolderCase& c, std::ostream* os)
{
    *os << c.name;
}

class ShellFolder : public testing::TestWithParam<ShellFolderCase> {};

TEST_P(ShellFolder, AppendsTheFoldersPathOrLeavesTheBufferAlone)
{
    const ShellFolderCase& c = GetParam();
    wchar_t folder[MAX_PATH];
    bool system_has_path = SHGetFolderPathW(nullptr, c.folder, nullptr, SHGFP_TYPE_CURRENT, folder) == S_OK;
    ASSERT_EQ(system_has_path, c.has_path);
    // The probe's buffer starts as "<"; the folder goes after it.
    ProcessResult result = run_probe({L"shell-folder", std::to_wstring(c.folder)});
    EXPECT_EQ(result.exit_code, 0u);
    EXPECT_EQ(result.out, c.has_path ? "true <" + narrow(folder) + "\n" : "false <\n");
}

const ShellFolderCase SHELL_FOLDER_CASES[] = {
    {"profile", CSIDL_PROFILE, true},
    {"local_application_data", CSIDL_LOCAL_APPDATA, true},
    {"virtual_folder_without_path", CSIDL_DRIVES, false},
};

INSTANTIATE_TEST_SUITE_P(Folders, ShellFolder, testing::ValuesIn(SHELL_FOLDER_CASES),
                         [](const testing::TestParamInfo<ShellFolderCase>& info) { return info.param.name; });

}  // namespace
