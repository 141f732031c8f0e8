// The extraction folder: the walk that makes missing folders above a path
// (however deep), the security descriptor the parent's own folder is made
// with, and the refusal of a folder that exists already, seen through a
// whole launch (core_probe parent-run) with a fixed target folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "tests/e2e/launcher_run.h"
#include "tests/e2e/test_blob.h"
#include "tests/support/probe.h"

using namespace tolbek_test;

namespace {

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

/*-*******************************************************
 *  The walk up and back down
 *********************************************************/

struct WalkCase {
    const char* name;
    int missing;     // folders missing below the work folder, one per level
    int level_size;  // code units of each missing folder's name
    bool long_form;  // the work folder in its \\?\ form
};

void PrintTo(const WalkCase& c, std::ostream* os)
{
    *os << c.name;
}

class ParentWalk : public testing::TestWithParam<WalkCase> {};

// For k missing levels: CreateDirectoryW fails from the deepest level up to
// the topmost missing one, which it makes, then makes each level on the way
// back down: 2k - 1 calls. A file directly in an existing folder costs one
// call, which reports the folder as existing.
TEST_P(ParentWalk, CreatesEachMissingLevelInOrder)
{
    const WalkCase& c = GetParam();
    PrivateFolder work(L"e2e_parent_walk");
    std::wstring base = c.long_form ? L"\\\\?\\" + work.path() : work.path();
    std::vector<std::wstring> levels;  // top down
    std::wstring folder = base;
    for (int i = 0; i < c.missing; i++) {
        folder += L"\\" + std::wstring(c.level_size, (wchar_t)(L'a' + i % 26));
        levels.push_back(folder);
    }
    std::wstring file = folder + L"\\file.bin";

    std::vector<std::string> expected;
    if (c.missing == 0) expected.push_back("create " + std::to_string(base.size()) + " fail");
    for (int i = c.missing - 1; i >= 0; i--) {
        expected.push_back("create " + std::to_string(levels[i].size()) + (i == 0 ? " ok" : " fail"));
    }
    for (int i = 1; i < c.missing; i++) expected.push_back("create " + std::to_string(levels[i].size()) + " ok");
    expected.push_back("result=true");

    ProcessOptions options;
    options.timeout_ms = 240000;
    ProcessResult result = run_probe({L"ensure-parents", file}, options);
    ASSERT_EQ(result.exit_code, 0u) << result.err;
    EXPECT_EQ(result.err, "");
    std::vector<std::string> got = lines_of(result.out);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); i++) ASSERT_EQ(got[i], expected[i]) << "call " << i;
    EXPECT_TRUE(is_directory(folder));
}

// The deep chain of 400 levels is more than the probe's 2 MiB stack holds
// when each level keeps a path buffer of 4096 code units of its own (the
// launcher's 9.4 MiB would need about 1,200; under Wine each call at that
// depth costs so much that such a test would run for minutes).
const WalkCase WALK_CASES[] = {
    {"folder_exists", 0, 1, false},
    {"three_missing", 3, 5, false},
    {"three_missing_long_form", 3, 5, true},
    {"deep_chain_long_form", 400, 1, true},
};

INSTANTIATE_TEST_SUITE_P(Chains, ParentWalk, testing::ValuesIn(WALK_CASES),
                         [](const testing::TestParamInfo<WalkCase>& info) { return info.param.name; });

TEST(ParentWalkBounds, APathWithoutSeparatorNeedsNoFolder)
{
    ProcessResult result = run_probe({L"ensure-parents", L"file.bin"});
    EXPECT_EQ(result.exit_code, 0u) << result.err;
    EXPECT_EQ(result.out, "result=true\n");
}

/*-*******************************************************
 *  The security the target folder is made with
 *********************************************************/

struct SecurityCase {
    const char* name;
    bool app_container;
};

void PrintTo(const SecurityCase& c, std::ostream* os)
{
    *os << c.name;
}

class TargetFolderSecurity : public testing::TestWithParam<SecurityCase> {};

// What the target's creation and its missing ancestor's get: a protected
// DACL with full control for the user and SYSTEM (and the AppContainer,
// inside one), each inherited by files and folders below, and no other ACE.
TEST_P(TargetFolderSecurity, GrantsFullControlToTheOwnersOnly)
{
    const SecurityCase& c = GetParam();
    PrivateFolder work(L"e2e_target_security");
    std::wstring target = work.path() + L"\\missing\\target";
    std::vector<std::wstring> arguments = {L"target-security", target};
    if (c.app_container) arguments.push_back(L"app-container");
    ProcessResult result = run_probe(arguments);
    ASSERT_EQ(result.exit_code, 0u) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(is_directory(target));

    std::string user = value_after(result.out, "user=");
    ASSERT_EQ(user.rfind("S-1-", 0), 0u) << result.out;
    const std::string full = "type=0 flags=0x03 mask=0x001f01ff sid=";
    std::multiset<std::string> expected = {full + user, full + "S-1-5-18"};
    if (c.app_container) expected.insert(full + "S-1-15-2-1-2-3-4-5-6-7");

    // The first creation of the target fails for the missing ancestor,
    // which is made next; the second one makes the target. All three carry
    // the same descriptor: nobody else may rename an ancestor either.
    std::vector<std::string> calls = values_after(result.out, "call ");
    ASSERT_EQ(calls.size(), 3u) << result.out;
    for (const std::string& call : calls) {
        std::vector<std::string> parts;
        for (size_t start = 0;;) {
            size_t bar = call.find(" | ", start);
            parts.push_back(call.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
            if (bar == std::string::npos) break;
            start = bar + 3;
        }
        // SE_DACL_PRESENT | SE_DACL_PROTECTED, not self-relative: nothing
        // of the folder above is merged in.
        EXPECT_EQ(parts[0], "length=ok inherit=0 control=0x1004");
        EXPECT_EQ(std::multiset<std::string>(parts.begin() + 1, parts.end()), expected) << call;
    }
}

const SecurityCase SECURITY_CASES[] = {
    {"plain_process", false},
    {"inside_app_container", true},
};

INSTANTIATE_TEST_SUITE_P(Tokens, TargetFolderSecurity, testing::ValuesIn(SECURITY_CASES),
                         [](const testing::TestParamInfo<SecurityCase>& info) { return info.param.name; });

/*-*******************************************************
 *  Levels above a chosen folder that were missing when judged
 *********************************************************/

enum class Appears { none, top, deepest };

struct AppearCase {
    const char* name;
    Appears appears;
    bool foreign;  // made by another user, not by another start of this one
};

void PrintTo(const AppearCase& c, std::ostream* os)
{
    *os << c.name;
}

class MissingAncestor : public testing::TestWithParam<AppearCase> {};

// The ancestors of a chosen folder are judged before it is made; the
// levels that were missing then are made new by the launcher. A level that
// somebody made in between was never judged: it is judged as itself then.
// One that another start of this user made (private) serves; one of
// another user's (or a link) is refused as a folder that exists already,
// and nothing is made below it. Wine keeps no descriptors of its own, so
// the other user's folder is an answer of the probe's security query.
TEST_P(MissingAncestor, ALevelMadeMeanwhileIsJudged)
{
    const AppearCase& c = GetParam();
    PrivateFolder work(L"e2e_missing_ancestor");
    std::wstring top = work.path() + L"\\a";
    std::wstring deepest = top + L"\\b";
    std::wstring target = deepest + L"\\target";
    std::wstring level = c.appears == Appears::none ? L"none"
                         : c.appears == Appears::top ? std::to_wstring(top.size())
                                                     : std::to_wstring(deepest.size());
    std::vector<std::wstring> arguments = {L"chain-then-make", target, level};
    if (c.foreign) arguments.push_back(L"foreign");
    ProcessResult result = run_probe(arguments);
    EXPECT_EQ(value_after(result.out, "trusted="), "1") << result.out << result.err;
    if (c.appears != Appears::none) EXPECT_NE(value_after(result.out, "appeared="), "<missing>") << result.out;
    if (!c.foreign) {
        EXPECT_EQ(result.exit_code, 0u) << result.out << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(is_directory(target));
        return;
    }
    EXPECT_EQ(result.exit_code, 2u) << result.out << result.err;
    EXPECT_EQ(result.err, "Error, couldn't unpack file to target path. ([Error 183] " +
                              system_text(ERROR_ALREADY_EXISTS) + ")\n");
    EXPECT_FALSE(path_exists(target));
}

const AppearCase APPEAR_CASES[] = {
    {"missing_levels_are_made", Appears::none, false},
    {"top_level_made_by_another_start", Appears::top, false},
    {"deepest_level_made_by_another_start", Appears::deepest, false},
    {"top_level_made_by_another_user", Appears::top, true},
    {"deepest_level_made_by_another_user", Appears::deepest, true},
};

INSTANTIATE_TEST_SUITE_P(Levels, MissingAncestor, testing::ValuesIn(APPEAR_CASES),
                         [](const testing::TestParamInfo<AppearCase>& info) { return info.param.name; });

/*-*******************************************************
 *  A whole launch into a fixed folder
 *********************************************************/

enum class Planted { nothing, empty_folder, dependency, application, file_of_that_name };

struct LaunchCase {
    const char* name;
    Planted planted;
    bool pack_dependency;  // dep_lib.dll in the payload beside dep_user.dll
};

void PrintTo(const LaunchCase& c, std::ostream* os)
{
    *os << c.name;
}

class FixedTargetLaunch : public testing::TestWithParam<LaunchCase> {};

std::string dll_bytes(const wchar_t* name)
{
    return read_file(own_directory() + L"\\" + name);
}

// Whatever already has the target's name is refused before anything is
// written: a DLL planted there is neither replaced nor loaded, even when
// the application imports a DLL of that name and the payload lacks it.
TEST_P(FixedTargetLaunch, RunsOnlyInAFolderItMadeItself)
{
    const LaunchCase& c = GetParam();
    PrivateFolder work(L"e2e_fixed_target");
    std::wstring target = work.path() + L"\\target";
    std::vector<BlobEntry> entries = {{L"dep_user.dll", dll_bytes(L"dep_user.dll")}};
    if (c.pack_dependency) entries.push_back({L"dep_lib.dll", dll_bytes(L"dep_lib.dll")});
    std::wstring blob = work.path() + L"\\payload.bin";
    ASSERT_TRUE(write_blob_file(blob, make_payload_blob(entries)));

    std::map<std::wstring, std::string> planted;
    if (c.planted == Planted::file_of_that_name) {
        write_file(target, "a file where the folder would go");
    } else if (c.planted != Planted::nothing) {
        ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr)) << GetLastError();
    }
    if (c.planted == Planted::dependency) planted[L"dep_lib.dll"] = dll_bytes(L"dep_lib.dll");
    if (c.planted == Planted::application) planted[L"dep_user.dll"] = "planted, not the application";
    for (const auto& [name, bytes] : planted) write_file(target + L"\\" + name, bytes);

    ProcessResult result = run_probe({L"parent-run", blob, target});

    if (c.planted == Planted::nothing) {
        EXPECT_EQ(result.exit_code, 42u) << result.out << result.err;
        EXPECT_EQ(result.out, "dep_lib says 42\n");
        EXPECT_EQ(result.err, "");
        EXPECT_FALSE(path_exists(target));
        return;
    }
    EXPECT_EQ(result.exit_code, 2u) << result.out << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error, couldn't unpack file to target path. ([Error 183] " +
                              system_text(ERROR_ALREADY_EXISTS) + ")\n");
    if (c.planted == Planted::file_of_that_name) {
        EXPECT_EQ(read_file(target), "a file where the folder would go");
        return;
    }
    std::vector<std::wstring> names;
    for (const auto& [name, bytes] : planted) {
        names.push_back(name);
        EXPECT_TRUE(read_file(target + L"\\" + name) == bytes) << narrow(name) << " was changed";
    }
    EXPECT_EQ(folder_entries(target), names);
}

const LaunchCase LAUNCH_CASES[] = {
    {"fresh_folder_runs", Planted::nothing, true},
    {"empty_folder_refused", Planted::empty_folder, true},
    {"planted_dependency_not_loaded", Planted::dependency, false},
    {"planted_application_not_replaced", Planted::application, true},
    {"file_of_that_name_refused", Planted::file_of_that_name, true},
};

INSTANTIATE_TEST_SUITE_P(Targets, FixedTargetLaunch, testing::ValuesIn(LAUNCH_CASES),
                         [](const testing::TestParamInfo<LaunchCase>& info) { return info.param.name; });

}  // namespace
