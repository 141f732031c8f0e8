// Real launchers and their folders in a private TEMP: a link planted into
// the extracted folder while the application runs never makes the final
// removal reach outside, names that only the native interface reaches go
// with the folder, and a parent killed while its child runs leaves a
// folder that later launches leave alone while the orphaned child runs and
// remove once it has ended; a stale splash feedback file goes too.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include "tests/e2e/launcher_run.h"
#include "tests/e2e/links.h"

using namespace tolbek_test;

namespace {

const DWORD WAIT_MS = 60000;

ProcessOptions launch_options(const std::wstring& temp, const std::wstring& actions)
{
    ProcessOptions options;
    options.env[L"TMP"] = temp;
    options.env[L"TEMP"] = temp;
    options.env[L"PROBE_APP_ACTIONS"] = actions;
    return options;
}

HANDLE start_launcher(const std::wstring& temp, const std::wstring& actions)
{
    std::wstring exe = launcher_path(L"app");
    return start_process(exe, command_line({exe}), launch_options(temp, actions), nullptr, nullptr);
}

// The launcher folder of process `pid` in `temp` once its application has
// made its mark, or "" after the time-out.
std::wstring await_running_folder(const std::wstring& temp, DWORD pid)
{
    std::wstring prefix = L"Morvane9K_" + std::to_wstring(pid) + L"_";
    for (DWORD waited = 0; waited < WAIT_MS; waited += 20) {
        for (const std::wstring& name : folder_entries(temp)) {
            if (name.rfind(prefix, 0) == 0 && path_exists(temp + L"\\" + name + L"\\running.mark")) return name;
        }
        Sleep(20);
    }
    return L"";
}

// A handle on a running child of process `parent_id`, or nullptr.
HANDLE find_child(DWORD parent_id)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return nullptr;
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof(entry);
    HANDLE child = nullptr;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && child == nullptr;
         more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID == parent_id && entry.th32ProcessID != parent_id) {
            child = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        }
    }
    CloseHandle(snapshot);
    return child;
}

TEST(FinalRemoval, LinkPlantedWhileTheApplicationRunsLeadsNowhere)
{
    PrivateFolder temp(L"e2e_planted");
    PrivateFolder elsewhere(L"e2e_planted_outside");
    std::wstring outside_folder = elsewhere.path() + L"\\documents";
    CreateDirectoryW(outside_folder.c_str(), nullptr);
    write_file(outside_folder + L"\\keep.txt", "keep");
    write_file(elsewhere.path() + L"\\notes.txt", "notes");
    std::wstring go = temp.path() + L"\\go.flag";
    write_file(go, "");

    HANDLE launcher = start_launcher(temp.path(), L"mark,await-removal:go.flag");
    ASSERT_NE(launcher, nullptr) << GetLastError();
    std::wstring folder = await_running_folder(temp.path(), GetProcessId(launcher));
    std::wstring root = temp.path() + L"\\" + folder;
    LinkKind folder_link, file_link;
    if (!folder.empty()) {
        folder_link = make_link(root + L"\\documents", outside_folder, true);
        file_link = make_link(root + L"\\notes.txt", elsewhere.path() + L"\\notes.txt", false);
    }
    DeleteFileW(go.c_str());
    EXPECT_EQ(WaitForSingleObject(launcher, WAIT_MS), WAIT_OBJECT_0);
    DWORD exit_code = 1;
    GetExitCodeProcess(launcher, &exit_code);
    CloseHandle(launcher);
    ASSERT_FALSE(folder.empty());
    if (!folder_link.made || !file_link.made) GTEST_SKIP() << "no symbolic links here";

    EXPECT_EQ(exit_code, 0u);
    EXPECT_EQ(read_file(outside_folder + L"\\keep.txt"), "keep");
    EXPECT_EQ(read_file(elsewhere.path() + L"\\notes.txt"), "notes");
    if (folder_link.native) {
        EXPECT_FALSE(path_exists(root));
    } else {
        // Only the links stay: nothing there can remove them as themselves.
        EXPECT_EQ(folder_entries(root), (std::vector<std::wstring>{L"documents", L"notes.txt"}));
        remove_link(root + L"\\documents", folder_link);
        remove_link(root + L"\\notes.txt", file_link);
    }
}

// Names the application can make through "\\?\" that a Win32 path turns
// into other names or devices, and a chain deeper than MAX_PATH: the final
// removal reaches them all, and the folder goes.
TEST(FinalRemoval, NamesOnlyTheNativeInterfaceReachesGoWithTheFolder)
{
    PrivateFolder temp(L"e2e_odd_names");
    std::wstring go = temp.path() + L"\\go.flag";
    write_file(go, "");

    HANDLE launcher = start_launcher(temp.path(), L"mark,await-removal:go.flag");
    ASSERT_NE(launcher, nullptr) << GetLastError();
    std::wstring folder = await_running_folder(temp.path(), GetProcessId(launcher));
    std::vector<std::wstring> unmade;
    if (!folder.empty()) {
        std::wstring root = L"\\\\?\\" + temp.path() + L"\\" + folder;
        for (const wchar_t* name : {L"trail.", L"trail ", L"CON", L"NUL", L"COM1", L"aux.txt", L"x.."}) {
            HANDLE file = CreateFileW((root + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file == INVALID_HANDLE_VALUE) unmade.push_back(name);
            else CloseHandle(file);
        }
        std::wstring odd_folder = root + L"\\odddir.";
        if (!CreateDirectoryW(odd_folder.c_str(), nullptr)) unmade.push_back(L"odddir.");
        write_file(odd_folder + L"\\CON", "in an odd folder");
        std::wstring chain = root;
        while (chain.size() < 3 * MAX_PATH) {
            chain += L"\\" + std::wstring(40, L'n');
            CreateDirectoryW(chain.c_str(), nullptr);
        }
        write_file(chain + L"\\leaf.txt", "leaf");
        if (!path_exists(chain + L"\\leaf.txt")) unmade.push_back(L"deep chain");
    }
    DeleteFileW(go.c_str());
    EXPECT_EQ(WaitForSingleObject(launcher, WAIT_MS), WAIT_OBJECT_0);
    DWORD exit_code = 1;
    GetExitCodeProcess(launcher, &exit_code);
    CloseHandle(launcher);
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(unmade, std::vector<std::wstring>{});

    EXPECT_EQ(exit_code, 0u);
    EXPECT_EQ(folder_entries(temp.path()), std::vector<std::wstring>{});
}

TEST(StaleFolders, KilledParentsFolderGoesOnceItsChildHasEnded)
{
    PrivateFolder temp(L"e2e_killed_parent");
    std::wstring release = temp.path() + L"\\release.flag";
    write_file(release, "");

    HANDLE parent = start_launcher(temp.path(), L"mark,await-removal:release.flag");
    ASSERT_NE(parent, nullptr) << GetLastError();
    DWORD parent_id = GetProcessId(parent);
    std::wstring folder = await_running_folder(temp.path(), parent_id);
    HANDLE child = folder.empty() ? nullptr : find_child(parent_id);
    TerminateProcess(parent, 9);
    WaitForSingleObject(parent, WAIT_MS);
    CloseHandle(parent);
    ASSERT_FALSE(folder.empty());
    ASSERT_NE(child, nullptr);
    std::wstring stale = temp.path() + L"\\" + folder;

    // The orphaned child still runs in it: a launch now leaves it alone.
    LauncherRun during = run_launcher(launcher_path(L"app"), {launcher_path(L"app")}, temp.path(),
                                      launch_options(temp.path(), L"sleep:1500"));
    EXPECT_EQ(during.result.exit_code, 0u) << during.result.out << during.result.err;
    EXPECT_TRUE(path_exists(stale + L"\\running.mark"));

    DeleteFileW(release.c_str());
    EXPECT_EQ(WaitForSingleObject(child, WAIT_MS), WAIT_OBJECT_0);
    CloseHandle(child);
    EXPECT_TRUE(path_exists(stale + L"\\running.mark"));

    // The child has ended: the next launch removes the folder while its
    // application waits for exactly that.
    LauncherRun after = run_launcher(launcher_path(L"app"), {launcher_path(L"app")}, temp.path(),
                                     launch_options(temp.path(), L"await-removal:" + folder + L",await-no-match:Morvane9K_*"));
    EXPECT_EQ(after.result.exit_code, 0u) << after.result.err;
    EXPECT_EQ(value_after(after.result.out, "removed="), narrow(folder)) << after.result.out;
    EXPECT_EQ(folder_entries(temp.path()), std::vector<std::wstring>{});
}

// A splash feedback file that a killed launcher left in TEMP, with no
// stale folder beside it: a later launch deletes it while its application
// waits for exactly that, and leaves nothing of its own.
TEST(StaleFolders, AStaleFeedbackFileAloneIsDeleted)
{
    PrivateFolder temp(L"e2e_stale_feedback");
    DWORD ended = ended_process_id();
    ASSERT_NE(ended, 0u);
    std::wstring name = L"onefile_" + std::to_wstring(ended) + L"_splash_feedback.tmp";
    write_file(temp.path() + L"\\" + name, "");

    LauncherRun run = run_launcher(launcher_path(L"app"), {launcher_path(L"app")}, temp.path(),
                                   launch_options(temp.path(), L"await-removal:" + name));
    EXPECT_EQ(run.result.exit_code, 0u) << run.result.err;
    EXPECT_EQ(value_after(run.result.out, "removed="), narrow(name)) << run.result.out;
    EXPECT_EQ(folder_entries(temp.path()), std::vector<std::wstring>{});
}

}  // namespace
