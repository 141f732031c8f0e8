// The sweep's passes in-process, each on a folder of the test's own
// (folder/leftover_sweep.h, folder/version_sweep.h): finding the leftovers
// lists names and looks at processes only, opening no file or folder, so
// a folder that a running launcher holds is found all the same; taking
// them opens each as itself, so such a folder stays. The versions pass
// chooses this application's other versions by their markers and takes
// them oldest first until N remain, a version in use counting among them.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "folder/extraction_folder.h"
#include "folder/leftover_sweep.h"
#include "folder/sweep.h"
#include "folder/version_sweep.h"
#include "paths/path_buffer.h"
#include "tests/e2e/launcher_run.h"
#include "tests/e2e/marker_edit.h"
#include "tests/fixtures/import_slot.h"
#include "tests/support/probe.h"

extern "C" void* __imp_CreateFileW;

using namespace tolbek_test;

namespace {

// While one lives, every CreateFileW call of this program is counted: the
// sweep opens files and folders through it alone.
class CountedOpens {
public:
    CountedOpens()
    {
        Count = 0;
        Real = replace_import_slot(&__imp_CreateFileW, (void*)counting_create_file);
    }
    ~CountedOpens()
    {
        if (Real != nullptr) replace_import_slot(&__imp_CreateFileW, Real);
        Real = nullptr;
    }
    bool active() const { return Real != nullptr; }
    int count() const { return Count; }

private:
    static HANDLE WINAPI counting_create_file(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                              DWORD disposition, DWORD flags, HANDLE model)
    {
        Count++;
        auto real = reinterpret_cast<decltype(&CreateFileW)>(Real);
        return real(name, access, share, security, disposition, flags, model);
    }
    static inline void* Real = nullptr;
    static inline std::atomic<int> Count{0};
};

// The kinds of start whose plan a case sweeps with.
enum StartKind {
    PER_RUN,         // the default template: "Morvane9K_<own id>_000001"
    CHOSEN_PER_RUN,  // <folder>\MyApp_{PID}_{TIME_US}: "MyApp_<own id>_000001"
    KEPT             // a kept folder named "kept"
};

// A record for a start of `kind` whose own folder lies in `folder`, which
// is its TEMP too; `chosen_template` must outlive it.
std::unique_ptr<StaleSweep> plan_for(StartKind kind, const std::wstring& folder, std::wstring* chosen_template)
{
    auto sweep = std::make_unique<StaleSweep>();
    std::wstring own_id = std::to_wstring(GetCurrentProcessId());
    std::wstring own = L"Morvane9K_" + own_id + L"_000001";
    if (kind == CHOSEN_PER_RUN) {
        own = L"MyApp_" + own_id + L"_000001";
        *chosen_template = folder + L"\\MyApp_{PID}_{TIME_US}";
        sweep->plan.chosen_template = chosen_template->c_str();
    }
    if (kind == KEPT) {
        own = L"kept";
        path_copy(sweep->plan.kept_name, PATH_BUFFER_CAPACITY, own.c_str());
    }
    path_copy(sweep->plan.folder, PATH_BUFFER_CAPACITY, (folder + L"\\" + own).c_str());
    path_copy(sweep->plan.temp, PATH_BUFFER_CAPACITY, folder.c_str());
    return sweep;
}

bool collect_name(StaleSweep*, const Leftover* leftover, void* context)
{
    static_cast<std::vector<std::wstring>*>(context)->push_back(leftover->name);
    return true;
}

// What both finds hand over, in their order.
std::vector<std::wstring> found_names(StaleSweep* sweep)
{
    std::vector<std::wstring> names;
    find_leftover_folders(sweep, collect_name, &names);
    find_stale_feedback_files(sweep, collect_name, &names);
    return names;
}

// Opens `path` as a running launcher holds its folder: no delete sharing.
HANDLE hold(const std::wstring& path)
{
    return CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// A process that runs while the tests run, started before their entries.
class RunningProcess {
public:
    RunningProcess()
    {
        process_ = start_process(probe_path(), command_line({probe_path(), L"sleep", L"60000", L"0"}), {}, nullptr,
                                 nullptr);
    }
    ~RunningProcess()
    {
        if (process_ == nullptr) return;
        TerminateProcess(process_, 0);
        WaitForSingleObject(process_, 10000);
        CloseHandle(process_);
    }
    DWORD id() const { return process_ != nullptr ? GetProcessId(process_) : 0; }

private:
    HANDLE process_ = nullptr;
};

/*-*******************************************************
 *  Leftovers: found, then taken
 *********************************************************/

enum EntryKind { A_FOLDER, A_FILE };

struct LeftoverCase {
    const char* name;
    // %d: an ended process's id; %r: a running one's, started before the
    // entry was made; %n: a running one's, started after the entry was
    // made (its id was reused); %o: this process's own id
    const wchar_t* form;
    EntryKind entry;
    StartKind start;
    bool found;
};

void PrintTo(const LeftoverCase& c, std::ostream* os)
{
    *os << c.name;
}

class LeftoverFinding : public testing::TestWithParam<LeftoverCase> {
protected:
    static void SetUpTestSuite()
    {
        Running = new RunningProcess();
        Ended = ended_process_id();
    }
    static void TearDownTestSuite()
    {
        delete Running;
        Running = nullptr;
    }

    // Makes the entry of `c` in `folder` under its name; its path.
    std::wstring make_entry(const std::wstring& folder, const LeftoverCase& c)
    {
        std::wstring made = folder + L"\\entry";
        if (c.entry == A_FOLDER) {
            EXPECT_TRUE(CreateDirectoryW(made.c_str(), nullptr)) << GetLastError();
            write_file(made + L"\\data.txt", "data");
        } else {
            write_file(made, "");
        }
        std::wstring text = c.form;
        if (text.find(L"%n") != std::wstring::npos) {
            // A rename keeps the time the entry was made.
            Sleep(50);
            later_ = std::make_unique<RunningProcess>();
        }
        const std::pair<const wchar_t*, DWORD> slots[] = {{L"%d", Ended},
                                                          {L"%r", Running->id()},
                                                          {L"%n", later_ ? later_->id() : 0},
                                                          {L"%o", GetCurrentProcessId()}};
        for (const auto& slot : slots) {
            size_t at;
            while ((at = text.find(slot.first)) != std::wstring::npos) text.replace(at, 2, std::to_wstring(slot.second));
        }
        std::wstring path = folder + L"\\" + text;
        EXPECT_TRUE(MoveFileW(made.c_str(), path.c_str())) << GetLastError();
        return path;
    }

    static inline RunningProcess* Running = nullptr;
    static inline DWORD Ended = 0;
    std::unique_ptr<RunningProcess> later_;
};

// Finding reports exactly the entry that is plainly stale and opens
// nothing; taking leaves a found entry that is held, and takes it once it
// is let go; an entry that is not found is never taken.
TEST_P(LeftoverFinding, FindsWithoutOpeningAndTakesWhatNobodyHolds)
{
    const LeftoverCase& c = GetParam();
    ASSERT_NE(Ended, 0u);
    ASSERT_NE(Running->id(), 0u);
    PrivateFolder folder(L"unit_sweep_find");
    std::wstring path = make_entry(folder.path(), c);
    std::wstring leaf = path.substr(folder.path().size() + 1);
    std::wstring chosen_template;
    std::unique_ptr<StaleSweep> sweep = plan_for(c.start, folder.path(), &chosen_template);

    HANDLE held = hold(path);
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
    {
        CountedOpens opens;
        ASSERT_TRUE(opens.active());
        EXPECT_EQ(found_names(sweep.get()), c.found ? std::vector<std::wstring>{leaf} : std::vector<std::wstring>{});
        EXPECT_EQ(leftovers_found(sweep.get()), c.found);
        EXPECT_EQ(opens.count(), 0) << "finding opened a file or folder";

        take_leftover_folders(sweep.get());
        take_stale_feedback_files(sweep.get());
        if (c.found) {
            EXPECT_GT(opens.count(), 0) << "taking opened nothing";
        }
    }
    EXPECT_TRUE(path_exists(path)) << "a held entry was taken";
    CloseHandle(held);
    if (c.found && c.entry == A_FOLDER) {
        EXPECT_EQ(read_file(path + L"\\data.txt"), "data");
    }

    take_leftover_folders(sweep.get());
    take_stale_feedback_files(sweep.get());
    EXPECT_EQ(path_exists(path), !c.found);
    // A folder taken leaves no private copy; one left is left as it was.
    EXPECT_EQ(folder_entries(folder.path()), c.found ? std::vector<std::wstring>{} : std::vector<std::wstring>{leaf});
}

const LeftoverCase LEFTOVER_CASES[] = {
    // Beside a default per-run folder.
    {"stale", L"Morvane9K_%d_123456", A_FOLDER, PER_RUN, true},
    {"maker_runs", L"Morvane9K_%r_123456", A_FOLDER, PER_RUN, false},
    {"id_reused_by_a_later_process", L"Morvane9K_%n_123456", A_FOLDER, PER_RUN, true},
    {"own_id_made_since_this_process_began", L"Morvane9K_%o_123456", A_FOLDER, PER_RUN, false},
    {"own_folder", L"Morvane9K_%o_000001", A_FOLDER, PER_RUN, false},
    {"a_file", L"Morvane9K_%d_123456", A_FILE, PER_RUN, false},
    {"five_digits", L"Morvane9K_%d_12345", A_FOLDER, PER_RUN, false},
    {"leading_zero", L"Morvane9K_0%d_123456", A_FOLDER, PER_RUN, false},
    {"kept_sibling_beside_a_per_run_folder", L"kept~new-%d-IQHFT9HQGrI", A_FOLDER, PER_RUN, false},
    {"chosen_form_without_that_template", L"MyApp_%d_123456", A_FOLDER, PER_RUN, false},
    // Beside a folder of a chosen per-run template.
    {"chosen_form", L"MyApp_%d_123456", A_FOLDER, CHOSEN_PER_RUN, true},
    {"chosen_form_maker_runs", L"MyApp_%r_123456", A_FOLDER, CHOSEN_PER_RUN, false},
    {"chosen_form_of_other_digits", L"MyApp_%d_1234567", A_FOLDER, CHOSEN_PER_RUN, false},
    {"default_form_beside_a_chosen_one", L"Morvane9K_%d_123456", A_FOLDER, CHOSEN_PER_RUN, true},
    // Beside a kept folder.
    {"new_sibling", L"kept~new-%d-IQHFT9HQGrI", A_FOLDER, KEPT, true},
    {"old_sibling", L"kept~old-%d-IQHFT9HQGrI", A_FOLDER, KEPT, true},
    {"sibling_maker_runs", L"kept~new-%r-IQHFT9HQGrI", A_FOLDER, KEPT, false},
    {"sibling_of_a_reused_id", L"kept~old-%n-IQHFT9HQGrI", A_FOLDER, KEPT, true},
    {"random_part_no_random_name_ends_with", L"kept~old-%d-a-_0zZ9-_0z", A_FOLDER, KEPT, false},
    {"random_part_too_short", L"kept~new-%d-IQHFT9HQGr", A_FOLDER, KEPT, false},
    {"another_folders_sibling", L"other~new-%d-IQHFT9HQGrI", A_FOLDER, KEPT, false},
    {"per_run_name_beside_a_kept_folder", L"Morvane9K_%d_123456", A_FOLDER, KEPT, false},
    // Splash feedback files in TEMP.
    {"feedback_file", L"onefile_%d_splash_feedback.tmp", A_FILE, PER_RUN, true},
    {"feedback_file_of_a_kept_folders_start", L"onefile_%d_splash_feedback.tmp", A_FILE, KEPT, true},
    {"feedback_file_of_a_reused_id", L"onefile_%n_splash_feedback.tmp", A_FILE, PER_RUN, true},
    {"feedback_file_maker_runs", L"onefile_%r_splash_feedback.tmp", A_FILE, PER_RUN, false},
    {"own_feedback_file", L"onefile_%o_splash_feedback.tmp", A_FILE, PER_RUN, false},
    {"feedback_folder", L"onefile_%d_splash_feedback.tmp", A_FOLDER, PER_RUN, false},
};

INSTANTIATE_TEST_SUITE_P(Names, LeftoverFinding, testing::ValuesIn(LEFTOVER_CASES),
                         [](const testing::TestParamInfo<LeftoverCase>& info) { return info.param.name; });

// One sweep takes at most its limit of each kind; the rest stays as it was
// for a later start.
TEST(LeftoverTaking, StopsAtItsLimitOfEachKind)
{
    DWORD ended = ended_process_id();
    ASSERT_NE(ended, 0u);
    const struct {
        EntryKind entry;
        const wchar_t* prefix;
        const wchar_t* suffix;
        int limit;
    } kinds[] = {
        {A_FOLDER, L"Morvane9K_", L"_", SWEEP_FOLDER_LIMIT},
        {A_FILE, L"onefile_", L"_splash_feedback.tmp", SWEEP_FILE_LIMIT},
    };
    for (const auto& kind : kinds) {
        PrivateFolder folder(L"unit_sweep_limit");
        // Folders of an ended process's id, files of ids far above any
        // that the system hands out.
        const int made = kind.limit + 2;
        for (int i = 0; i < made; i++) {
            if (kind.entry == A_FOLDER) {
                wchar_t digits[8];
                swprintf(digits, 8, L"%06d", i);
                std::wstring name = std::wstring(kind.prefix) + std::to_wstring(ended) + kind.suffix + digits;
                ASSERT_TRUE(CreateDirectoryW((folder.path() + L"\\" + name).c_str(), nullptr)) << GetLastError();
            } else {
                DWORD id = 4000000000u + 4 * (DWORD)i;
                write_file(folder.path() + L"\\" + kind.prefix + std::to_wstring(id) + kind.suffix, "");
            }
        }
        std::wstring chosen_template;
        std::unique_ptr<StaleSweep> sweep = plan_for(PER_RUN, folder.path(), &chosen_template);
        take_leftover_folders(sweep.get());
        take_stale_feedback_files(sweep.get());
        EXPECT_EQ(folder_entries(folder.path()).size(), (size_t)(made - kind.limit)) << narrow(kind.prefix);
    }
}

/*-*******************************************************
 *  Older versions
 *********************************************************/

const uint64_t APPLICATION = 0x1122334455667788ull;
const uint64_t OTHER_APPLICATION = 0x8877665544332211ull;
const unsigned char OWN_PAYLOAD_BYTE = 0xab;
const wchar_t OWN_VERSION[] = L"app-1.0.0.9";

std::string hex16(uint64_t value)
{
    char text[17];
    snprintf(text, sizeof(text), "%016llx", (unsigned long long)value);
    return text;
}

std::string payload_hex(unsigned char byte)
{
    std::string hex;
    for (int i = 0; i < MARKER_IDENTITY_SIZE; i++) hex += hex16(byte).substr(14);
    return hex;
}

// A kept folder as a launcher leaves it: made private, one file, and a
// marker naming the payload, the application and the completion time.
void make_version(const std::wstring& path, unsigned char payload, uint64_t application, uint64_t completed,
                  bool marker = true)
{
    SECURITY_ATTRIBUTES attributes;
    ASSERT_EQ(private_folder_attributes(&attributes), (DWORD)ERROR_SUCCESS);
    ASSERT_TRUE(CreateDirectoryW(path.c_str(), &attributes)) << GetLastError();
    write_file(path + L"\\data.txt", "data");
    if (!marker) return;
    std::string bytes = utf16_bytes("TOLBEK-EXTRACTED " + payload_hex(payload) + " " + hex16(0) + "\n" +
                                    "TOLBEK-APPLICATION " + hex16(application) + " " + hex16(completed) + "\n" +
                                    "4\tdata.txt\n");
    rehash_marker(bytes);
    write_file(path + L"\\" + MARKER_FILE_NAME_WIDE, bytes);
}

// A start of the kept folder OWN_VERSION in `folder`, of the template
// <folder>\app-{VERSION}.
std::unique_ptr<StaleSweep> version_plan(const std::wstring& folder, uint32_t keep_versions,
                                         std::wstring* chosen_template)
{
    auto sweep = std::make_unique<StaleSweep>();
    *chosen_template = folder + L"\\app-{VERSION}";
    path_copy(sweep->plan.folder, PATH_BUFFER_CAPACITY, (folder + L"\\" + OWN_VERSION).c_str());
    path_copy(sweep->plan.kept_name, PATH_BUFFER_CAPACITY, OWN_VERSION);
    sweep->plan.chosen_template = chosen_template->c_str();
    sweep->plan.keep_versions = keep_versions;
    sweep->plan.runs_from_kept_folder = true;
    memset(sweep->plan.payload, OWN_PAYLOAD_BYTE, MARKER_IDENTITY_SIZE);
    sweep->plan.application = APPLICATION;
    return sweep;
}

// Three other versions, completed in an order their names do not have,
// and folders beside them that are no other version of this application,
// each older than all of them.
void make_versions(const std::wstring& folder)
{
    make_version(folder + L"\\" + OWN_VERSION, OWN_PAYLOAD_BYTE, APPLICATION, 500);
    make_version(folder + L"\\app-1.0.0.1", 0x01, APPLICATION, 300);
    make_version(folder + L"\\app-1.0.0.2", 0x02, APPLICATION, 100);
    make_version(folder + L"\\app-1.0.0.3", 0x03, APPLICATION, 200);
    make_version(folder + L"\\app-1.0.0.4", 0x04, OTHER_APPLICATION, 10);
    make_version(folder + L"\\app-1.0.0.5", OWN_PAYLOAD_BYTE, APPLICATION, 20);
    make_version(folder + L"\\app-1.0.0.6", 0x06, APPLICATION, 30, false);
    make_version(folder + L"\\app-1.0.0.7-copy", 0x07, APPLICATION, 40);
}

const std::vector<std::wstring> NO_VERSIONS = {L"app-1.0.0.4", L"app-1.0.0.5", L"app-1.0.0.6", L"app-1.0.0.7-copy"};

TEST(OlderVersions, AreFoundOldestCompletionFirst)
{
    PrivateFolder folder(L"unit_sweep_versions");
    make_versions(folder.path());
    std::wstring chosen_template;
    std::unique_ptr<StaleSweep> sweep = version_plan(folder.path(), 2, &chosen_template);
    OlderVersions* versions = older_versions_begin(sweep.get());
    ASSERT_NE(versions, nullptr);
    find_older_versions(sweep.get(), versions);
    std::vector<std::wstring> names;
    for (int i = 0; i < versions->count; i++) names.push_back(versions->found[i].name);
    older_versions_end(versions);
    EXPECT_EQ(names, (std::vector<std::wstring>{L"app-1.0.0.2", L"app-1.0.0.3", L"app-1.0.0.1"}));
    // Finding took nothing.
    EXPECT_EQ(folder_entries(folder.path()).size(), NO_VERSIONS.size() + 4);
}

struct KeepCase {
    const char* name;
    uint32_t keep_versions;
    const wchar_t* held;  // a version held as a running launcher holds it, or nullptr
    std::vector<std::wstring> remaining;  // the other versions that stay
};

void PrintTo(const KeepCase& c, std::ostream* os)
{
    *os << c.name;
}

class OlderVersionsTaken : public testing::TestWithParam<KeepCase> {};

TEST_P(OlderVersionsTaken, UntilAtMostNRemainWithTheOwnAndHeldOnes)
{
    const KeepCase& c = GetParam();
    PrivateFolder folder(L"unit_sweep_keep");
    make_versions(folder.path());
    HANDLE held = INVALID_HANDLE_VALUE;
    if (c.held != nullptr) {
        held = hold(folder.path() + L"\\" + c.held);
        ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
    }
    std::wstring chosen_template;
    std::unique_ptr<StaleSweep> sweep = version_plan(folder.path(), c.keep_versions, &chosen_template);
    OlderVersions* versions = older_versions_begin(sweep.get());
    ASSERT_NE(versions, nullptr);
    find_older_versions(sweep.get(), versions);
    int taken = take_older_versions(sweep.get(), versions);
    older_versions_end(versions);
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);

    std::vector<std::wstring> expected = NO_VERSIONS;
    expected.push_back(OWN_VERSION);
    expected.insert(expected.end(), c.remaining.begin(), c.remaining.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder_entries(folder.path()), expected);
    EXPECT_EQ(taken, 3 - (int)c.remaining.size());
    for (const std::wstring& name : expected) {
        EXPECT_EQ(read_file(folder.path() + L"\\" + name + L"\\data.txt"), "data") << narrow(name);
    }
}

const KeepCase KEEP_CASES[] = {
    {"keep_two", 2, nullptr, {L"app-1.0.0.1"}},
    {"keep_one", 1, nullptr, {}},
    {"keep_four", 4, nullptr, {L"app-1.0.0.1", L"app-1.0.0.2", L"app-1.0.0.3"}},
    {"keep_two_oldest_held", 2, L"app-1.0.0.2", {L"app-1.0.0.2"}},
    {"keep_three_oldest_held", 3, L"app-1.0.0.2", {L"app-1.0.0.1", L"app-1.0.0.2"}},
    {"keep_one_oldest_held", 1, L"app-1.0.0.2", {L"app-1.0.0.2"}},
};

INSTANTIATE_TEST_SUITE_P(Keep, OlderVersionsTaken, testing::ValuesIn(KEEP_CASES),
                         [](const testing::TestParamInfo<KeepCase>& info) { return info.param.name; });

// The pass runs only for a start from the kept folder itself that keeps
// fewer than all versions, and whose template's last component names the
// kept folder by version slots.
TEST(OlderVersions, PassOnlyWhereThePlanCallsForIt)
{
    PrivateFolder folder(L"unit_sweep_versions_plan");
    const struct {
        const char* name;
        void (*change)(SweepPlan* plan, std::wstring* chosen_template);
        bool runs;
    } cases[] = {
        {"as_planned", [](SweepPlan*, std::wstring*) {}, true},
        {"keeps_all", [](SweepPlan* plan, std::wstring*) { plan->keep_versions = 0; }, false},
        {"runs_from_a_sibling", [](SweepPlan* plan, std::wstring*) { plan->runs_from_kept_folder = false; }, false},
        {"per_run_folder", [](SweepPlan* plan, std::wstring*) { plan->kept_name[0] = L'\0'; }, false},
        {"default_template", [](SweepPlan* plan, std::wstring*) { plan->chosen_template = nullptr; }, false},
        {"no_version_slot",
         [](SweepPlan* plan, std::wstring* chosen_template) {
             *chosen_template = chosen_template->substr(0, chosen_template->rfind(L'\\')) + L"\\app-1.0.0.9";
             plan->chosen_template = chosen_template->c_str();
         },
         false},
        {"own_name_of_another_form",
         [](SweepPlan* plan, std::wstring*) {
             std::wstring other = std::wstring(plan->folder) + L"-copy";
             path_copy(plan->folder, PATH_BUFFER_CAPACITY, other.c_str());
         },
         false},
    };
    for (const auto& c : cases) {
        std::wstring chosen_template;
        std::unique_ptr<StaleSweep> sweep = version_plan(folder.path(), 2, &chosen_template);
        c.change(&sweep->plan, &chosen_template);
        OlderVersions* versions = older_versions_begin(sweep.get());
        EXPECT_EQ(versions != nullptr, c.runs) << c.name;
        older_versions_end(versions);
    }
}

}  // namespace
