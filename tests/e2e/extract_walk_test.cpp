// The entry walk over payloads written by the test, run by core_probe
// ("extract BLOB DIR [child]") into folders the test names: contents,
// names and sizes that must arrive exactly, a folder already there, files
// that are held open, and the child, which writes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "tests/e2e/launcher_run.h"
#include "tests/e2e/test_blob.h"
#include "tests/support/probe.h"

using namespace tolbek_test;

namespace {

// Writes the blob of `entries` into `work` and runs the walk into `target`.
ProcessResult run_walk(const std::wstring& work, const std::vector<BlobEntry>& entries, const std::wstring& target,
                       bool child = false)
{
    std::wstring blob = work + L"\\payload.bin";
    if (!write_blob_file(blob, make_payload_blob(entries))) {
        ProcessResult failed;
        failed.exit_code = 0xFFFFFFFF;
        failed.err = "could not write the payload";
        return failed;
    }
    std::vector<std::wstring> arguments = {L"extract", blob, target};
    if (child) arguments.push_back(L"child");
    return run_probe(arguments);
}

// Relative paths of every file below `root`.
void collect_files(const std::wstring& root, const std::wstring& relative, std::set<std::wstring>* files)
{
    std::wstring folder = relative.empty() ? root : root + L"\\" + relative;
    for (const std::wstring& name : folder_entries(folder)) {
        std::wstring path = relative.empty() ? name : relative + L"\\" + name;
        if (is_directory(root + L"\\" + path)) collect_files(root, path, files);
        else files->insert(path);
    }
}

std::string first_line(const std::wstring& path)
{
    return "first=" + narrow(path) + "\n";
}

std::string open_failure(const std::wstring& path)
{
    return "Error, failed to open '" + narrow(path) + "' for writing.\n";
}

std::string unpack_failure(DWORD code)
{
    return "Error, couldn't unpack file to target path. ([Error " + std::to_string(code) + "] " + system_text(code) +
           ")\n";
}

/*-*******************************************************
 *  Files arrive exactly
 *********************************************************/

struct WalkCase {
    const char* name;
    std::vector<BlobEntry> entries;  // distinct names
    const wchar_t* target;           // below the work folder; missing levels are created
};

void PrintTo(const WalkCase& c, std::ostream* os)
{
    *os << c.name;
}

class WalkWritesEveryEntry : public testing::TestWithParam<WalkCase> {};

TEST_P(WalkWritesEveryEntry, WithItsExactBytesAndNothingElse)
{
    const WalkCase& c = GetParam();
    PrivateFolder work(L"e2e_walk");
    std::wstring target = work.path() + L"\\" + c.target;
    ProcessResult result = run_walk(work.path(), c.entries, target);
    ASSERT_EQ(result.exit_code, 0u) << result.out << result.err;
    EXPECT_EQ(result.out, first_line(target + L"\\" + c.entries[0].name));
    EXPECT_EQ(result.err, "");

    std::set<std::wstring> expected_names;
    for (const BlobEntry& entry : c.entries) {
        expected_names.insert(entry.name);
        std::wstring path = target + L"\\" + entry.name;
        ASSERT_TRUE(path_exists(path)) << narrow(entry.name);
        std::string content = read_file(path);
        EXPECT_EQ(content.size(), entry.content.size()) << narrow(entry.name);
        EXPECT_TRUE(content == entry.content) << narrow(entry.name) << ": contents differ";
    }
    std::set<std::wstring> files;
    collect_files(target, L"", &files);
    EXPECT_EQ(files, expected_names);
}

std::vector<BlobEntry> size_entries()
{
    // Around the 32768-byte write chunk and the reader's 131072-byte window.
    std::vector<BlobEntry> entries = {{L"app.dll", "first entry"}};
    for (size_t size : {0, 1, 32767, 32768, 32769, 65536, 65537, 131071, 131072, 131073, 300007}) {
        entries.push_back({L"sizes\\size_" + std::to_wstring(size) + L".bin", pattern_bytes(size)});
    }
    return entries;
}

std::vector<BlobEntry> name_entries()
{
    std::wstring deep;
    for (int level = 1; level <= 30; level++) deep += L"level" + std::to_wstring(level) + L"\\";
    return {
        {L"app.dll", "first entry"},
        {L"with blanks\\a file name.txt", "blanks"},
        {L"gr\u00fc\u00dfe\\\u00e4\u00f6\u00fc.txt", "latin"},
        {L"\u65e5\u672c\\\u8a9e.txt", "cjk"},
        {L"emoji \U0001F600\\\U0001F600.txt", "surrogate pair"},
        {L"dots\\.starts_with_dot", "dot"},
        {L"dots\\many.dots.in.name.txt", "dots"},
        {L"Mixed\\Case.TXT", "case kept"},
        {deep + L"leaf.txt", "thirty levels down"},
        {L"level1\\sibling.txt", "next to the deep chain"},
    };
}

// Consecutive entries in folders that differ only after a common prefix,
// or that come back to an earlier folder: each entry's own folder must be
// made, whatever the entry before it needed.
std::vector<BlobEntry> folder_change_entries()
{
    return {
        {L"app.dll", "first entry"},
        {L"data\\one.txt", "data"},
        {L"data2\\two.txt", "a longer name with the same start"},
        {L"dat\\three.txt", "a shorter one"},
        {L"data\\sub\\four.txt", "below the first"},
        {L"data\\five.txt", "back to the first"},
        {L"seven.txt", "back in the target itself"},
        {L"x\\y\\z\\eight.txt", "three new levels at once"},
        {L"x\\y\\nine.txt", "one level up again"},
    };
}

const WalkCase WALK_CASES[] = {
    {"sizes_around_chunk_and_window", size_entries(), L"target"},
    {"names_blanks_non_ascii_deep", name_entries(), L"target"},
    {"target_levels_created_as_needed", {{L"app.dll", "dll"}, {L"sub\\data.txt", "data"}}, L"one\\two\\three"},
    {"empty_first_entry", {{L"app.dll", ""}, {L"after.txt", "after"}}, L"target"},
    {"folders_change_between_entries", folder_change_entries(), L"target"},
};

INSTANTIATE_TEST_SUITE_P(Payloads, WalkWritesEveryEntry, testing::ValuesIn(WALK_CASES),
                         [](const testing::TestParamInfo<WalkCase>& info) { return info.param.name; });

/*-*******************************************************
 *  A folder already there
 *********************************************************/

// The parent makes its folder new: one that exists is refused before the
// first entry, and what it holds stays as it was.
TEST(WalkIntoExistingFolder, IsRefusedAndLeavesItsFilesAlone)
{
    PrivateFolder work(L"e2e_walk_existing");
    std::wstring target = work.path() + L"\\target";
    ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((target + L"\\sub").c_str(), nullptr));
    write_file(target + L"\\app.dll", std::string(70000, 'o'));
    write_file(target + L"\\sub\\data.txt", "old contents, longer than the new");

    ProcessResult result =
        run_walk(work.path(), {{L"app.dll", "new dll"}, {L"sub\\data.txt", "new"}, {L"added.txt", "x"}}, target);
    EXPECT_EQ(result.exit_code, 2u) << result.out << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error, couldn't unpack file to target path. ([Error 183] " +
                              system_text(ERROR_ALREADY_EXISTS) + ")\n");
    EXPECT_EQ(read_file(target + L"\\app.dll"), std::string(70000, 'o'));
    EXPECT_EQ(read_file(target + L"\\sub\\data.txt"), "old contents, longer than the new");
    EXPECT_EQ(folder_entries(target), (std::vector<std::wstring>{L"app.dll", L"sub"}));
}

/*-*******************************************************
 *  A file held open by someone else
 *********************************************************/

// The walk opens each file for writing and lets others share writing only.
// Whether that open succeeds depends on how the file is already held: the
// probe makes the file and holds it open, with another handle, right
// before the walk opens it (the folder is the walk's own, so nobody can
// hold a file in it earlier).
struct HeldCase {
    const char* name;
    DWORD access;  // of the handle that holds the file
    DWORD share;
    bool replaced;  // true: the walk completes; false: it stops at this file
};

void PrintTo(const HeldCase& c, std::ostream* os)
{
    *os << c.name;
}

class WalkMeetsHeldFile : public testing::TestWithParam<HeldCase> {};

TEST_P(WalkMeetsHeldFile, FailsUnlessTheHolderSharesWriting)
{
    const HeldCase& c = GetParam();
    PrivateFolder work(L"e2e_walk_held");
    std::wstring target = work.path() + L"\\target";
    std::wstring held = target + L"\\held.txt";
    std::wstring blob = work.path() + L"\\payload.bin";
    ASSERT_TRUE(write_blob_file(
        blob, make_payload_blob({{L"first.txt", "first"}, {L"held.txt", "new"}, {L"third.txt", "third"}})));

    ProcessResult result = run_probe({L"extract-held", blob, target, L"held.txt", std::to_wstring(c.access),
                                      std::to_wstring(c.share)});

    if (c.replaced) {
        EXPECT_EQ(result.exit_code, 0u) << result.out << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(read_file(target + L"\\first.txt"), "first");
        EXPECT_EQ(read_file(held), "new");
        EXPECT_EQ(read_file(target + L"\\third.txt"), "third");
        return;
    }
    EXPECT_EQ(result.exit_code, 2u) << result.out;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, open_failure(held));
    // The failing parent removes what it extracted; the test's own file
    // goes too where its holder lets it be deleted.
    EXPECT_FALSE(path_exists(target + L"\\first.txt"));
    EXPECT_FALSE(path_exists(target + L"\\third.txt"));
    if ((c.share & FILE_SHARE_DELETE) == 0) {
        EXPECT_EQ(read_file(held), "held by the test");
    }
}

const HeldCase HELD_CASES[] = {
    {"read_share_read", GENERIC_READ, FILE_SHARE_READ, false},
    // Every kind of sharing, but the walk itself lets nobody else read.
    {"read_share_all", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false},
    {"write_share_none", GENERIC_WRITE, 0, false},
    {"write_share_write", GENERIC_WRITE, FILE_SHARE_WRITE, true},
};

INSTANTIATE_TEST_SUITE_P(Holders, WalkMeetsHeldFile, testing::ValuesIn(HELD_CASES),
                         [](const testing::TestParamInfo<HeldCase>& info) { return info.param.name; });

// An entry below a name that an earlier entry made a file: the packer
// refuses such a pair as a name clash, and so does the walk, before it
// tries to make the folder; the failing parent removes what came before.
TEST(WalkPathThroughAFile, IsRefusedAsANameClash)
{
    PrivateFolder work(L"e2e_walk_conflict");
    std::wstring target = work.path() + L"\\target";
    ProcessResult result =
        run_walk(work.path(), {{L"app.dll", "dll"}, {L"x", "a file"}, {L"x\\inner.txt", "inner"}}, target);
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, unpack_failure(ERROR_FILE_EXISTS));
    EXPECT_FALSE(path_exists(target));
}

/*-*******************************************************
 *  Names the packer refuses
 *********************************************************/

struct RefusedWalkCase {
    const char* name;
    std::vector<BlobEntry> entries;  // the last one is refused
    DWORD code;
};

void PrintTo(const RefusedWalkCase& c, std::ostream* os)
{
    *os << c.name;
}

class WalkRefusesName : public testing::TestWithParam<RefusedWalkCase> {};

// The walk ends with the unpack failure at the refused entry, before it
// creates anything for it: nothing is written beside the target, and the
// failing parent removes the entries it wrote before.
TEST_P(WalkRefusesName, BeforeCreatingAnythingForIt)
{
    const RefusedWalkCase& c = GetParam();
    PrivateFolder work(L"e2e_walk_refused");
    std::wstring target = work.path() + L"\\deep\\target";
    ProcessResult result = run_walk(work.path(), c.entries, target);
    EXPECT_EQ(result.exit_code, 2u) << result.out;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, unpack_failure(c.code));

    std::set<std::wstring> files;
    collect_files(work.path(), L"", &files);
    std::set<std::wstring> below_target;
    for (const std::wstring& file : files) {
        if (file == L"payload.bin") continue;
        ASSERT_EQ(file.rfind(L"deep\\target\\", 0), 0u) << "outside the target: " << narrow(file);
        below_target.insert(file.substr(wcslen(L"deep\\target\\")));
    }
    EXPECT_EQ(below_target, std::set<std::wstring>{});
    EXPECT_FALSE(path_exists(target));
}

std::vector<BlobEntry> after_dll(std::vector<BlobEntry> entries)
{
    entries.insert(entries.begin(), {L"app.dll", "dll"});
    return entries;
}

const RefusedWalkCase REFUSED_WALK_CASES[] = {
    {"parent_component", after_dll({{L"..\\up.txt", "x"}}), ERROR_INVALID_NAME},
    {"parent_components_to_work", after_dll({{L"sub\\..\\..\\..\\up.txt", "x"}}), ERROR_INVALID_NAME},
    {"trailing_dot_replaces_dll", after_dll({{L"app.dll.", "evil"}}), ERROR_INVALID_NAME},
    {"control_character", after_dll({{L"bell\x07.txt", "x"}}), ERROR_INVALID_NAME},
    {"wildcard", after_dll({{L"star*.txt", "x"}}), ERROR_INVALID_NAME},
    {"empty_component", after_dll({{L"sub\\\\x.txt", "x"}}), ERROR_INVALID_NAME},
    {"trailing_backslash", after_dll({{L"sub\\", "x"}}), ERROR_INVALID_NAME},
    {"device_folder", after_dll({{L"aux\\x.txt", "x"}}), ERROR_INVALID_NAME},
    {"numbered_device", after_dll({{L"sub\\Lpt9.log", "x"}}), ERROR_INVALID_NAME},
    {"case_clash_far_apart",
     after_dll({{L"Data\\one.txt", "1"}, {L"other\\two.txt", "2"}, {L"DATA\\ONE.TXT", "x"}}),
     ERROR_FILE_EXISTS},
    {"file_over_earlier_folder", after_dll({{L"lib\\deep\\x.txt", "1"}, {L"LIB\\Deep", "x"}}),
     ERROR_FILE_EXISTS},
    {"folder_over_earlier_file", after_dll({{L"lib\\deep", "1"}, {L"Lib\\DEEP\\x.txt", "x"}}),
     ERROR_FILE_EXISTS},
};

INSTANTIATE_TEST_SUITE_P(Payloads, WalkRefusesName, testing::ValuesIn(REFUSED_WALK_CASES),
                         [](const testing::TestParamInfo<RefusedWalkCase>& info) { return info.param.name; });

// The child reads only the first name, and refuses it by the same rules:
// it never hands a path outside its folder to the loader.
TEST(WalkAsChild, RefusesAFirstNameOutsideTheFolder)
{
    PrivateFolder work(L"e2e_walk_child_refused");
    for (const wchar_t* first : {L"..\\app.dll", L"C:\\app.dll", L"app.dll."}) {
        ProcessResult result = run_walk(work.path(), {{first, "dll"}}, work.path() + L"\\target", true);
        EXPECT_EQ(result.exit_code, 2u) << narrow(first) << ": " << result.out;
        EXPECT_EQ(result.out, "") << narrow(first);
        EXPECT_EQ(result.err, unpack_failure(ERROR_INVALID_NAME)) << narrow(first);
    }
}

/*-*******************************************************
 *  The bound on entry names
 *********************************************************/

// A name of exactly `units` code units, in components of at most 200 (the
// file system's limit per component is 255).
std::wstring name_of_length(size_t units)
{
    std::wstring name;
    while (name.size() < units) {
        if (!name.empty()) name += L'\\';
        size_t take = std::min<size_t>(200, units - name.size());
        name += std::wstring(take, (wchar_t)(L'a' + name.size() % 26));
    }
    return name;
}

// Whether this system creates `root`\`relative` (folders and a file) and
// gives the file's contents back: the test's own try of the path length
// that the walk gets, with the same calls the walk makes.
bool long_path_writable(const std::wstring& root, const std::wstring& relative)
{
    std::wstring path = root + L"\\" + relative;
    for (size_t slash = root.size(); slash != std::wstring::npos; slash = path.find(L'\\', slash + 1)) {
        if (!CreateDirectoryW(path.substr(0, slash).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            return false;
        }
    }
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool wrote = WriteFile(file, "probe", 5, &written, nullptr) && written == 5;
    CloseHandle(file);
    return wrote && read_file(path) == "probe";
}

struct NameBoundCase {
    const char* name;
    size_t units;
    bool aborts;
};

void PrintTo(const NameBoundCase& c, std::ostream* os)
{
    *os << c.name;
}

class WalkNameBound : public testing::TestWithParam<NameBoundCase> {};

TEST_P(WalkNameBound, OverTheBoundAbortsSilently)
{
    const NameBoundCase& c = GetParam();
    PrivateFolder work(L"e2e_walk_bound");
    std::wstring target = work.path() + L"\\target";
    ProcessResult result = run_walk(work.path(), {{L"app.dll", "dll"}, {name_of_length(c.units), "x"}}, target);
    if (c.aborts) {
        EXPECT_EQ(result.exit_code, 3u);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        // The aborting parent removes the folder it made.
        EXPECT_FALSE(path_exists(target));
        return;
    }
    EXPECT_EQ(read_file(target + L"\\app.dll"), "dll");
    // Within the bound the name is no reason to stop. The full path is far
    // over MAX_PATH: where this system takes such paths (Wine does, Windows
    // with long paths enabled does), the file must arrive; elsewhere the
    // open is refused with status 2.
    std::wstring name = name_of_length(c.units);
    if (long_path_writable(work.path() + L"\\sample", name)) {
        EXPECT_EQ(result.exit_code, 0u) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(read_file(target + L"\\" + name), "x");
    } else {
        EXPECT_EQ(result.exit_code, 2u);
        EXPECT_EQ(result.err, open_failure(target + L"\\" + name));
    }
}

const NameBoundCase NAME_BOUND_CASES[] = {
    {"units_1023_allowed", 1023, false},
    {"units_1024_abort", 1024, true},
    {"units_5000_abort", 5000, true},
};

INSTANTIATE_TEST_SUITE_P(Lengths, WalkNameBound, testing::ValuesIn(NAME_BOUND_CASES),
                         [](const testing::TestParamInfo<NameBoundCase>& info) { return info.param.name; });

/*-*******************************************************
 *  The child writes nothing
 *********************************************************/

TEST(WalkAsChild, ReadsOnlyTheFirstNameAndCreatesNothing)
{
    PrivateFolder work(L"e2e_walk_child");
    std::vector<BlobEntry> entries = {{L"app.dll", "dll"}, {L"sub\\data.txt", "data"}};

    std::wstring missing = work.path() + L"\\missing";
    ProcessResult result = run_walk(work.path(), entries, missing, true);
    EXPECT_EQ(result.exit_code, 0u) << result.err;
    EXPECT_EQ(result.out, first_line(missing + L"\\app.dll"));
    EXPECT_FALSE(path_exists(missing));

    std::wstring existing = work.path() + L"\\existing";
    ASSERT_TRUE(CreateDirectoryW(existing.c_str(), nullptr));
    result = run_walk(work.path(), entries, existing, true);
    EXPECT_EQ(result.exit_code, 0u) << result.err;
    EXPECT_EQ(result.out, first_line(existing + L"\\app.dll"));
    EXPECT_TRUE(folder_entries(existing).empty());
}

}  // namespace
