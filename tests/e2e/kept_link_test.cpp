// A kept folder whose listed subfolder was replaced by a link to a folder
// elsewhere (holding files of the same names and sizes) is not reused: the
// names below a link lead out of the folder, so the start extracts again,
// and the folder the link leads to is never changed.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/e2e/launcher_run.h"
#include "tests/e2e/links.h"

using namespace tolbek_test;

namespace {

TEST(KeptFolderLink, ALinkedSubfolderIsNotTrusted)
{
    PrivateFolder temp(L"e2e_kept_link");
    PrivateFolder outside(L"e2e_kept_link_outside");
    std::wstring kept = temp.path() + L"\\kept";
    std::wstring launcher = launcher_path(L"kept_tree");
    ProcessOptions options;
    options.env[L"PROBE_APP_ACTIONS"] = L"dll";
    options.timeout_ms = 240000;
    LauncherRun first = run_launcher(launcher, {launcher}, temp.path(), options);
    ASSERT_EQ(first.result.exit_code, 0u) << first.result.out << first.result.err;

    // odd\ moves out; a link to it takes its place.
    std::wstring moved = outside.path() + L"\\odd";
    ASSERT_TRUE(MoveFileExW((kept + L"\\odd").c_str(), moved.c_str(), 0)) << GetLastError();
    LinkKind link = make_link(kept + L"\\odd", moved, true);
    if (!link.made) GTEST_SKIP() << "no link to a folder can be made here";
    std::string marker_before = read_file(kept + L"\\.tolbek-extracted");
    Sleep(50);

    LauncherRun again = run_launcher(launcher, {launcher}, temp.path(), options);
    ASSERT_EQ(again.result.exit_code, 0u) << again.result.out << again.result.err;
    EXPECT_EQ(value_after(again.result.out, "dll="), narrow(kept + L"\\probe_app.dll"));
    DWORD attributes = GetFileAttributesW((kept + L"\\odd").c_str());
    EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(attributes & FILE_ATTRIBUTE_REPARSE_POINT, 0u) << "the linked folder was reused";
    EXPECT_EQ(read_file(moved + L"\\one.txt"), "1") << "the folder the link leads to was changed";
    EXPECT_EQ(read_file(moved + L"\\three.txt"), "333");
    // Where the system cannot remove a link as itself (Wine), the folder
    // moved aside keeps it; nothing else is left.
    for (const std::wstring& name : folder_entries(temp.path())) {
        EXPECT_TRUE(name == L"kept" || (!link.native && name.rfind(L"kept~old-", 0) == 0)) << narrow(name);
    }
}

}  // namespace
