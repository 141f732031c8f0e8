// Link-safe removal and stale-folder sweeping, in-process: remove_tree,
// folder_remove and the console handler's clean-up over folders
// that hold links to places outside them, and run_stale_sweep over a
// private TEMP holding folders of every kind.
//
// Where the platform opens a link as itself (Windows), a link is removed as
// itself and the folder goes. Where it follows every link (Wine, whose
// links the tests make with the host's ln), nothing can delete the link
// without reaching its target, so the link must stay; everything else goes.
// Either way, what lies outside survives byte for byte.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "launcher/cleanup.h"
#include "folder/remove_tree.h"
#include "launcher/state.h"
#include "launcher/target_folder.h"
#include "folder/sweep.h"
#include "folder/sweep_names.h"
#include "paths/path_buffer.h"
#include "tests/e2e/launcher_run.h"
#include "tests/e2e/links.h"
#include "tests/fixtures/import_slot.h"
#include "tests/support/probe.h"

extern "C" void* __imp_GetProcessTimes;

using namespace tolbek_test;

namespace {

const char OUTSIDE_BYTES[] = "outside, not ours";

// A folder outside the removed one, with one file, and what it held.
struct Outside {
    std::wstring folder;
    std::wstring file;
};

Outside make_outside(const std::wstring& work, const std::wstring& name)
{
    Outside outside{work + L"\\" + name, work + L"\\" + name + L"\\keep.txt"};
    CreateDirectoryW(outside.folder.c_str(), nullptr);
    write_file(outside.file, OUTSIDE_BYTES);
    return outside;
}

void expect_intact(const Outside& outside)
{
    EXPECT_TRUE(is_directory(outside.folder));
    EXPECT_EQ(read_file(outside.file), OUTSIDE_BYTES);
}

// An extraction-like tree: files at three levels, one of them read-only,
// and `wide_files` more files with long names in the deepest folder, so
// that its listing comes in many blocks.
void fill_tree(const std::wstring& root, int wide_files = 0)
{
    CreateDirectoryW(root.c_str(), nullptr);
    CreateDirectoryW((root + L"\\sub").c_str(), nullptr);
    CreateDirectoryW((root + L"\\sub\\deeper").c_str(), nullptr);
    write_file(root + L"\\app.dll", "dll");
    write_file(root + L"\\sub\\data.txt", "data");
    write_file(root + L"\\sub\\deeper\\locked.txt", "read-only");
    SetFileAttributesW((root + L"\\sub\\deeper\\locked.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    for (int i = 0; i < wide_files; i++) {
        wchar_t number[8];
        swprintf(number, 8, L"%04d", i);
        write_file(root + L"\\sub\\deeper\\" + number + std::wstring(200, L'w'), "wide");
    }
}

// Every path below `root`, relative, folders before their contents.
void collect(const std::wstring& root, const std::wstring& relative, std::vector<std::wstring>* paths)
{
    for (const std::wstring& name : folder_entries(relative.empty() ? root : root + L"\\" + relative)) {
        std::wstring entry = relative.empty() ? name : relative + L"\\" + name;
        paths->push_back(entry);
        DWORD attributes = GetFileAttributesW((root + L"\\" + entry).c_str());
        bool plain_folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
                            !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
        if (plain_folder) collect(root, entry, paths);
    }
}

std::vector<std::wstring> tree_below(const std::wstring& root)
{
    std::vector<std::wstring> paths;
    collect(root, L"", &paths);
    return paths;
}

/*-*******************************************************
 *  remove_tree
 *********************************************************/

enum Plant {
    PLANT_NOTHING,
    PLANT_FOLDER_LINK,        // sub\outside -> a folder with files
    PLANT_EMPTY_FOLDER_LINK,  // sub\empty -> an empty folder (a naive remover takes it)
    PLANT_FILE_LINK,          // sub\deeper\keep.txt -> a file
    PLANT_ROOT_LINK           // the root itself -> a folder with files
};

struct TreeCase {
    const char* name;
    Plant plant;
    // The walk's result and what stays where links are followed.
    TreeRemoval followed_result;
    std::vector<std::wstring> followed_left;
    int wide_files;
};

void PrintTo(const TreeCase& c, std::ostream* os)
{
    *os << c.name;
}

class RemoveTree : public testing::TestWithParam<TreeCase> {};

TEST_P(RemoveTree, NeverReachesOutside)
{
    const TreeCase& c = GetParam();
    PrivateFolder work(L"e2e_remove_tree");
    Outside outside = make_outside(work.path(), L"outside");
    Outside empty{work.path() + L"\\empty_outside", L""};
    CreateDirectoryW(empty.folder.c_str(), nullptr);
    std::wstring root = work.path() + L"\\Morvane9K_1_000010";

    std::wstring link;
    LinkKind kind;
    if (c.plant == PLANT_ROOT_LINK) {
        link = root;
        kind = make_link(link, outside.folder, true);
    } else {
        fill_tree(root, c.wide_files);
        if (c.plant == PLANT_FOLDER_LINK) link = root + L"\\sub\\outside";
        if (c.plant == PLANT_EMPTY_FOLDER_LINK) link = root + L"\\sub\\empty";
        if (c.plant == PLANT_FILE_LINK) link = root + L"\\sub\\deeper\\keep.txt";
        if (!link.empty()) {
            const std::wstring& target = c.plant == PLANT_FOLDER_LINK       ? outside.folder
                                         : c.plant == PLANT_EMPTY_FOLDER_LINK ? empty.folder
                                                                              : outside.file;
            kind = make_link(link, target, c.plant != PLANT_FILE_LINK);
        }
    }
    if (!link.empty() && !kind.made) GTEST_SKIP() << "no symbolic links here";

    TreeRemoval result = remove_tree(root.c_str(), nullptr, REMOVE_TREE_DELETING_THREADS);

    expect_intact(outside);
    EXPECT_TRUE(is_directory(empty.folder));
    if (link.empty() || kind.native) {
        EXPECT_EQ(result, TREE_GONE);
        EXPECT_FALSE(path_exists(root));
    } else {
        EXPECT_EQ(result, c.followed_result);
        if (c.plant != PLANT_ROOT_LINK) {
            EXPECT_EQ(tree_below(root), c.followed_left);
        }
        remove_link(link, kind);
    }
}

const TreeCase TREE_CASES[] = {
    {"plain_tree_with_read_only_file", PLANT_NOTHING, TREE_GONE, {}, 0},
    {"folder_listed_in_many_blocks", PLANT_NOTHING, TREE_GONE, {}, 300},
    {"link_to_folder", PLANT_FOLDER_LINK, TREE_LEFT_UNSAFE, {L"sub", L"sub\\outside"}, 0},
    {"link_to_empty_folder", PLANT_EMPTY_FOLDER_LINK, TREE_LEFT_UNSAFE, {L"sub", L"sub\\empty"}, 0},
    {"link_to_file", PLANT_FILE_LINK, TREE_LEFT_UNSAFE, {L"sub", L"sub\\deeper", L"sub\\deeper\\keep.txt"}, 0},
    {"link_to_file_among_many", PLANT_FILE_LINK, TREE_LEFT_UNSAFE,
     {L"sub", L"sub\\deeper", L"sub\\deeper\\keep.txt"}, 300},
    {"root_is_a_link", PLANT_ROOT_LINK, TREE_LEFT_UNSAFE, {}, 0},
};

INSTANTIATE_TEST_SUITE_P(Trees, RemoveTree, testing::ValuesIn(TREE_CASES),
                         [](const testing::TestParamInfo<TreeCase>& info) { return info.param.name; });

TEST(RemoveTreeBasics, MissingFolderIsGoneAndAFileOfThatNameStays)
{
    PrivateFolder work(L"e2e_remove_tree_basics");
    EXPECT_EQ(remove_tree((work.path() + L"\\absent").c_str(), nullptr, REMOVE_TREE_DELETING_THREADS), TREE_GONE);
    std::wstring file = work.path() + L"\\Morvane9K_1_000011";
    write_file(file, "not a folder");
    EXPECT_EQ(remove_tree(file.c_str(), nullptr, REMOVE_TREE_DELETING_THREADS), TREE_GONE);
    EXPECT_EQ(read_file(file), "not a folder");
}

// A held file stays, and so does its folder; on a wide tree the folder's
// deletion fails on the deleting thread, which must still be reported.
struct HeldCase {
    const char* name;
    RemoveTreeThreads threads;
    int wide_files;
};

class HeldFile : public testing::TestWithParam<HeldCase> {};

TEST_P(HeldFile, IsLeftInsideAndTheRestGoes)
{
    const HeldCase& c = GetParam();
    PrivateFolder work(L"e2e_remove_tree_held");
    std::wstring root = work.path() + L"\\Morvane9K_1_000012";
    fill_tree(root, c.wide_files);
    HANDLE held = CreateFileW((root + L"\\sub\\data.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_EQ(remove_tree(root.c_str(), nullptr, c.threads), TREE_LEFT_INSIDE);
    EXPECT_EQ(tree_below(root), (std::vector<std::wstring>{L"sub", L"sub\\data.txt"}));
    CloseHandle(held);
    EXPECT_EQ(remove_tree(root.c_str(), nullptr, c.threads), TREE_GONE);
    EXPECT_FALSE(path_exists(root));
}

const HeldCase HELD_CASES[] = {
    {"one_thread", REMOVE_TREE_ONE_THREAD, 0},
    {"one_thread_wide", REMOVE_TREE_ONE_THREAD, 300},
    {"deleting_threads_small", REMOVE_TREE_DELETING_THREADS, 0},
    {"deleting_threads_wide", REMOVE_TREE_DELETING_THREADS, 300},
};

INSTANTIATE_TEST_SUITE_P(Threads, HeldFile, testing::ValuesIn(HELD_CASES),
                         [](const testing::TestParamInfo<HeldCase>& info) { return info.param.name; });

TEST(RemoveTreeBasics, StopFlagEndsTheWalkEarly)
{
    PrivateFolder work(L"e2e_remove_tree_stop");
    std::wstring root = work.path() + L"\\Morvane9K_1_000013";
    fill_tree(root);
    std::atomic<bool> stop(true);
    EXPECT_EQ(remove_tree(root.c_str(), &stop, REMOVE_TREE_DELETING_THREADS), TREE_LEFT_INSIDE);
    EXPECT_TRUE(path_exists(root + L"\\app.dll"));
}

// A deep chain goes: the walk keeps its levels in one growing block, not
// on the stack.
TEST(RemoveTreeBasics, DeepChainGoes)
{
    PrivateFolder work(L"e2e_remove_tree_deep");
    std::wstring root = work.path() + L"\\Morvane9K_1_000014";
    std::wstring path = root;
    CreateDirectoryW(path.c_str(), nullptr);
    for (int level = 0; level < 100; level++) {
        path += L"\\d";
        ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << level << " " << GetLastError();
    }
    write_file(path + L"\\leaf.txt", "leaf");
    EXPECT_EQ(remove_tree(root.c_str(), nullptr, REMOVE_TREE_DELETING_THREADS), TREE_GONE);
    EXPECT_FALSE(path_exists(root));
}

// The same chain beyond MAX_PATH, made through "\\?\": the walk opens
// entries relative to their folder, so no path length limit of the Win32
// layer applies to them.
TEST(RemoveTreeBasics, ChainBeyondMaxPathGoes)
{
    PrivateFolder work(L"e2e_remove_tree_long");
    std::wstring root = work.path() + L"\\Morvane9K_1_000015";
    std::wstring path = L"\\\\?\\" + root;
    CreateDirectoryW(root.c_str(), nullptr);
    while (path.size() < 3 * MAX_PATH) {
        path += L"\\" + std::wstring(40, L'n');
        ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << path.size() << " " << GetLastError();
    }
    write_file(path + L"\\leaf.txt", "leaf");
    EXPECT_EQ(remove_tree(root.c_str(), nullptr, REMOVE_TREE_DELETING_THREADS), TREE_GONE);
    EXPECT_FALSE(path_exists(root));
}

/*-*******************************************************
 *  Names that only the native interface reaches
 *********************************************************/

// Names an application can make through "\\?\" that a Win32 path would
// turn into another name (trailing dots and blanks dropped) or a device.
struct OddNameCase {
    const char* name;
    const wchar_t* entry;
    bool folder;  // a folder with a file in it, else a file
};

void PrintTo(const OddNameCase& c, std::ostream* os)
{
    *os << c.name;
}

const OddNameCase ODD_NAMES[] = {
    {"trailing_dot", L"trail.", false},
    {"trailing_blank", L"trail ", false},
    {"device_con", L"CON", false},
    {"device_nul", L"NUL", false},
    {"device_com1", L"COM1", false},
    {"device_with_extension", L"aux.txt", false},
    {"two_trailing_dots", L"x..", false},
    {"folder_with_trailing_dot", L"odddir.", true},
};

// Makes the entry `c` in `folder` through a "\\?\" path; whether it was made.
bool make_odd_entry(const std::wstring& folder, const OddNameCase& c)
{
    std::wstring path = L"\\\\?\\" + folder + L"\\" + c.entry;
    if (c.folder) {
        if (!CreateDirectoryW(path.c_str(), nullptr)) return false;
        path += L"\\inner.txt";
    }
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    WriteFile(file, "odd", 3, &written, nullptr);
    CloseHandle(file);
    return true;
}

class OddName : public testing::TestWithParam<OddNameCase> {};

TEST_P(OddName, IsRemovedWithTheFolder)
{
    const OddNameCase& c = GetParam();
    PrivateFolder work(L"e2e_remove_tree_odd");
    std::wstring root = work.path() + L"\\Morvane9K_1_000016";
    fill_tree(root);
    ASSERT_TRUE(make_odd_entry(root + L"\\sub", c)) << GetLastError();
    ASSERT_TRUE(make_odd_entry(root, c)) << GetLastError();
    EXPECT_EQ(remove_tree(root.c_str(), nullptr, REMOVE_TREE_ONE_THREAD), TREE_GONE);
    EXPECT_FALSE(path_exists(root));
}

INSTANTIATE_TEST_SUITE_P(Names, OddName, testing::ValuesIn(ODD_NAMES),
                         [](const testing::TestParamInfo<OddNameCase>& info) { return info.param.name; });

/*-*******************************************************
 *  A hard link to a read-only file outside
 *********************************************************/

const char PRECIOUS_BYTES[] = "precious, read-only, not ours";

// A read-only file outside, with a second name inside the folder.
struct SharedFile {
    std::wstring outside;
    std::wstring link;
};

bool make_shared_file(const std::wstring& outside_folder, const std::wstring& root, SharedFile* shared)
{
    CreateDirectoryW(outside_folder.c_str(), nullptr);
    shared->outside = outside_folder + L"\\precious.txt";
    shared->link = root + L"\\sub\\deeper\\precious.txt";
    write_file(shared->outside, PRECIOUS_BYTES);
    if (!SetFileAttributesW(shared->outside.c_str(), FILE_ATTRIBUTE_READONLY)) return false;
    return CreateHardLinkW(shared->link.c_str(), shared->outside.c_str(), nullptr) != FALSE;
}

// The outside file as it was: read-only, same bytes. Then writable again,
// so that the test's folder can go.
void expect_untouched_and_release(const SharedFile& shared)
{
    DWORD attributes = GetFileAttributesW(shared.outside.c_str());
    EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE((attributes & FILE_ATTRIBUTE_READONLY) != 0) << "the outside file lost its read-only attribute";
    EXPECT_EQ(read_file(shared.outside), PRECIOUS_BYTES);
    SetFileAttributesW(shared.outside.c_str(), FILE_ATTRIBUTE_NORMAL);
}

typedef LONG(NTAPI* SetInformationFile)(HANDLE, void*, void*, ULONG, int);

// Whether this system deletes a read-only name without changing the file
// (a delete disposition that ignores the attribute), tried on a file of
// the test's own.
bool deletes_read_only_names_as_they_are(const std::wstring& folder)
{
    std::wstring probe = folder + L"\\read_only_probe.txt";
    write_file(probe, "probe");
    SetFileAttributesW(probe.c_str(), FILE_ATTRIBUTE_READONLY);
    HANDLE file = CreateFileW(probe.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    auto set_information =
        (SetInformationFile)(void*)GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtSetInformationFile");
    if (file != INVALID_HANDLE_VALUE && set_information != nullptr) {
        ULONG flags = 0x1 | 0x10;  // DELETE | IGNORE_READONLY_ATTRIBUTE
        unsigned char status_block[16];
        set_information(file, status_block, &flags, sizeof(flags), 64);  // FileDispositionInformationEx
    }
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    bool deleted = !path_exists(probe);
    SetFileAttributesW(probe.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(probe.c_str());
    return deleted;
}

// Where the system deletes the name as it is, the folder goes; elsewhere
// the name stays and nothing that clears attributes is let at it.
void expect_removed_or_left_alone(const std::wstring& root, bool deletes_as_they_are)
{
    if (deletes_as_they_are) {
        EXPECT_FALSE(path_exists(root));
    } else {
        EXPECT_EQ(tree_below(root),
                  (std::vector<std::wstring>{L"sub", L"sub\\deeper", L"sub\\deeper\\precious.txt"}));
    }
}

TEST(HardLinkInside, WalkLeavesTheOutsideFileAsItWas)
{
    PrivateFolder work(L"e2e_hard_link_walk");
    bool as_they_are = deletes_read_only_names_as_they_are(work.path());
    std::wstring root = work.path() + L"\\Morvane9K_1_000017";
    fill_tree(root);
    SharedFile shared;
    ASSERT_TRUE(make_shared_file(work.path() + L"\\outside", root, &shared)) << GetLastError();

    TreeRemoval result = remove_tree(root.c_str(), nullptr, REMOVE_TREE_DELETING_THREADS);

    expect_untouched_and_release(shared);
    EXPECT_EQ(result, as_they_are ? TREE_GONE : TREE_LEFT_UNSAFE);
    expect_removed_or_left_alone(root, as_they_are);
}

// The final removal: after the walk, the clean-up's other remover and its
// retries never get at the shared file either.
TEST(HardLinkInside, FinalRemovalLeavesTheOutsideFileAsItWas)
{
    PrivateFolder work(L"e2e_hard_link_final");
    bool as_they_are = deletes_read_only_names_as_they_are(work.path());
    std::wstring root = work.path() + L"\\Morvane9K_1_000018";
    fill_tree(root);
    SharedFile shared;
    ASSERT_TRUE(make_shared_file(work.path() + L"\\outside", root, &shared)) << GetLastError();
    path_copy(TargetDirectory, PATH_BUFFER_CAPACITY, root.c_str());
    extraction_started.store(true);

    run_cleanup();
    extraction_started.store(false);
    TargetDirectory[0] = L'\0';

    expect_untouched_and_release(shared);
    expect_removed_or_left_alone(root, as_they_are);
}

/*-*******************************************************
 *  The clean-up's two places with a link inside
 *********************************************************/

class CleanupWithLink : public testing::TestWithParam<bool> {
protected:
    void TearDown() override
    {
        HANDLE child = ChildProcess.exchange(nullptr);
        if (child != nullptr) CloseHandle(child);
        extraction_started.store(false);
        TargetDirectory[0] = L'\0';
    }
};

// true: through the console handler; false: folder_remove as the
// end of supervision calls it.
TEST_P(CleanupWithLink, RemovesAllButNeverTheTarget)
{
    bool through_handler = GetParam();
    PrivateFolder work(L"e2e_cleanup_link");
    Outside outside = make_outside(work.path(), L"documents");
    std::wstring root = work.path() + L"\\Morvane9K_1_000020";
    fill_tree(root);
    std::wstring link = root + L"\\sub\\documents";
    LinkKind kind = make_link(link, outside.folder, true);
    if (!kind.made) GTEST_SKIP() << "no symbolic links here";
    path_copy(TargetDirectory, PATH_BUFFER_CAPACITY, root.c_str());
    extraction_started.store(true);
    folder_hold_by_path(&TargetFolder);

    if (through_handler) {
        BOOL returned = TRUE;
        std::thread handler([&] { returned = console_control_handler(CTRL_CLOSE_EVENT); });
        handler.join();
        EXPECT_EQ(returned, FALSE);
    } else {
        folder_remove(&TargetFolder);
    }

    expect_intact(outside);
    if (kind.native) {
        EXPECT_FALSE(path_exists(root));
    } else {
        EXPECT_EQ(tree_below(root), (std::vector<std::wstring>{L"sub", L"sub\\documents"}));
        remove_link(link, kind);
    }
}

INSTANTIATE_TEST_SUITE_P(Places, CleanupWithLink, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "console_handler" : "end_of_supervision");
                         });

// The hold taken by folder_hold_by_path makes the folder impossible to
// rename (what a sweeping launcher tries), and the removal releases it.
TEST(FolderHold, BlocksRenamingUntilTheRemoval)
{
    PrivateFolder work(L"e2e_hold");
    std::wstring root = work.path() + L"\\Morvane9K_1_000021";
    fill_tree(root);
    path_copy(TargetDirectory, PATH_BUFFER_CAPACITY, root.c_str());
    folder_hold_by_path(&TargetFolder);
    EXPECT_FALSE(MoveFileExW(root.c_str(), (root + L"_moved").c_str(), 0));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
    folder_remove(&TargetFolder);
    EXPECT_FALSE(path_exists(root));
    TargetDirectory[0] = L'\0';
}

/*-*******************************************************
 *  run_stale_sweep
 *********************************************************/

enum Holder { HOLD_NONE, HOLD_NO_DELETE_SHARING, HOLD_WITH_DELETE_SHARING };

struct SweepCase {
    const char* name;
    // %d: an ended process's id; %r: a running one's, started before the
    // entry was made; %n: a running one's, started after the entry was
    // made (its id was reused); %o: this process's own id; %e: the same,
    // with this process seen as started after the entry was made
    const wchar_t* form;
    bool folder;          // a folder (else a file of that name)
    Holder holder;
    bool removed;
};

void PrintTo(const SweepCase& c, std::ostream* os)
{
    *os << c.name;
}

struct FormIds {
    DWORD ended, running, reused;
};

std::wstring fill_form(const wchar_t* form, const FormIds& ids)
{
    std::wstring text = form;
    const std::pair<const wchar_t*, DWORD> slots[] = {
        {L"%d", ids.ended},
        {L"%r", ids.running},
        {L"%n", ids.reused},
        {L"%o", GetCurrentProcessId()},
        {L"%e", GetCurrentProcessId()}};
    for (const auto& slot : slots) {
        size_t at;
        while ((at = text.find(slot.first)) != std::wstring::npos) text.replace(at, 2, std::to_wstring(slot.second));
    }
    return text;
}

class SweepStaleFolders : public testing::Test {
protected:
    void SetUp() override
    {
        ended_ = ended_process_id();
        ASSERT_NE(ended_, 0u);
        running_ = start_process(probe_path(), command_line({probe_path(), L"sleep", L"60000", L"0"}), {}, nullptr,
                                 nullptr);
        ASSERT_NE(running_, nullptr) << GetLastError();
    }
    void TearDown() override
    {
        for (HANDLE process : {running_, later_}) {
            if (process == nullptr) continue;
            TerminateProcess(process, 0);
            WaitForSingleObject(process, 10000);
            CloseHandle(process);
        }
    }

    // Makes an entry in `temp` through `make` under a name of its own,
    // starts the process of %n, then gives the entry its name from `form`
    // (a rename keeps the time the entry was made); its path, or empty.
    std::wstring make_entry(const std::wstring& temp, const wchar_t* form,
                            const std::function<void(const std::wstring&)>& make)
    {
        std::wstring made = temp + L"\\entry";
        make(made);
        Sleep(50);
        later_ = start_process(probe_path(), command_line({probe_path(), L"sleep", L"60000", L"0"}), {}, nullptr,
                               nullptr);
        if (later_ == nullptr) return L"";
        std::wstring path = temp + L"\\" + fill_form(form, {ended_, GetProcessId(running_), GetProcessId(later_)});
        return MoveFileW(made.c_str(), path.c_str()) ? path : L"";
    }

    // Sweeps `temp` as a launcher whose own folder is in it and whose TEMP
    // it is.
    static void sweep(const std::wstring& temp)
    {
        std::wstring own = temp + L"\\Morvane9K_" + std::to_wstring(GetCurrentProcessId()) + L"_000001";
        auto record = std::make_unique<StaleSweep>();
        path_copy(record->plan.folder, PATH_BUFFER_CAPACITY, own.c_str());
        path_copy(record->plan.temp, PATH_BUFFER_CAPACITY, temp.c_str());
        run_stale_sweep(record.get());
    }

    DWORD ended_ = 0;
    HANDLE running_ = nullptr;
    HANDLE later_ = nullptr;
};

// While one lives, this process reports through GetProcessTimes a start
// an hour from now: what the tests made before then, under its id, reads
// as left by an earlier process that had the id. Ids are reused, but a
// fixture cannot make an entry before the process that sweeps it exists.
class SeenAsStartedLater {
public:
    SeenAsStartedLater() { Real = replace_import_slot(&__imp_GetProcessTimes, (void*)later_times); }
    ~SeenAsStartedLater()
    {
        if (Real != nullptr) replace_import_slot(&__imp_GetProcessTimes, Real);
    }
    bool active() const { return Real != nullptr; }

private:
    static BOOL WINAPI later_times(HANDLE process, FILETIME* created, FILETIME* exited, FILETIME* kernel,
                                   FILETIME* user)
    {
        auto real = reinterpret_cast<decltype(&GetProcessTimes)>(Real);
        if (!real(process, created, exited, kernel, user)) return FALSE;
        if (GetProcessId(process) != GetCurrentProcessId()) return TRUE;
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        ULARGE_INTEGER later{{now.dwLowDateTime, now.dwHighDateTime}};
        later.QuadPart += 3600ull * 10000000ull;
        *created = FILETIME{later.LowPart, later.HighPart};
        return TRUE;
    }
    static inline void* Real = nullptr;
};

class SweepCases : public SweepStaleFolders, public testing::WithParamInterface<SweepCase> {};

TEST_P(SweepCases, RemovesOnlyWhatIsPlainlyStale)
{
    const SweepCase& c = GetParam();
    PrivateFolder temp(L"e2e_sweep");
    std::wstring path = make_entry(temp.path(), c.form, [&](const std::wstring& made) {
        if (c.folder) {
            fill_tree(made);
        } else {
            write_file(made, "a file");
        }
    });
    ASSERT_FALSE(path.empty());
    HANDLE held = INVALID_HANDLE_VALUE;
    if (c.holder != HOLD_NONE) {
        DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | (c.holder == HOLD_WITH_DELETE_SHARING ? FILE_SHARE_DELETE : 0);
        held = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE, sharing, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
    }

    if (std::wstring(c.form).find(L"%e") != std::wstring::npos) {
        SeenAsStartedLater later;
        ASSERT_TRUE(later.active());
        sweep(temp.path());
    } else {
        sweep(temp.path());
    }
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);

    EXPECT_EQ(!path_exists(path), c.removed);
    if (!c.removed && c.folder) {
        EXPECT_EQ(read_file(path + L"\\sub\\data.txt"), "data");
    }
    // Nothing else appears or stays: a removed folder leaves no private copy.
    std::vector<std::wstring> entries = folder_entries(temp.path());
    EXPECT_EQ(entries.size(), c.removed ? 0u : 1u);
}

const SweepCase SWEEP_CASES[] = {
    {"stale", L"Morvane9K_%d_123456", true, HOLD_NONE, true},
    {"stale_held_with_delete_sharing", L"Morvane9K_%d_123456", true, HOLD_WITH_DELETE_SHARING, true},
    {"in_use", L"Morvane9K_%d_123456", true, HOLD_NO_DELETE_SHARING, false},
    {"process_runs", L"Morvane9K_%r_123456", true, HOLD_NONE, false},
    {"id_reused_by_a_later_process", L"Morvane9K_%n_123456", true, HOLD_NONE, true},
    {"own_id_of_an_earlier_process", L"Morvane9K_%e_123456", true, HOLD_NONE, true},
    {"own_id_made_since_this_process_began", L"Morvane9K_%o_123456", true, HOLD_NONE, false},
    {"own_folder", L"Morvane9K_%o_000001", true, HOLD_NONE, false},
    {"a_file", L"Morvane9K_%d_123456", false, HOLD_NONE, false},
    {"other_case", L"morvane9k_%d_123456", true, HOLD_NONE, false},
    {"five_digits", L"Morvane9K_%d_12345", true, HOLD_NONE, false},
    {"seven_digits", L"Morvane9K_%d_1234567", true, HOLD_NONE, false},
    {"suffix", L"Morvane9K_%d_123456.old", true, HOLD_NONE, false},
    {"leading_zero", L"Morvane9K_0%d_123456", true, HOLD_NONE, false},
    {"no_id", L"Morvane9K__123456", true, HOLD_NONE, false},
    {"other_prefix", L"Xorvane9K_%d_123456", true, HOLD_NONE, false},
};

INSTANTIATE_TEST_SUITE_P(Folders, SweepCases, testing::ValuesIn(SWEEP_CASES),
                         [](const testing::TestParamInfo<SweepCase>& info) { return info.param.name; });

// A link inside a stale folder, and a link of a stale folder's name in
// TEMP: neither leads the sweep outside.
TEST_F(SweepStaleFolders, LinksLeadNowhere)
{
    PrivateFolder temp(L"e2e_sweep_links");
    PrivateFolder elsewhere(L"e2e_sweep_elsewhere");
    Outside outside = make_outside(elsewhere.path(), L"documents");
    std::wstring stale = temp.path() + L"\\Morvane9K_" + std::to_wstring(ended_) + L"_000002";
    fill_tree(stale);
    std::wstring inner = stale + L"\\sub\\documents";
    LinkKind inner_kind = make_link(inner, outside.folder, true);
    std::wstring named = temp.path() + L"\\Morvane9K_" + std::to_wstring(ended_) + L"_000003";
    LinkKind named_kind = make_link(named, outside.folder, true);
    if (!inner_kind.made || !named_kind.made) GTEST_SKIP() << "no symbolic links here";

    sweep(temp.path());

    expect_intact(outside);
    EXPECT_TRUE(path_exists(named));
    EXPECT_FALSE(path_exists(stale));
    // Where the link could not be removed as itself, the moved-aside
    // remainder holds nothing but it.
    for (const std::wstring& name : folder_entries(temp.path())) {
        std::wstring path = temp.path() + L"\\" + name;
        if (path == named) continue;
        EXPECT_FALSE(inner_kind.native) << narrow(name);
        EXPECT_EQ(tree_below(path), (std::vector<std::wstring>{L"sub", L"sub\\documents"}));
        remove_link(path + L"\\sub\\documents", inner_kind);
    }
    remove_link(named, named_kind);
}

// A hard link inside a stale folder to a read-only file outside: the
// sweep's removal leaves that file as it was.
TEST_F(SweepStaleFolders, HardLinkLeavesTheOutsideFileAsItWas)
{
    PrivateFolder temp(L"e2e_sweep_hard_link");
    PrivateFolder elsewhere(L"e2e_sweep_hard_link_outside");
    bool as_they_are = deletes_read_only_names_as_they_are(elsewhere.path());
    std::wstring stale = temp.path() + L"\\Morvane9K_" + std::to_wstring(ended_) + L"_000004";
    fill_tree(stale);
    SharedFile shared;
    ASSERT_TRUE(make_shared_file(elsewhere.path() + L"\\outside", stale, &shared)) << GetLastError();

    sweep(temp.path());

    expect_untouched_and_release(shared);
    EXPECT_FALSE(path_exists(stale));
    // Where the name could not be deleted as it is, the moved-aside
    // remainder holds nothing but it.
    std::vector<std::wstring> left = folder_entries(temp.path());
    EXPECT_EQ(left.size(), as_they_are ? 0u : 1u);
    for (const std::wstring& name : left) expect_removed_or_left_alone(temp.path() + L"\\" + name, as_they_are);
}

/*-*******************************************************
 *  Stale splash feedback files
 *********************************************************/

enum FeedbackEntry { FEEDBACK_FILE, FEEDBACK_READ_ONLY_FILE, FEEDBACK_FOLDER };

struct FeedbackCase {
    const char* name;
    // %d: an ended process's id; %r: a running one's, started before the
    // entry was made; %n: a running one's, started after the entry was
    // made (its id was reused); %o: this process's own id
    const wchar_t* form;
    FeedbackEntry entry;
    bool removed;
};

void PrintTo(const FeedbackCase& c, std::ostream* os)
{
    *os << c.name;
}

class FeedbackCases : public SweepStaleFolders, public testing::WithParamInterface<FeedbackCase> {};

TEST_P(FeedbackCases, RemovesOnlyFilesOfEndedLaunchers)
{
    const FeedbackCase& c = GetParam();
    PrivateFolder temp(L"e2e_sweep_feedback");
    std::wstring path = make_entry(temp.path(), c.form, [&](const std::wstring& made) {
        if (c.entry == FEEDBACK_FOLDER) {
            fill_tree(made);
        } else {
            write_file(made, "");
            if (c.entry == FEEDBACK_READ_ONLY_FILE) SetFileAttributesW(made.c_str(), FILE_ATTRIBUTE_READONLY);
        }
    });
    ASSERT_FALSE(path.empty());

    sweep(temp.path());

    EXPECT_EQ(!path_exists(path), c.removed);
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(folder_entries(temp.path()).size(), c.removed ? 0u : 1u);
}

const FeedbackCase FEEDBACK_CASES[] = {
    {"stale", L"onefile_%d_splash_feedback.tmp", FEEDBACK_FILE, true},
    {"process_runs", L"onefile_%r_splash_feedback.tmp", FEEDBACK_FILE, false},
    {"id_reused_by_a_later_process", L"onefile_%n_splash_feedback.tmp", FEEDBACK_FILE, true},
    {"own_id", L"onefile_%o_splash_feedback.tmp", FEEDBACK_FILE, false},
    {"read_only", L"onefile_%d_splash_feedback.tmp", FEEDBACK_READ_ONLY_FILE, false},
    {"a_folder", L"onefile_%d_splash_feedback.tmp", FEEDBACK_FOLDER, false},
    {"leading_zero", L"onefile_0%d_splash_feedback.tmp", FEEDBACK_FILE, false},
    {"other_case", L"Onefile_%d_splash_feedback.tmp", FEEDBACK_FILE, false},
    {"suffix", L"onefile_%d_splash_feedback.tmp.old", FEEDBACK_FILE, false},
    {"no_id", L"onefile__splash_feedback.tmp", FEEDBACK_FILE, false},
};

INSTANTIATE_TEST_SUITE_P(Files, FeedbackCases, testing::ValuesIn(FEEDBACK_CASES),
                         [](const testing::TestParamInfo<FeedbackCase>& info) { return info.param.name; });

// A link of a stale feedback file's name: neither it nor its target goes.
TEST_F(SweepStaleFolders, FeedbackLinkLeadsNowhere)
{
    PrivateFolder temp(L"e2e_sweep_feedback_link");
    PrivateFolder elsewhere(L"e2e_sweep_feedback_outside");
    Outside outside = make_outside(elsewhere.path(), L"documents");
    std::wstring link = temp.path() + L"\\onefile_" + std::to_wstring(ended_) + L"_splash_feedback.tmp";
    LinkKind kind = make_link(link, outside.file, false);
    if (!kind.made) GTEST_SKIP() << "no symbolic links here";

    sweep(temp.path());

    expect_intact(outside);
    EXPECT_EQ(folder_entries(temp.path()), std::vector<std::wstring>{link.substr(temp.path().size() + 1)});
    remove_link(link, kind);
}

struct NameCase {
    const wchar_t* name;
    bool matches;
    DWORD id;
};

// Each case through `parse`: whether it matches, and the id it reads.
template <size_t N>
void expect_name_cases(const NameCase (&cases)[N], bool (*parse)(const wchar_t* name, DWORD* id))
{
    for (const NameCase& c : cases) {
        DWORD id = 0;
        EXPECT_EQ(parse(c.name, &id), c.matches) << narrow(c.name);
        if (c.matches) {
            EXPECT_EQ(id, c.id) << narrow(c.name);
        }
    }
}

TEST(LauncherFolderName, ExactFormOnly)
{
    const NameCase cases[] = {
        {L"Morvane9K_1_000000", true, 1},
        {L"Morvane9K_4294967295_999999", true, 4294967295u},
        {L"Morvane9K_4294967296_999999", false, 0},
        {L"Morvane9K_12345678901_000000", false, 0},
        {L"Morvane9K_0_000000", false, 0},
        {L"Morvane9K_01_000000", false, 0},
        {L"Morvane9K_1_00000", false, 0},
        {L"Morvane9K_1_0000000", false, 0},
        {L"Morvane9K_1_00000a", false, 0},
        {L"Morvane9K_1_000000 ", false, 0},
        {L"Morvane9K_-1_000000", false, 0},
        {L"Morvane9K_+1_000000", false, 0},
        {L"Morvane9K_1", false, 0},
        {L"MORVANE9K_1_000000", false, 0},
        {L"xMorvane9K_1_000000", false, 0},
        {L"", false, 0},
    };
    expect_name_cases(cases,
                      [](const wchar_t* name, DWORD* id) { return parse_form_name(name, LAUNCHER_FOLDER_FORM, id); });
}

TEST(FeedbackFileName, ExactFormOnly)
{
    const NameCase cases[] = {
        {L"onefile_1_splash_feedback.tmp", true, 1},
        {L"onefile_4294967295_splash_feedback.tmp", true, 4294967295u},
        {L"onefile_4294967296_splash_feedback.tmp", false, 0},
        {L"onefile_0_splash_feedback.tmp", false, 0},
        {L"onefile_01_splash_feedback.tmp", false, 0},
        {L"onefile__splash_feedback.tmp", false, 0},
        {L"onefile_1_splash_feedback.tmp ", false, 0},
        {L"onefile_1_splash_feedback.tm", false, 0},
        {L"onefile_1_splash_feedback", false, 0},
        {L"onefile_1x_splash_feedback.tmp", false, 0},
        {L"ONEFILE_1_splash_feedback.tmp", false, 0},
        {L"xonefile_1_splash_feedback.tmp", false, 0},
        {L"", false, 0},
    };
    expect_name_cases(cases,
                      [](const wchar_t* name, DWORD* id) { return parse_form_name(name, FEEDBACK_FILE_FORM, id); });
}

TEST(KeptSiblingName, ExactFormOnly)
{
    const NameCase cases[] = {
        {L"kept~new-1-IQHFT9HQGrI", true, 1},
        {L"kept~old-4294967295-a-_0zZ9-_0w", true, 4294967295u},
        {L"kept~new-4294967296-IQHFT9HQGrI", false, 0},
        {L"kept~new-0-IQHFT9HQGrI", false, 0},
        {L"kept~new-01-IQHFT9HQGrI", false, 0},
        {L"kept~new-1-IQHFT9HQGr", false, 0},
        {L"kept~new-1-IQHFT9HQGrIx", false, 0},
        {L"kept~new-1-IQHFT9HQG.I", false, 0},
        // The last character of a random name carries two zero bits.
        {L"kept~old-1-a-_0zZ9-_0z", false, 0},
        {L"kept~new-1_IQHFT9HQGrI", false, 0},
        {L"kept~newer-1-IQHFT9HQGrI", false, 0},
        {L"kept~NEW-1-IQHFT9HQGrI", false, 0},
        {L"kept~new-IQHFT9HQGrI", false, 0},
        {L"kept~new-1-", false, 0},
        {L"keptx~new-1-IQHFT9HQGrI", false, 0},
        {L"kep~new-1-IQHFT9HQGrI", false, 0},
        {L"other~new-1-IQHFT9HQGrI", false, 0},
        {L"kept", false, 0},
        {L"", false, 0},
    };
    expect_name_cases(cases, [](const wchar_t* name, DWORD* id) { return parse_kept_sibling_name(name, L"kept", id); });
}

}  // namespace
