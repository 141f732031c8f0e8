// The extraction folder in processes of its own (core_probe): a level
// above a chosen folder that appeared between the judgement of its chain
// and its making, and the refusal of a folder that exists already, seen
// through a whole launch (core_probe parent-run) with a fixed target
// folder. The walk that makes missing folders and the security a folder
// is made with are tested in-process (tests/unit/folder_room_test.cpp).
#include <windows.h>

#include <gtest/gtest.h>

#include <map>

#include "tests/e2e/launcher_run.h"
#include "tests/e2e/test_blob.h"
#include "tests/support/probe.h"

using namespace tolbek_test;

namespace {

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
