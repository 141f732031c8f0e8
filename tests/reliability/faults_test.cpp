// Faults end to end: a volume that fills up while extracting, a temporary
// folder where no directory can be made, and a child killed from outside.
// Each run gets a private TEMP so the test sees exactly what the launcher
// left on disk. (A crashing application's status passing through is
// covered by the end-to-end suite.)
#include <gtest/gtest.h>

#include <regex>

#include "tests/reliability/rel_support.h"
#include "tests/unit/path_facts.h"

using namespace tolbek_test;

namespace {

// A private temporary folder for one test, removed at its end.
class PrivateTemp : public testing::Test {
protected:
    void SetUp() override
    {
        temp_ = make_temp_directory(L"rel_faults");
        ASSERT_FALSE(temp_.empty());
    }
    void TearDown() override { remove_tree(temp_); }

    std::wstring temp_;
};

// The volume filling up: the write that fails is reported with the
// system's code (disk full), and the failing parent removes what it
// extracted, which gives the space back. The small volume comes from
// with_small_volume.sh, which mounts one and names it in
// TOLBEK_FULL_DISK_TEMP; without it (e.g. on Windows) the test skips.
TEST(FullDisk, ReportsTheFailedWriteAndRemovesWhatItWrote)
{
    wchar_t volume[MAX_PATH];
    DWORD length = GetEnvironmentVariableW(L"TOLBEK_FULL_DISK_TEMP", volume, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) GTEST_SKIP() << "no small volume (TOLBEK_FULL_DISK_TEMP unset)";
    std::wstring temp = volume;
    ASSERT_TRUE(is_directory(temp));
    ASSERT_TRUE(folder_entries(temp).empty()) << "the volume must start empty";

    std::wstring exe = launcher_path(L"rel_full_disk");
    ProcessResult result = run_process(exe, command_line({exe, L"exit:9"}), private_temp_options(temp));

    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(result.out, "");
    std::smatch match;
    static const std::regex form(R"(^Error, couldn't unpack file to target path\. \(\[Error ([0-9]+)\] (.*)\)\n$)");
    ASSERT_TRUE(std::regex_match(result.err, match, form)) << result.err;
    DWORD code = (DWORD)std::stoul(match[1].str());
    EXPECT_TRUE(code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL) << code;
    EXPECT_EQ(match[2].str(), system_text(code));
    EXPECT_EQ(folder_entries(temp), std::vector<std::wstring>{}) << "the extraction folder was left";
}

struct BlockedCase {
    const char* name;
    const wchar_t* temp_below;  // TEMP relative to the test's folder; the file "plain.txt" exists there
};

void PrintTo(const BlockedCase& c, std::ostream* os)
{
    *os << c.name;
}

class BlockedTarget : public PrivateTemp, public testing::WithParamInterface<BlockedCase> {};

// TEMP names a regular file, or a folder below one: the extraction folder
// cannot be made, so the first entry cannot be opened, which is reported
// with its full path; the file stays as it was.
TEST_P(BlockedTarget, ReportsTheFirstEntryThatCannotBeOpened)
{
    std::wstring plain = temp_ + L"\\plain.txt";
    write_file(plain, "not a folder");
    std::wstring temp = temp_ + GetParam().temp_below;
    std::wstring exe = launcher_path(L"rel_tree");
    ProcessResult result = run_process(exe, command_line({exe, L"exit:9"}), private_temp_options(temp));

    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(result.out, "");
    std::string prefix = "Error, failed to open '" + narrow(temp) + "\\Morvane9K_";
    static const std::regex rest(R"(^[0-9]+_[0-9]+\\rel_app\.dll' for writing\.\n$)");
    ASSERT_EQ(result.err.rfind(prefix, 0), 0u) << result.err;
    EXPECT_TRUE(std::regex_match(result.err.substr(prefix.size()), rest)) << result.err;
    EXPECT_EQ(read_file(plain), "not a folder");
    EXPECT_EQ(folder_entries(temp_), std::vector<std::wstring>{L"plain.txt"});
}

const BlockedCase BLOCKED_CASES[] = {
    {"temp_is_a_file", L"\\plain.txt"},
    {"temp_below_a_file", L"\\plain.txt\\sub"},
};

INSTANTIATE_TEST_SUITE_P(Table, BlockedTarget, testing::ValuesIn(BLOCKED_CASES),
                         [](const testing::TestParamInfo<BlockedCase>& info) { return info.param.name; });

// Reads lines from `pipe` until one starts with "dir="; returns every line
// read, or what came before the pipe closed.
std::string read_until_dir_line(HANDLE pipe)
{
    std::string got;
    char buffer[256];
    DWORD count = 0;
    while (got.find("\ndir=") == std::string::npos || got.back() != '\n') {
        if (!ReadFile(pipe, buffer, sizeof(buffer), &count, nullptr) || count == 0) break;
        got.append(buffer, count);
    }
    return text_lines(got);
}

std::string line_value(const std::string& lines, const std::string& key)
{
    for (const std::string& line : output_lines(lines)) {
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return "";
}

// A child ended from outside with status 77: the parent ends with 77 too
// and removes the folder.
using ChildFault = PrivateTemp;

TEST_F(ChildFault, ChildKilledFromOutsideGivesItsStatusAndTheFolderGoes)
{
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inherit, 0));
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    std::wstring exe = launcher_path(L"rel_tree");
    HANDLE parent = start_process(exe, command_line({exe, L"whoami", L"sleep:120000"}), private_temp_options(temp_),
                                  write_end, write_end);
    CloseHandle(write_end);
    ASSERT_NE(parent, nullptr);
    std::string lines = read_until_dir_line(read_end);
    DWORD child_id = (DWORD)std::stoul("0" + line_value(lines, "pid"));
    std::wstring folder = widen(line_value(lines, "dir"));
    HANDLE child = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, child_id);
    ASSERT_NE(child, nullptr) << lines;
    EXPECT_TRUE(is_directory(folder)) << lines;

    EXPECT_TRUE(TerminateProcess(child, 77));
    CloseHandle(child);
    if (WaitForSingleObject(parent, 30000) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "the parent did not end after its child";
        TerminateProcess(parent, 0xDEAD);
    }
    DWORD status = 0;
    GetExitCodeProcess(parent, &status);
    CloseHandle(parent);
    CloseHandle(read_end);
    EXPECT_EQ(status, 77u);
    EXPECT_FALSE(path_exists(folder));
    EXPECT_TRUE(folder_entries(temp_).empty());
}

}  // namespace
