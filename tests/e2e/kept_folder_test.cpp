// A kept extraction folder ({TEMP}\kept, a template without a per-run
// token): later starts reuse it, a damaged or foreign one is repaired, a
// folder in use is never replaced, concurrent first starts end with one
// complete folder, and a folder that cannot be made ends the start with
// the extraction failure. Whom a kept folder and its ancestors let write,
// and the single steps of a start's look at its folder, are tested
// in-process (tests/unit/folder_room_test.cpp).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "tests/e2e/launcher_run.h"
#include "tests/e2e/marker_edit.h"

using namespace tolbek_test;

namespace {

std::wstring kept_folder(const PrivateFolder& temp)
{
    return temp.path() + L"\\kept";
}

// The "hashes" lines of a run, sorted, without the marker's own line.
std::vector<std::string> application_files(const std::string& out)
{
    return without_marker_line(values_after(out, "hash="));
}

std::vector<std::string> sorted(std::vector<std::string> lines)
{
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::vector<std::string> tree_files()
{
    return sorted(tree_launcher_hash_lines());
}

std::vector<std::string> other_files()
{
    return {probe_dll_line("probe_app.dll")};
}

LauncherRun run_kept(const wchar_t* launcher, const PrivateFolder& temp, const wchar_t* actions = L"hashes")
{
    ProcessOptions options;
    options.env[L"PROBE_APP_ACTIONS"] = actions;
    options.timeout_ms = 240000;
    return run_launcher(launcher_path(launcher), {launcher_path(launcher)}, temp.path(), options);
}

// Creation and last-write time of a file, as one text; "missing" when the
// file is not there. A file written anew gets a new creation time.
std::string file_times(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return "missing";
    char text[80];
    snprintf(text, sizeof(text), "%08lx%08lx/%08lx%08lx", data.ftCreationTime.dwHighDateTime,
             data.ftCreationTime.dwLowDateTime, data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime);
    return text;
}

// A first start of the tree launcher that must extract and run.
void first_start(const PrivateFolder& temp, const wchar_t* launcher, const std::vector<std::string>& files)
{
    LauncherRun run = run_kept(launcher, temp);
    ASSERT_EQ(run.result.exit_code, 0u) << run.result.out << run.result.err;
    ASSERT_EQ(application_files(run.result.out), files);
    ASSERT_EQ(folder_entries(temp.path()), std::vector<std::wstring>{L"kept"}) << "the kept folder alone";
    ASSERT_TRUE(path_exists(kept_folder(temp) + L"\\" + KEPT_MARKER_NAME));
}

/*-*******************************************************
 *  Reuse
 *********************************************************/

TEST(KeptFolder, LaterStartsReuseItWithoutWritingAnything)
{
    PrivateFolder temp(L"e2e_kept_reuse");
    first_start(temp, L"kept_tree", tree_files());
    // A start that put its folder in place runs from the kept folder, by
    // that name, in both processes.
    {
        PrivateFolder fresh_temp(L"e2e_kept_placed");
        const std::wstring& fresh = fresh_temp.path();
        ProcessOptions options;
        options.env[L"PROBE_APP_ACTIONS"] = L"dll,env";
        LauncherRun run = run_launcher(launcher_path(L"kept_other"), {launcher_path(L"kept_other")}, fresh, options);
        ASSERT_EQ(run.result.exit_code, 0u) << run.result.out << run.result.err;
        EXPECT_EQ(value_after(run.result.out, "dll="), narrow(fresh + L"\\kept\\probe_app.dll"));
        EXPECT_EQ(value_after(run.result.out, "TOLBEK_ONEFILE_TARGET="), narrow(fresh + L"\\kept"));
        EXPECT_EQ(folder_entries(fresh), std::vector<std::wstring>{L"kept"});
    }
    std::wstring marker = kept_folder(temp) + L"\\" + KEPT_MARKER_NAME;
    std::wstring dll = kept_folder(temp) + L"\\probe_app.dll";
    std::string marker_times = file_times(marker);
    std::string dll_times = file_times(dll);
    for (int start = 0; start < 2; start++) {
        Sleep(50);
        LauncherRun run = run_kept(L"kept_tree", temp, L"hashes,dll");
        ASSERT_EQ(run.result.exit_code, 0u) << run.result.out << run.result.err;
        EXPECT_EQ(run.result.err, "");
        EXPECT_EQ(application_files(run.result.out), tree_files());
        EXPECT_EQ(value_after(run.result.out, "dll="), narrow(dll));
        EXPECT_EQ(file_times(marker), marker_times) << "the marker was written again";
        EXPECT_EQ(file_times(dll), dll_times) << "the application was written again";
        EXPECT_EQ(folder_entries(temp.path()), std::vector<std::wstring>{L"kept"});
    }
}

/*-*******************************************************
 *  Repair
 *********************************************************/

// The UTF-16LE marker's byte offset of the first `unit` at or after `from`.
size_t marker_find(const std::string& bytes, char unit, size_t from)
{
    for (size_t at = from; at + 1 < bytes.size(); at += 2) {
        if (bytes[at] == unit && bytes[at + 1] == 0) return at;
    }
    return std::string::npos;
}

struct RepairCase {
    const char* name;
    const wchar_t* first;  // the launcher that fills the folder first
    std::function<void(const std::wstring& folder)> damage;
};

void PrintTo(const RepairCase& c, std::ostream* os)
{
    *os << c.name;
}

class KeptFolderRepair : public testing::TestWithParam<RepairCase> {};

// Whatever makes the folder differ from a complete extraction of this
// payload leads to a new extraction, and the application then finds
// exactly its own files.
TEST_P(KeptFolderRepair, ExtractsAgainAndRunsOnlyItsOwnFiles)
{
    const RepairCase& c = GetParam();
    PrivateFolder temp(L"e2e_kept_repair");
    first_start(temp, c.first, std::wstring(c.first) == L"kept_tree" ? tree_files() : other_files());
    c.damage(kept_folder(temp));
    std::string marker_times = file_times(kept_folder(temp) + L"\\" + KEPT_MARKER_NAME);
    Sleep(50);

    LauncherRun run = run_kept(L"kept_tree", temp);
    ASSERT_EQ(run.result.exit_code, 0u) << run.result.out << run.result.err;
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(application_files(run.result.out), tree_files());
    EXPECT_NE(file_times(kept_folder(temp) + L"\\" + KEPT_MARKER_NAME), marker_times) << "no new extraction";
    EXPECT_EQ(folder_entries(temp.path()), std::vector<std::wstring>{L"kept"}) << "a private folder was left";
    EXPECT_EQ(sorted(hash_lines_below(kept_folder(temp))).size(), tree_files().size() + 1)
        << "files of the damaged folder were kept";

    // And back: the other payload repairs the folder to its own files.
    LauncherRun other = run_kept(L"kept_other", temp);
    ASSERT_EQ(other.result.exit_code, 0u) << other.result.out << other.result.err;
    EXPECT_EQ(application_files(other.result.out), other_files());
}

const RepairCase REPAIR_CASES[] = {
    {"file_deleted", L"kept_tree", [](const std::wstring& f) { DeleteFileW((f + L"\\a\\b\\c\\d\\deep.txt").c_str()); }},
    {"application_deleted", L"kept_tree", [](const std::wstring& f) { DeleteFileW((f + L"\\probe_app.dll").c_str()); }},
    {"file_one_byte_longer", L"kept_tree",
     [](const std::wstring& f) { write_file(f + L"\\odd\\three.txt", "3333"); }},
    {"empty_file_filled", L"kept_tree", [](const std::wstring& f) { write_file(f + L"\\empty.txt", "x"); }},
    {"file_replaced_by_folder", L"kept_tree",
     [](const std::wstring& f) {
         DeleteFileW((f + L"\\odd\\one.txt").c_str());
         CreateDirectoryW((f + L"\\odd\\one.txt").c_str(), NULL);
     }},
    {"marker_cut_in_its_list", L"kept_tree",
     [](const std::wstring& f) { change_marker(f, [](std::string& b) { b.resize(b.size() - 8); }); }},
    {"marker_identity_changed", L"kept_tree",
     [](const std::wstring& f) {
         change_marker(f, [](std::string& b) {
             size_t at = marker_find(b, ' ', 0) + 2;
             b[at] = b[at] == '0' ? '1' : '0';
         });
     }},
    {"marker_size_edited_to_match_a_damaged_file", L"kept_tree",
     [](const std::wstring& f) {
         write_file(f + L"\\odd\\three.txt", "3333");
         change_marker(f, [](std::string& b) {
             // "3\tthree" names the file's old size; the list hash no
             // longer matches once it says 4.
             std::string old_line = utf16_bytes("3\todd\\three.txt\n");
             size_t at = b.find(old_line);
             if (at == std::string::npos) ADD_FAILURE() << "no line for odd\\three.txt in the marker";
             else b[at] = '4';
         });
     }},
    {"marker_line_dropped", L"kept_tree",
     [](const std::wstring& f) {
         DeleteFileW((f + L"\\odd\\one.txt").c_str());
         change_marker(f, [](std::string& b) {
             std::string line = utf16_bytes("1\todd\\one.txt\n");
             size_t at = b.find(line);
             if (at == std::string::npos) ADD_FAILURE() << "no line for odd\\one.txt in the marker";
             else b.erase(at, line.size());
         });
     }},
    {"other_payload_in_the_folder", L"kept_other", [](const std::wstring&) {}},
    // A list that names a file by a way out of the folder vouches for
    // nothing, even when its hash matches and the file is there.
    {"marker_lists_a_name_leading_out", L"kept_tree",
     [](const std::wstring& f) {
         change_marker(f, [](std::string& b) {
             b += utf16_bytes("0\todd\\..\\empty.txt\n");
             rehash_marker(b);
         });
     }},
    // The application's imports are searched for at the top first: a DLL
    // there that the payload does not hold is not run.
    {"unlisted_dll_at_the_top", L"kept_tree",
     [](const std::wstring& f) { write_file(f + L"\\version.dll", "not from the payload"); }},
    {"unlisted_dll_of_upper_case", L"kept_tree",
     [](const std::wstring& f) { write_file(f + L"\\EXTRA.DLL", "not from the payload"); }},
};

INSTANTIATE_TEST_SUITE_P(Damage, KeptFolderRepair, testing::ValuesIn(REPAIR_CASES),
                         [](const testing::TestParamInfo<RepairCase>& info) { return info.param.name; });

/*-*******************************************************
 *  Folders the launcher did not make
 *********************************************************/

struct ForeignCase {
    const char* name;
    std::function<void(const std::wstring& folder)> make;
};

void PrintTo(const ForeignCase& c, std::ostream* os)
{
    *os << c.name;
}

class KeptFolderForeign : public testing::TestWithParam<ForeignCase> {};

// A folder at the kept path that carries no launcher's marker is the
// user's, whatever it holds: it keeps every file byte for byte, and each
// start runs the application from a private folder of its own, which it
// removes at exit.
TEST_P(KeptFolderForeign, IsLeftAsItIsAndTheApplicationStillRuns)
{
    const ForeignCase& c = GetParam();
    PrivateFolder temp(L"e2e_kept_foreign");
    ASSERT_TRUE(CreateDirectoryW(kept_folder(temp).c_str(), NULL)) << GetLastError();
    c.make(kept_folder(temp));
    std::map<std::wstring, std::string> before = folder_contents(kept_folder(temp));

    for (int start = 0; start < 2; start++) {
        LauncherRun run = run_kept(L"kept_tree", temp, L"hashes,dll");
        ASSERT_EQ(run.result.exit_code, 0u) << run.result.out << run.result.err;
        EXPECT_EQ(run.result.err, "");
        EXPECT_EQ(application_files(run.result.out), tree_files());
        std::string dll = value_after(run.result.out, "dll=");
        EXPECT_EQ(dll.rfind(narrow(kept_folder(temp)) + "~new-", 0), 0u) << dll;
        EXPECT_TRUE(folder_contents(kept_folder(temp)) == before) << "the user's folder was changed";
        EXPECT_EQ(folder_entries(temp.path()), std::vector<std::wstring>{L"kept"}) << "a private folder was left";
    }
}

const ForeignCase FOREIGN_CASES[] = {
    {"empty_folder", [](const std::wstring&) {}},
    {"documents",
     [](const std::wstring& f) {
         write_file(f + L"\\thesis.docx", "chapter one");
         CreateDirectoryW((f + L"\\notes").c_str(), NULL);
         write_file(f + L"\\notes\\n1.txt", "a note");
     }},
    {"settings_beside_a_tool", [](const std::wstring& f) { write_file(f + L"\\settings.ini", "[x]\r\nkey=1\r\n"); }},
    {"a_file_named_like_the_application", [](const std::wstring& f) { write_file(f + L"\\probe_app.dll", "mine"); }},
    {"marker_name_with_other_text", [](const std::wstring& f) { write_file(f + L"\\" + KEPT_MARKER_NAME, "my own notes"); }},
    {"marker_empty", [](const std::wstring& f) { write_file(f + L"\\" + KEPT_MARKER_NAME, ""); }},
};

INSTANTIATE_TEST_SUITE_P(UserFolders, KeptFolderForeign, testing::ValuesIn(FOREIGN_CASES),
                         [](const testing::TestParamInfo<ForeignCase>& info) { return info.param.name; });

// A folder the launcher made whose marker was deleted can no longer be told
// from the user's: it is not reused and not replaced.
TEST(KeptFolder, AFolderWhoseMarkerWasDeletedIsLeftAlone)
{
    PrivateFolder temp(L"e2e_kept_unmarked");
    first_start(temp, L"kept_tree", tree_files());
    ASSERT_TRUE(DeleteFileW((kept_folder(temp) + L"\\" + KEPT_MARKER_NAME).c_str())) << GetLastError();
    std::map<std::wstring, std::string> before = folder_contents(kept_folder(temp));
    LauncherRun run = run_kept(L"kept_tree", temp, L"hashes,dll");
    ASSERT_EQ(run.result.exit_code, 0u) << run.result.out << run.result.err;
    EXPECT_EQ(application_files(run.result.out), tree_files());
    EXPECT_EQ(value_after(run.result.out, "dll=").rfind(narrow(kept_folder(temp)) + "~new-", 0), 0u);
    EXPECT_TRUE(folder_contents(kept_folder(temp)) == before);
    EXPECT_EQ(folder_entries(temp.path()), std::vector<std::wstring>{L"kept"});
}

/*-*******************************************************
 *  Concurrency and folders in use
 *********************************************************/

// A launcher start made suspended, its output going to a file.
struct HeldStart {
    PROCESS_INFORMATION process{};
    std::wstring output;
};

// Twenty first starts of a payload of 600 files, all made suspended and
// then let go together, so that their extractions overlap: each runs the
// application with all its files, one complete folder remains, and no
// private folder is left (the starts that lost the race removed theirs).
TEST(KeptFolder, ConcurrentFirstStartsEndWithOneCompleteFolder)
{
    PrivateFolder temp(L"e2e_kept_race");
    PrivateFolder outputs(L"e2e_kept_race_out");
    const int STARTS = 20;
    std::wstring launcher = launcher_path(L"kept_many");
    EnvChanges env{{L"TMP", temp.path()}, {L"TEMP", temp.path()}, {L"PROBE_APP_ACTIONS", L"hashes"}};
    std::vector<HeldStart> starts(STARTS);
    for (int i = 0; i < STARTS; i++) {
        starts[i].output = outputs.path() + L"\\start" + std::to_wstring(i) + L".txt";
        ASSERT_TRUE(start_suspended_into_file(launcher, env, starts[i].output, &starts[i].process))
            << "start " << i << ": " << GetLastError();
    }
    for (HeldStart& start : starts) ResumeThread(start.process.hThread);
    std::vector<DWORD> codes(STARTS, 1);
    for (int i = 0; i < STARTS; i++) {
        EXPECT_EQ(WaitForSingleObject(starts[i].process.hProcess, 240000), WAIT_OBJECT_0) << "start " << i;
        GetExitCodeProcess(starts[i].process.hProcess, &codes[i]);
        CloseHandle(starts[i].process.hThread);
        CloseHandle(starts[i].process.hProcess);
    }
    EXPECT_EQ(folder_entries(temp.path()), std::vector<std::wstring>{L"kept"});
    std::vector<std::string> files = without_marker_line(hash_lines_below(kept_folder(temp)));
    ASSERT_EQ(files.size(), 601u) << "the folder that remains is not complete";
    EXPECT_TRUE(std::binary_search(files.begin(), files.end(), probe_dll_line("probe_app.dll")));
    for (int i = 0; i < STARTS; i++) {
        std::string out = text_lines(read_file(starts[i].output));
        EXPECT_EQ(codes[i], 0u) << "start " << i << ": " << out;
        EXPECT_EQ(application_files(out), files) << "start " << i;
    }

    // The folder that remains is complete: the next start writes nothing.
    std::string marker_times = file_times(kept_folder(temp) + L"\\" + KEPT_MARKER_NAME);
    LauncherRun again = run_kept(L"kept_many", temp);
    ASSERT_EQ(again.result.exit_code, 0u) << again.result.err;
    EXPECT_EQ(application_files(again.result.out), files);
    EXPECT_EQ(file_times(kept_folder(temp) + L"\\" + KEPT_MARKER_NAME), marker_times);
}

// A folder of another payload that a running launcher uses is never
// replaced: the start runs from a private folder of its own, removed at
// its exit, and the running application keeps its files.
TEST(KeptFolder, AFolderInUseIsNotReplaced)
{
    PrivateFolder temp(L"e2e_kept_in_use");
    first_start(temp, L"kept_other", other_files());

    // The other application runs until the test removes hold.flag.
    write_file(temp.path() + L"\\hold.flag", "");
    ProcessOptions options;
    options.env[L"PROBE_APP_ACTIONS"] = L"mark,await-removal:hold.flag";
    options.env[L"TMP"] = temp.path();
    options.env[L"TEMP"] = temp.path();
    std::wstring other = launcher_path(L"kept_other");
    HANDLE running = start_process(other, command_line({other}), options, NULL, NULL);
    ASSERT_NE(running, (HANDLE)NULL);
    std::wstring mark = kept_folder(temp) + L"\\running.mark";
    for (int i = 0; i < 1200 && !path_exists(mark); i++) Sleep(50);
    ASSERT_TRUE(path_exists(mark)) << "the other application did not start";

    LauncherRun run = run_kept(L"kept_tree", temp, L"hashes,dll");
    EXPECT_EQ(run.result.exit_code, 0u) << run.result.out << run.result.err;
    EXPECT_EQ(application_files(run.result.out), tree_files());
    std::string dll = value_after(run.result.out, "dll=");
    EXPECT_EQ(dll.rfind(narrow(kept_folder(temp)) + "~new-", 0), 0u) << dll;
    EXPECT_TRUE(path_exists(kept_folder(temp) + L"\\running.mark")) << "the folder in use was replaced";
    EXPECT_FALSE(path_exists(kept_folder(temp) + L"\\odd")) << "files of another payload in the folder in use";

    DeleteFileW((temp.path() + L"\\hold.flag").c_str());
    EXPECT_EQ(WaitForSingleObject(running, 120000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(running, &code);
    CloseHandle(running);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(folder_entries(temp.path()), std::vector<std::wstring>{L"kept"}) << "the private folder was left";
}

/*-*******************************************************
 *  Siblings left by killed starts
 *********************************************************/

// `folder` with sub\data.txt in it.
void folder_holding_data(const std::wstring& folder)
{
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), NULL)) << GetLastError();
    ASSERT_TRUE(CreateDirectoryW((folder + L"\\sub").c_str(), NULL)) << GetLastError();
    write_file(folder + L"\\sub\\data.txt", "data");
}

// A start killed while it extracted beside the kept folder leaves its
// private folder (kept~new-<id>-<random>); one killed while it removed a
// stale kept folder moved aside leaves that (kept~old-<id>-<random>). A
// later start removes them once their process has ended, and nothing that
// only resembles them, nor anything else of its parent folder.
TEST(KeptFolder, SiblingsThatEndedStartsLeftAreSwept)
{
    PrivateFolder temp(L"e2e_kept_siblings");
    first_start(temp, L"kept_other", other_files());
    DWORD ended = ended_process_id();
    ASSERT_NE(ended, 0u);
    std::wstring id = std::to_wstring(ended);
    const std::wstring stale[] = {L"kept~new-" + id + L"-IQHFT9HQGrI", L"kept~old-" + id + L"-a-_0zZ9-_0w"};
    const std::wstring kept_apart[] = {
        L"kept~new-" + std::to_wstring(GetCurrentProcessId()) + L"-IQHFT9HQGrI",  // its process runs
        L"other~new-" + id + L"-IQHFT9HQGrI",                                       // another folder's
        L"kept~new-" + id + L"-short",                                              // not the form
        L"kept~old-" + id + L"-a-_0zZ9-_0z",  // a last character that no random name ends with
        L"kept~newer-" + id + L"-IQHFT9HQGrI",
        L"Morvane9K_" + id + L"_123456",  // a per-run folder's name: not the kept folder's to sweep
    };
    for (const std::wstring& name : stale) folder_holding_data(temp.path() + L"\\" + name);
    for (const std::wstring& name : kept_apart) folder_holding_data(temp.path() + L"\\" + name);

    // The application waits until the sweep has taken both, and has
    // removed them where it moved them aside.
    std::wstring actions = L"await-removal:" + stale[0] + L",await-removal:" + stale[1] + L",await-no-match:kept~old-*";
    LauncherRun run = run_kept(L"kept_other", temp, actions.c_str());
    ASSERT_EQ(run.result.exit_code, 0u) << run.result.out << run.result.err;
    EXPECT_EQ(values_after(run.result.out, "removed="), (std::vector<std::string>{narrow(stale[0]), narrow(stale[1])}))
        << run.result.out;
    std::vector<std::wstring> expected{L"kept"};
    for (const std::wstring& name : kept_apart) expected.push_back(name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder_entries(temp.path()), expected);
    for (const std::wstring& name : kept_apart) {
        EXPECT_EQ(read_file(temp.path() + L"\\" + name + L"\\sub\\data.txt"), "data") << narrow(name);
    }
}

/*-*******************************************************
 *  A folder that cannot be made
 *********************************************************/

TEST(KeptFolder, AFolderThatCannotBeMadeIsTheExtractionFailure)
{
    PrivateFolder temp(L"e2e_kept_blocked");
    write_file(temp.path() + L"\\blocker", "a file where the folder's parent should be");
    LauncherRun run = run_kept(L"kept_blocked", temp);
    EXPECT_EQ(run.result.exit_code, 2u);
    EXPECT_EQ(run.result.out, "");
    EXPECT_EQ(std::count(run.result.err.begin(), run.result.err.end(), '\n'), 1) << run.result.err;
    EXPECT_EQ(folder_entries(temp.path()), std::vector<std::wstring>{L"blocker"});
}

}  // namespace
