// Versions of one application in kept folders {TEMP}\vers\app-{VERSION}
// (tests/fixtures: ver1..ver3 keep two versions, keep_one_a/b one,
// keep_all was packed without --keep-versions, other_app is another
// application under the same names): a start removes the oldest other
// versions until at most N remain, its own included; a version in use
// stays; folders that are no version of this application are never
// touched; starts of two versions at once all run and leave only complete
// folders. And a chosen per-run template's folders that ended starts left
// are swept like the default ones.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "tests/e2e/launcher_run.h"
#include "tests/e2e/links.h"
#include "tests/e2e/marker_edit.h"

using namespace tolbek_test;

namespace {

// A random part as paths/random_name.h makes them.
const wchar_t RANDOM_PART[] = L"IQHFT9HQGrI";

struct Version {
    const wchar_t* launcher;
    const char* version;
};

const Version V1{L"ver1", "1.0.0.1"};
const Version V2{L"ver2", "1.0.0.2"};
const Version V3{L"ver3", "1.0.0.3"};
const Version KEEP_ONE_A{L"keep_one_a", "1.0.0.4"};
const Version KEEP_ONE_B{L"keep_one_b", "1.0.0.5"};
const Version KEEP_ALL{L"keep_all", "1.0.0.6"};
const Version OTHER_APP{L"other_app", "1.0.0.9"};

std::wstring folder_name(const Version& v)
{
    return L"app-" + widen(v.version);
}

std::wstring versions_folder(const PrivateFolder& temp)
{
    return temp.path() + L"\\vers";
}

std::wstring folder_of(const PrivateFolder& temp, const Version& v)
{
    return versions_folder(temp) + L"\\" + folder_name(v);
}

// The "hashes" lines of a version's payload, sorted.
std::vector<std::string> payload_files(const Version& v)
{
    std::vector<std::string> lines{probe_dll_line("probe_app.dll"),
                                   hash_line("version.txt", narrow(v.launcher) + " " + v.version)};
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The files below `folder` as "hashes" lines, sorted, without the marker.
std::vector<std::string> files_below(const std::wstring& folder)
{
    return without_marker_line(hash_lines_below(folder));
}

// The "hashes" lines of a run's output, sorted, without the marker.
std::vector<std::string> files_run(const std::string& out)
{
    return without_marker_line(values_after(out, "hash="));
}

LauncherRun start(const Version& v, const PrivateFolder& temp, const std::wstring& actions = L"hashes")
{
    ProcessOptions options;
    options.env[L"PROBE_APP_ACTIONS"] = actions;
    options.timeout_ms = 240000;
    return run_launcher(launcher_path(v.launcher), {launcher_path(v.launcher)}, temp.path(), options);
}

// A start that must run its own files.
void start_and_check(const Version& v, const PrivateFolder& temp)
{
    LauncherRun run = start(v, temp);
    ASSERT_EQ(run.result.exit_code, 0u) << run.result.out << run.result.err;
    ASSERT_EQ(files_run(run.result.out), payload_files(v));
}

// A stale sibling of the kept folder of `v`, as a start killed while it
// removed a folder moved aside leaves it. The sweep of a start of `v` takes
// it after the older versions: once it is gone, that pass is over.
std::wstring plant_stale_sibling(const PrivateFolder& temp, const Version& v)
{
    DWORD ended = ended_process_id();
    EXPECT_NE(ended, 0u);
    std::wstring name = folder_name(v) + L"~old-" + std::to_wstring(ended) + L"-" + RANDOM_PART;
    std::wstring path = versions_folder(temp) + L"\\" + name;
    EXPECT_TRUE(CreateDirectoryW(path.c_str(), NULL)) << GetLastError();
    write_file(path + L"\\left.txt", "left behind");
    return L"vers\\" + name;
}

// What a start of `v` moved aside or left beside its folder.
std::wstring siblings_of(const Version& v)
{
    return L"vers\\" + folder_name(v) + L"~*";
}

// The actions of a start of `v` that waits until its sweep has passed the
// older versions and the siblings (`sibling` is a planted stale sibling),
// and until what it moved aside is removed: the walk stops when the
// application ends.
std::wstring after_the_sweep(const std::wstring& sibling, const Version& v)
{
    return L"hashes,await-removal:" + sibling + L",await-no-match:" + siblings_of(v);
}

/*-*******************************************************
 *  Older versions go, oldest first
 *********************************************************/

struct OrderCase {
    const char* name;
    Version first, second;  // started in this order before V3
};

void PrintTo(const OrderCase& c, std::ostream* os)
{
    *os << c.name;
}

class KeepVersions : public testing::TestWithParam<OrderCase> {};

// With --keep-versions 2, the third version's start removes the version
// completed first (the time its marker records, whatever the names say)
// and keeps the other; its own folder is untouched.
TEST_P(KeepVersions, TheThirdStartRemovesTheOldest)
{
    const OrderCase& c = GetParam();
    PrivateFolder temp(L"e2e_versions");
    start_and_check(c.first, temp);
    start_and_check(c.second, temp);
    ASSERT_EQ(folder_entries(versions_folder(temp)),
              (std::vector<std::wstring>{folder_name(V1), folder_name(V2)}));

    std::wstring sibling = plant_stale_sibling(temp, V3);
    LauncherRun run = start(V3, temp, after_the_sweep(sibling, V3));
    ASSERT_EQ(run.result.exit_code, 0u) << run.result.out << run.result.err;
    EXPECT_EQ(files_run(run.result.out), payload_files(V3));
    EXPECT_EQ(value_after(run.result.out, "removed="), narrow(sibling)) << run.result.out;
    EXPECT_EQ(folder_entries(versions_folder(temp)),
              (std::vector<std::wstring>{folder_name(c.second), folder_name(V3)}))
        << "the oldest version must go, the other stay";
    EXPECT_EQ(files_below(folder_of(temp, c.second)), payload_files(c.second));
    EXPECT_EQ(files_below(folder_of(temp, V3)), payload_files(V3));

    // A start of a version that is kept removes nothing more.
    start_and_check(c.second, temp);
    EXPECT_EQ(folder_entries(versions_folder(temp)),
              (std::vector<std::wstring>{folder_name(c.second), folder_name(V3)}));
}

const OrderCase ORDER_CASES[] = {
    {"first_version_first", V1, V2},
    {"second_version_first", V2, V1},
};

INSTANTIATE_TEST_SUITE_P(Orders, KeepVersions, testing::ValuesIn(ORDER_CASES),
                         [](const testing::TestParamInfo<OrderCase>& info) { return info.param.name; });

// A launcher packed without --keep-versions removes no version.
TEST(KeepVersionsOption, WithoutItNothingIsRemoved)
{
    PrivateFolder temp(L"e2e_versions_all");
    start_and_check(V1, temp);
    start_and_check(V2, temp);
    std::wstring sibling = plant_stale_sibling(temp, KEEP_ALL);
    LauncherRun run = start(KEEP_ALL, temp, after_the_sweep(sibling, KEEP_ALL));
    ASSERT_EQ(run.result.exit_code, 0u) << run.result.out << run.result.err;
    EXPECT_EQ(value_after(run.result.out, "removed="), narrow(sibling)) << run.result.out;
    EXPECT_EQ(folder_entries(versions_folder(temp)),
              (std::vector<std::wstring>{folder_name(V1), folder_name(V2), folder_name(KEEP_ALL)}));
}

/*-*******************************************************
 *  A version in use
 *********************************************************/

// The oldest version, still running, is kept: its launcher and its
// application hold the folder. It counts among the two that remain, so
// the start removes the next oldest instead.
TEST(KeepVersionsInUse, ARunningOldestVersionIsKept)
{
    PrivateFolder temp(L"e2e_versions_running");
    start_and_check(V1, temp);
    start_and_check(V2, temp);

    write_file(temp.path() + L"\\hold.flag", "");
    ProcessOptions options;
    options.env[L"PROBE_APP_ACTIONS"] = L"mark,await-removal:hold.flag";
    options.env[L"TMP"] = temp.path();
    options.env[L"TEMP"] = temp.path();
    std::wstring oldest = launcher_path(V1.launcher);
    HANDLE running = start_process(oldest, command_line({oldest}), options, NULL, NULL);
    ASSERT_NE(running, (HANDLE)NULL);
    std::wstring mark = folder_of(temp, V1) + L"\\running.mark";
    for (int i = 0; i < 1200 && !path_exists(mark); i++) Sleep(50);
    ASSERT_TRUE(path_exists(mark)) << "the oldest version did not start";

    std::wstring sibling = plant_stale_sibling(temp, V3);
    LauncherRun run = start(V3, temp, after_the_sweep(sibling, V3));
    EXPECT_EQ(run.result.exit_code, 0u) << run.result.out << run.result.err;
    EXPECT_EQ(value_after(run.result.out, "removed="), narrow(sibling)) << run.result.out;
    EXPECT_TRUE(path_exists(mark)) << "the version in use was removed";
    EXPECT_EQ(files_below(folder_of(temp, V1)).size(), payload_files(V1).size() + 1)
        << "files of the version in use went";
    EXPECT_EQ(folder_entries(versions_folder(temp)),
              (std::vector<std::wstring>{folder_name(V1), folder_name(V3)}));

    DeleteFileW((temp.path() + L"\\hold.flag").c_str());
    EXPECT_EQ(WaitForSingleObject(running, 120000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(running, &code);
    CloseHandle(running);
    EXPECT_EQ(code, 0u);
}

/*-*******************************************************
 *  Folders that are no other version of this application
 *********************************************************/

struct DecoyCase {
    const char* name;
    // Makes the decoy in temp\vers; returns its name there.
    std::function<std::wstring(const PrivateFolder& temp)> make;
};

void PrintTo(const DecoyCase& c, std::ostream* os)
{
    *os << c.name;
}

class KeepVersionsDecoy : public testing::TestWithParam<DecoyCase> {};

// A start that keeps one version looks at the decoy beside its folder and
// leaves it as it is, byte for byte, whatever it holds.
TEST_P(KeepVersionsDecoy, IsNeverTouched)
{
    PrivateFolder temp(L"e2e_versions_decoy");
    ASSERT_TRUE(CreateDirectoryW(versions_folder(temp).c_str(), NULL) || GetLastError() == ERROR_ALREADY_EXISTS);
    std::wstring decoy = GetParam().make(temp);
    ASSERT_FALSE(decoy.empty());
    std::map<std::wstring, std::string> before = folder_contents(versions_folder(temp) + L"\\" + decoy);
    ASSERT_FALSE(before.empty());

    std::wstring sibling = plant_stale_sibling(temp, KEEP_ONE_A);
    LauncherRun run = start(KEEP_ONE_A, temp, after_the_sweep(sibling, KEEP_ONE_A));
    ASSERT_EQ(run.result.exit_code, 0u) << run.result.out << run.result.err;
    EXPECT_EQ(value_after(run.result.out, "removed="), narrow(sibling)) << run.result.out;
    std::vector<std::wstring> expected{decoy, folder_name(KEEP_ONE_A)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder_entries(versions_folder(temp)), expected);
    EXPECT_TRUE(folder_contents(versions_folder(temp) + L"\\" + decoy) == before) << "the decoy was changed";
}

const DecoyCase DECOY_CASES[] = {
    // Same names, another product text: another application.
    {"another_application",
     [](const PrivateFolder& temp) {
         start_and_check(OTHER_APP, temp);
         return folder_name(OTHER_APP);
     }},
    {"folder_without_a_marker",
     [](const PrivateFolder& temp) {
         std::wstring name = L"app-1.0.0.7";
         CreateDirectoryW((versions_folder(temp) + L"\\" + name).c_str(), NULL);
         write_file(versions_folder(temp) + L"\\" + name + L"\\notes.txt", "mine");
         return name;
     }},
    {"damaged_marker",
     [](const PrivateFolder& temp) {
         start_and_check(V1, temp);
         change_marker(folder_of(temp, V1), [](std::string& b) {
             size_t at = b.find(utf16_bytes("\tversion.txt"));
             if (at == std::string::npos) ADD_FAILURE() << "no line for version.txt";
             else b[at - 2] = b[at - 2] == '9' ? '8' : '9';
         });
         return folder_name(V1);
     }},
    // A marker as launchers wrote before they recorded the application:
    // reusable, but nobody's older version.
    {"marker_without_the_application",
     [](const PrivateFolder& temp) {
         start_and_check(V1, temp);
         change_marker(folder_of(temp, V1), [](std::string& b) {
             size_t at = b.find(utf16_bytes("TOLBEK-APPLICATION "));
             size_t end = b.find(utf16_bytes("\n"), at);
             if (at == std::string::npos || end == std::string::npos) ADD_FAILURE() << "no application line";
             else b.erase(at, end + 2 - at);
             rehash_marker(b);
         });
         return folder_name(V1);
     }},
    // A copy of another version under a name of another form.
    {"version_under_another_name",
     [](const PrivateFolder& temp) {
         start_and_check(V1, temp);
         std::wstring name = folder_name(V1) + L"-copy";
         MoveFileW(folder_of(temp, V1).c_str(), (versions_folder(temp) + L"\\" + name).c_str());
         return name;
     }},
};

INSTANTIATE_TEST_SUITE_P(Decoys, KeepVersionsDecoy, testing::ValuesIn(DECOY_CASES),
                         [](const testing::TestParamInfo<DecoyCase>& info) { return info.param.name; });

// A link named like a version, leading to a complete folder of another
// version elsewhere: neither the link nor anything it leads to is touched.
TEST(KeepVersionsLink, ALinkThatLooksLikeAVersionLeadsNowhere)
{
    PrivateFolder temp(L"e2e_versions_link");
    PrivateFolder elsewhere(L"e2e_versions_link_target");
    start_and_check(V1, temp);
    std::wstring target = elsewhere.path() + L"\\" + folder_name(V1);
    ASSERT_TRUE(MoveFileW(folder_of(temp, V1).c_str(), target.c_str())) << GetLastError();
    std::map<std::wstring, std::string> before = folder_contents(target);
    std::wstring link = versions_folder(temp) + L"\\app-1.0.0.8";
    LinkKind kind = make_link(link, target, true);
    ASSERT_TRUE(kind.made);

    std::wstring sibling = plant_stale_sibling(temp, KEEP_ONE_A);
    LauncherRun run = start(KEEP_ONE_A, temp, after_the_sweep(sibling, KEEP_ONE_A));
    ASSERT_EQ(run.result.exit_code, 0u) << run.result.out << run.result.err;
    EXPECT_EQ(value_after(run.result.out, "removed="), narrow(sibling)) << run.result.out;
    EXPECT_EQ(folder_entries(versions_folder(temp)),
              (std::vector<std::wstring>{L"app-1.0.0.4", L"app-1.0.0.8"}));
    EXPECT_TRUE(folder_contents(target) == before) << "the link's target was changed";
    remove_link(link, kind);
}

/*-*******************************************************
 *  Starts of two versions at once
 *********************************************************/

// A launcher start made suspended, its output going to a file.
struct HeldStart {
    PROCESS_INFORMATION process{};
    std::wstring output;
    const Version* version = nullptr;
};

// Twenty starts, ten of each of two versions that keep one, let go
// together: each removes the other version's folder when nobody holds it.
// Every start runs its program with its own files, every folder that
// remains is complete, and once the last starts have swept what others
// moved aside, one version remains.
TEST(KeepVersionsAtOnce, TwentyStartsOfTwoVersionsAllRunAndLeaveWholeFolders)
{
    PrivateFolder temp(L"e2e_versions_race");
    PrivateFolder outputs(L"e2e_versions_race_out");
    const int STARTS = 20;
    EnvChanges env{{L"TMP", temp.path()}, {L"TEMP", temp.path()}, {L"PROBE_APP_ACTIONS", L"hashes"}};
    std::vector<HeldStart> starts(STARTS);
    for (int i = 0; i < STARTS; i++) {
        starts[i].version = i % 2 == 0 ? &KEEP_ONE_A : &KEEP_ONE_B;
        std::wstring launcher = launcher_path(starts[i].version->launcher);
        starts[i].output = outputs.path() + L"\\start" + std::to_wstring(i) + L".txt";
        ASSERT_TRUE(start_suspended_into_file(launcher, env, starts[i].output, &starts[i].process))
            << "start " << i << ": " << GetLastError();
    }
    for (HeldStart& held : starts) ResumeThread(held.process.hThread);
    for (int i = 0; i < STARTS; i++) {
        EXPECT_EQ(WaitForSingleObject(starts[i].process.hProcess, 240000), WAIT_OBJECT_0) << "start " << i;
        DWORD code = 1;
        GetExitCodeProcess(starts[i].process.hProcess, &code);
        CloseHandle(starts[i].process.hThread);
        CloseHandle(starts[i].process.hProcess);
        std::string out = text_lines(read_file(starts[i].output));
        EXPECT_EQ(code, 0u) << "start " << i << ": " << out;
        EXPECT_EQ(files_run(out), payload_files(*starts[i].version)) << "start " << i;
    }
    // What remains under a version's name is that version, whole; what a
    // stopped removal left lies under a private sibling's name.
    for (const std::wstring& name : folder_entries(versions_folder(temp))) {
        for (const Version* v : {&KEEP_ONE_A, &KEEP_ONE_B}) {
            if (name == folder_name(*v)) {
                EXPECT_EQ(files_below(folder_of(temp, *v)), payload_files(*v)) << narrow(name);
            } else if (name.rfind(folder_name(*v), 0) == 0) {
                EXPECT_EQ(name.rfind(folder_name(*v) + L"~old-", 0), 0u) << narrow(name);
            }
        }
    }

    // Starts of each, one after the other, sweep what is left: then only
    // the last version remains. A start waits until its sweep has moved
    // the other version aside (at once when there is none) and has removed
    // what lies beside its own folder; one start takes up to eight
    // leftovers.
    const std::pair<const Version*, const Version*> turns[] = {{&KEEP_ONE_A, &KEEP_ONE_B}, {&KEEP_ONE_B, &KEEP_ONE_A}};
    for (const auto& turn : turns) {
        const Version& v = *turn.first;
        std::wstring actions = L"hashes,await-removal:vers\\" + folder_name(*turn.second) + L",await-no-match:" +
                               siblings_of(v);
        std::string said;
        for (int round = 0; round < 3 && said != "no-match"; round++) {
            LauncherRun run = start(v, temp, actions);
            ASSERT_EQ(run.result.exit_code, 0u) << run.result.out << run.result.err;
            EXPECT_EQ(files_run(run.result.out), payload_files(v));
            EXPECT_EQ(value_after(run.result.out, "removed="), narrow(L"vers\\" + folder_name(*turn.second)));
            said = values_after(run.result.out, "no-match=").empty() ? "still-matching" : "no-match";
        }
        EXPECT_EQ(said, "no-match") << narrow(siblings_of(v));
    }
    EXPECT_EQ(folder_entries(versions_folder(temp)), std::vector<std::wstring>{folder_name(KEEP_ONE_B)});
    EXPECT_EQ(files_below(folder_of(temp, KEEP_ONE_B)), payload_files(KEEP_ONE_B));
}

/*-*******************************************************
 *  A chosen per-run template
 *********************************************************/

// A launcher packed with {TEMP}\MyApp_{PID}_{TIME_US} sweeps the folders of
// that form that ended starts left beside its own, and nothing that only
// resembles the form.
TEST(ChosenPerRunTemplate, FoldersOfEndedStartsAreSwept)
{
    PrivateFolder temp(L"e2e_chosen_sweep");
    DWORD ended = ended_process_id();
    ASSERT_NE(ended, 0u);
    std::wstring id = std::to_wstring(ended);
    std::wstring stale = L"MyApp_" + id + L"_123456";
    const std::wstring kept_apart[] = {
        L"MyApp_" + std::to_wstring(GetCurrentProcessId()) + L"_123456",  // its process runs
        L"MyApp_0" + id + L"_123456",
        L"MyApp_" + id + L"_12345",
        L"MyApp_" + id + L"_1234567",
        L"MyApp_" + id + L"_123456x",
        L"MyApp_" + id + L"__123456",
        L"MyApp_" + id + L"_123456~",
        L"Other_" + id + L"_123456",
    };
    auto folder_with_data = [](const std::wstring& path) {
        ASSERT_TRUE(CreateDirectoryW(path.c_str(), NULL)) << GetLastError();
        write_file(path + L"\\data.txt", "data");
    };
    folder_with_data(temp.path() + L"\\" + stale);
    for (const std::wstring& name : kept_apart) folder_with_data(temp.path() + L"\\" + name);

    ProcessOptions options;
    // Until the stale folder is gone, and where it was moved aside too.
    options.env[L"PROBE_APP_ACTIONS"] = L"await-removal:" + stale + L",await-no-match:Morvane9K_*";
    LauncherRun run = run_launcher(launcher_path(L"per_run_chosen"), {launcher_path(L"per_run_chosen")}, temp.path(),
                                   options);
    ASSERT_EQ(run.result.exit_code, 0u) << run.result.out << run.result.err;
    EXPECT_EQ(value_after(run.result.out, "removed="), narrow(stale)) << run.result.out;
    std::vector<std::wstring> expected(std::begin(kept_apart), std::end(kept_apart));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder_entries(temp.path()), expected);
    for (const std::wstring& name : kept_apart) {
        EXPECT_EQ(read_file(temp.path() + L"\\" + name + L"\\data.txt"), "data") << narrow(name);
    }
}

}  // namespace
