// The child loads the application only from the folder its parent made and
// holds: a folder swapped in under that name between the extraction and the
// load is refused, a launcher started by a bare command name from another
// current folder uses the folder beside its own executable in both
// processes, and a child told of another folder through the environment
// refuses it.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>

#include "tests/e2e/launcher_run.h"
#include "tests/e2e/test_blob.h"
#include "tests/support/probe.h"

using namespace tolbek_test;

namespace {

std::string dll_bytes(const wchar_t* name)
{
    return read_file(own_directory() + L"\\" + name);
}

// A payload of dep_user.dll (which prints "dep_lib says 42" through its
// dependency) and dep_lib.dll, written into `work`; the file's path.
std::wstring dependency_blob(const PrivateFolder& work)
{
    std::vector<BlobEntry> entries = {{L"dep_user.dll", dll_bytes(L"dep_user.dll")},
                                      {L"dep_lib.dll", dll_bytes(L"dep_lib.dll")}};
    std::wstring blob = work.path() + L"\\payload.bin";
    EXPECT_TRUE(write_blob_file(blob, make_payload_blob(entries)));
    return blob;
}

std::string load_failure(DWORD code)
{
    return "Error, load DLL. ([Error " + std::to_string(code) + "] " + system_text(code) + ")\n";
}

/*-*******************************************************
 *  A folder swapped in before the load
 *********************************************************/

// The parent extracts dep_user.dll (which prints "dep_lib says 42" through
// its dependency); before the child starts, its folder is moved aside and
// a folder holding probe_app.dll under the name dep_user.dll takes its
// name. The child refuses that folder: neither DLL runs.
TEST(FolderHandover, AFolderSwappedInBeforeTheLoadIsRefused)
{
    PrivateFolder work(L"e2e_swapped");
    std::wstring target = work.path() + L"\\target";
    std::wstring blob = dependency_blob(work);
    ProcessOptions options;
    options.env[L"PROBE_APP_ACTIONS"] = L"dll";

    ProcessResult result =
        run_probe({L"parent-run-swapped", blob, target, own_directory() + L"\\probe_app.dll"}, options);

    EXPECT_EQ(result.exit_code, 2u) << result.out << result.err;
    EXPECT_EQ(result.out, "") << "a DLL of the swapped folder ran";
    EXPECT_EQ(result.err, load_failure(ERROR_FILE_INVALID));
    EXPECT_TRUE(read_file(target + L"\\dep_user.dll") == dll_bytes(L"probe_app.dll")) << "the swapped folder changed";
}

// The same launch without the swap runs: the check passes the parent's own
// folder.
TEST(FolderHandover, TheParentsOwnFolderIsAccepted)
{
    PrivateFolder work(L"e2e_not_swapped");
    std::wstring target = work.path() + L"\\target";
    std::wstring blob = dependency_blob(work);
    ProcessResult result = run_probe({L"parent-run", blob, target});
    EXPECT_EQ(result.exit_code, 42u) << result.out << result.err;
    EXPECT_EQ(result.out, "dep_lib says 42\n");
}

/*-*******************************************************
 *  {PROGRAM_DIR} and a bare command name
 *********************************************************/

// kept_beside keeps its folder at {PROGRAM_DIR}\app-cache. Copied to
// tools\ and started as "kept_beside" from cwd\, with a folder planted at
// tools\app-cache that holds another probe_app.dll: both processes take
// {PROGRAM_DIR} from the executable's own path, so nothing appears below
// the current folder; the planted folder is not the launcher's, so it is
// left as it is and the application runs from a private folder beside it.
TEST(FolderHandover, ABareCommandNameFromAnotherFolderUsesTheExecutablesFolder)
{
    PrivateFolder work(L"e2e_bare_name");
    PrivateFolder temp(L"e2e_bare_name_temp");
    std::wstring tools = work.path() + L"\\tools";
    std::wstring cwd = work.path() + L"\\cwd";
    ASSERT_TRUE(CreateDirectoryW(tools.c_str(), NULL));
    ASSERT_TRUE(CreateDirectoryW(cwd.c_str(), NULL));
    std::wstring launcher = tools + L"\\kept_beside.exe";
    ASSERT_TRUE(CopyFileW(launcher_path(L"kept_beside").c_str(), launcher.c_str(), TRUE)) << GetLastError();
    std::wstring planted = tools + L"\\app-cache";
    ASSERT_TRUE(CreateDirectoryW(planted.c_str(), NULL));
    write_file(planted + L"\\probe_app.dll", "planted: never loaded");

    ProcessOptions options;
    options.env[L"PROBE_APP_ACTIONS"] = L"dll";
    options.current_directory = cwd;
    LauncherRun run = run_launcher_raw(launcher, L"kept_beside", temp.path(), options);

    ASSERT_EQ(run.result.exit_code, 0u) << run.result.out << run.result.err;
    std::string dll = value_after(run.result.out, "dll=");
    EXPECT_EQ(dll.rfind(narrow(planted) + "~new-", 0), 0u) << dll;
    EXPECT_EQ(folder_entries(cwd), std::vector<std::wstring>{}) << "a folder below the current one";
    EXPECT_EQ(read_file(planted + L"\\probe_app.dll"), "planted: never loaded");
    EXPECT_EQ(folder_entries(planted), std::vector<std::wstring>{L"probe_app.dll"});
    EXPECT_EQ(folder_entries(tools), (std::vector<std::wstring>{L"app-cache", L"kept_beside.exe"}))
        << "the private folder was left";
}

/*-*******************************************************
 *  The folder named in the environment
 *********************************************************/

struct TargetCase {
    const char* name;
    // The folder the child is told of, from the kept folder's path and the
    // parent's id.
    std::function<std::wstring(const std::wstring& kept, const std::wstring& parent)> folder;
    bool made;   // the test makes that folder, with probe_app.dll in it
    DWORD code;  // the code of the child's load failure
};

void PrintTo(const TargetCase& c, std::ostream* os)
{
    *os << c.name;
}

class HandedOverFolder : public testing::TestWithParam<TargetCase> {};

// A start that the environment makes the child of a running launcher of the
// same executable takes its folder from TOLBEK_ONEFILE_TARGET only when the
// name has the form a parent gives, and runs from it only when it is the
// folder that parent holds: anything else ends with the load failure
// before anything is loaded from it.
TEST_P(HandedOverFolder, IsRefusedUnlessItIsTheParentsOwn)
{
    const TargetCase& c = GetParam();
    PrivateFolder work(L"e2e_handed_over");
    PrivateFolder temp(L"e2e_handed_over_temp");
    std::wstring launcher = work.path() + L"\\kept_beside.exe";
    ASSERT_TRUE(CopyFileW(launcher_path(L"kept_beside").c_str(), launcher.c_str(), TRUE)) << GetLastError();

    // The parent: the launcher itself, waiting in its application.
    write_file(temp.path() + L"\\hold.flag", "");
    ProcessOptions parent_options;
    parent_options.env[L"PROBE_APP_ACTIONS"] = L"await-removal:hold.flag";
    parent_options.env[L"TMP"] = temp.path();
    parent_options.env[L"TEMP"] = temp.path();
    HANDLE parent = start_process(launcher, command_line({launcher}), parent_options, NULL, NULL);
    ASSERT_NE(parent, (HANDLE)NULL);
    std::wstring parent_id = std::to_wstring(GetProcessId(parent));

    std::wstring folder = c.folder(work.path() + L"\\app-cache", parent_id);
    if (c.made) {
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), NULL)) << GetLastError();
        ASSERT_TRUE(CopyFileW((own_directory() + L"\\probe_app.dll").c_str(), (folder + L"\\probe_app.dll").c_str(),
                              TRUE));
    }
    ProcessOptions options;
    options.env[L"PROBE_APP_ACTIONS"] = L"dll";
    options.env[L"TOLBEK_ONEFILE_PARENT"] = parent_id;
    options.env[L"TOLBEK_ONEFILE_TARGET"] = folder;
    LauncherRun run = run_launcher(launcher, {launcher}, temp.path(), options);

    DeleteFileW((temp.path() + L"\\hold.flag").c_str());
    EXPECT_EQ(WaitForSingleObject(parent, 120000), WAIT_OBJECT_0);
    CloseHandle(parent);

    EXPECT_EQ(run.result.exit_code, 2u) << run.result.out << run.result.err;
    EXPECT_EQ(run.result.out, "") << "the application ran";
    EXPECT_EQ(run.result.err, load_failure(c.code));
}

const TargetCase TARGET_CASES[] = {
    {"another_folder", [](const std::wstring& kept, const std::wstring&) { return kept + L"-elsewhere"; }, true,
     ERROR_BAD_PATHNAME},
    {"a_path_out_of_the_kept_folder",
     [](const std::wstring& kept, const std::wstring&) { return kept + L"\\..\\elsewhere"; }, false,
     ERROR_BAD_PATHNAME},
    {"sibling_of_another_parent",
     [](const std::wstring& kept, const std::wstring&) { return kept + L"~new-1-IQHFT9HQGrI"; }, true,
     ERROR_BAD_PATHNAME},
    {"sibling_with_a_short_random_part",
     [](const std::wstring& kept, const std::wstring& parent) { return kept + L"~new-" + parent + L"-IQHFT"; },
     true, ERROR_BAD_PATHNAME},
    {"sibling_with_a_path_in_its_random_part",
     [](const std::wstring& kept, const std::wstring& parent) {
         return kept + L"~new-" + parent + L"-..\\..\\elsew";
     },
     false, ERROR_BAD_PATHNAME},
    {"a_sibling_of_the_right_form_that_the_parent_does_not_hold",
     [](const std::wstring& kept, const std::wstring& parent) { return kept + L"~new-" + parent + L"-IQHFT9HQGrI"; },
     true, ERROR_FILE_INVALID},
};

INSTANTIATE_TEST_SUITE_P(Forms, HandedOverFolder, testing::ValuesIn(TARGET_CASES),
                         [](const testing::TestParamInfo<TargetCase>& info) { return info.param.name; });

}  // namespace
