// A link above the extraction folder, owned by somebody else, who points it
// elsewhere once the application runs: every later use of the folder's path
// (the application's later loads by name above all) would then follow the
// link into their folder. A chosen folder below such a link is not used:
// the start runs from a per-run folder in TEMP, and the application's later
// load of a packed DLL by name finds the packed one.
//
// Under Wine the link is a host symbolic link, which Wine shows as a folder
// with the reparse attribute (tests/e2e/links.h); a junction on Windows is
// judged the same way, as a reparse point.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

#include "tests/e2e/launcher_run.h"
#include "tests/e2e/links.h"

using namespace tolbek_test;

namespace {

struct RelinkCase {
    const char* name;
    const wchar_t* launcher;
};

void PrintTo(const RelinkCase& c, std::ostream* os)
{
    *os << c.name;
}

// TEMP\Acme, a link to TEMP\AcmeReal; TEMP\AcmeEvil is where the link's
// owner points it later.
struct LinkedAncestor {
    std::wstring link, real, evil;
    LinkKind kind;
};

LinkedAncestor make_linked_ancestor(const std::wstring& temp)
{
    LinkedAncestor made{temp + L"\\Acme", temp + L"\\AcmeReal", temp + L"\\AcmeEvil", {}};
    if (!CreateDirectoryW(made.real.c_str(), NULL) || !CreateDirectoryW(made.evil.c_str(), NULL)) return made;
    made.kind = make_link(made.link, made.real, true);
    return made;
}

// What the link's owner does: for every folder the launcher made behind
// the link, a folder of the same name in AcmeEvil holding their own
// dep_lib.dll (the planted copy, which answers 66); then the link leads
// there.
bool relink_to_evil(LinkedAncestor& ancestor)
{
    std::wstring planted = own_directory() + L"\\dep_planted.dll";
    for (const std::wstring& name : folder_entries(ancestor.real)) {
        std::wstring folder = ancestor.evil + L"\\" + name;
        CreateDirectoryW(folder.c_str(), NULL);
        if (!CopyFileW(planted.c_str(), (folder + L"\\dep_lib.dll").c_str(), FALSE)) return false;
    }
    remove_link(ancestor.link, ancestor.kind);
    ancestor.kind = make_link(ancestor.link, ancestor.evil, true);
    return ancestor.kind.made;
}

// Whether a file named `name` lies in a folder directly below `folder`
// or below `folder`\AcmeReal, within a minute.
bool await_mark(const std::wstring& folder, const std::wstring& name)
{
    for (int waited = 0; waited < 60000; waited += 20) {
        for (const std::wstring& top : {folder, folder + L"\\AcmeReal"}) {
            for (const std::wstring& entry : folder_entries(top)) {
                if (GetFileAttributesW((top + L"\\" + entry + L"\\" + name).c_str()) != INVALID_FILE_ATTRIBUTES) {
                    return true;
                }
            }
        }
        Sleep(20);
    }
    return false;
}

class RelinkedAncestor : public testing::TestWithParam<RelinkCase> {};

TEST_P(RelinkedAncestor, LaterLoadsNeverFollowTheLink)
{
    const RelinkCase& c = GetParam();
    PrivateFolder temp(L"e2e_relink");
    LinkedAncestor ancestor = make_linked_ancestor(temp.path());
    if (!ancestor.kind.made) GTEST_SKIP() << "no link to a folder can be made here";
    std::wstring go = temp.path() + L"\\go";
    ASSERT_TRUE(CreateDirectoryW(go.c_str(), NULL)) << GetLastError();

    std::wstring launcher = launcher_path(c.launcher);
    ProcessOptions options;
    options.env[L"PROBE_APP_ACTIONS"] = L"dll,mark,await-removal:go,load:dep_lib.dll";
    options.timeout_ms = 240000;
    LauncherRun run;
    std::thread start([&] { run = run_launcher(launcher, {launcher}, temp.path(), options); });
    bool running = await_mark(temp.path(), L"running.mark");
    bool relinked = running && relink_to_evil(ancestor);
    RemoveDirectoryW(go.c_str());
    start.join();
    ASSERT_TRUE(running) << run.result.out << run.result.err;
    ASSERT_TRUE(relinked);

    ASSERT_EQ(run.result.exit_code, 0u) << run.result.out << run.result.err;
    EXPECT_EQ(value_after(run.result.out, "load dep_lib.dll says "), "42") << run.result.out;
    EXPECT_EQ(run.result.out.find("planted"), std::string::npos) << run.result.out;
    std::string dll = value_after(run.result.out, "dll=");
    EXPECT_EQ(dll.rfind(narrow(ancestor.link) + "\\", 0), std::string::npos) << dll;
    EXPECT_EQ(dll.rfind(narrow(temp.path()) + "\\Morvane9K_", 0), 0u) << dll;
    remove_link(ancestor.link, ancestor.kind);
}

INSTANTIATE_TEST_SUITE_P(Launchers, RelinkedAncestor,
                         testing::Values(RelinkCase{"per_run_dll", L"relink_per_run"},
                                         RelinkCase{"kept_dll", L"relink_kept"}),
                         [](const testing::TestParamInfo<RelinkCase>& info) { return info.param.name; });

/*-*******************************************************
 *  The retirement of a stale kept folder
 *********************************************************/

// The link's owner switches TEMP\Acme between AcmeReal and AcmeEvil every
// 30 microseconds for `seconds`, as fast as a host program can, then
// leaves it at AcmeReal and makes Acme.done. Wine has no Win32 call that
// points a host link elsewhere, so a host program does it.
const char RACER[] =
    "import os, sys, time\n"
    "link, real, evil, seconds = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])\n"
    "end = time.monotonic() + seconds\n"
    "def point(target):\n"
    "    try: os.unlink(link + '.tmp')\n"
    "    except FileNotFoundError: pass\n"
    "    os.symlink(target, link + '.tmp')\n"
    "    os.replace(link + '.tmp', link)\n"
    "while time.monotonic() < end:\n"
    "    point(evil); time.sleep(0.00003); point(real); time.sleep(0.00003)\n"
    "open(link + '.done', 'w').close()\n";

// TEMP\AcmeReal\App is a stale kept folder of this application (another
// payload's); TEMP\AcmeEvil\App, of the same name, is a folder of the
// user's own. While the link above switches between the two, starts of
// the new payload must never rename or remove the user's folder, nor
// anything in AcmeEvil, and must not take the folder behind the link.
TEST(RelinkedAncestorRetirement, NeverMovesTheFolderTheLinkLeadsTo)
{
    PrivateFolder temp(L"e2e_relink_retire");
    std::wstring acme = temp.path() + L"\\Acme";
    ASSERT_TRUE(CreateDirectoryW(acme.c_str(), NULL)) << GetLastError();
    ProcessOptions options;
    options.env[L"PROBE_APP_ACTIONS"] = L"dll";
    options.timeout_ms = 240000;
    std::wstring stale = launcher_path(L"relink_kept_stale");
    LauncherRun first = run_launcher(stale, {stale}, temp.path(), options);
    ASSERT_EQ(first.result.exit_code, 0u) << first.result.out << first.result.err;
    ASSERT_EQ(value_after(first.result.out, "dll="), narrow(acme + L"\\App\\probe_app.dll"));

    LinkedAncestor ancestor{acme, temp.path() + L"\\AcmeReal", temp.path() + L"\\AcmeEvil", {}};
    ASSERT_TRUE(MoveFileExW(acme.c_str(), ancestor.real.c_str(), 0)) << GetLastError();
    std::wstring own = ancestor.evil + L"\\App";
    ASSERT_TRUE(CreateDirectoryW(ancestor.evil.c_str(), NULL) && CreateDirectoryW(own.c_str(), NULL));
    write_file(own + L"\\precious.txt", "the user's own");
    std::map<std::wstring, std::string> real_before = folder_contents(ancestor.real);
    std::wstring racer = temp.path() + L"\\racer.py";
    write_file(racer, RACER);
    ancestor.kind = make_link(acme, ancestor.real, true);
    if (!ancestor.kind.made || host_path(racer).empty()) GTEST_SKIP() << "no host link can be switched here";

    start_host(L"/usr/bin/python3", {host_path(racer), host_path(acme), host_path(ancestor.real),
                                     host_path(ancestor.evil), L"6"});
    std::wstring launcher = launcher_path(L"relink_kept");
    std::wstring done = acme + L".done";
    for (int start = 0; start < 8 && GetFileAttributesW(done.c_str()) == INVALID_FILE_ATTRIBUTES; start++) {
        LauncherRun run = run_launcher(launcher, {launcher}, temp.path(), options);
        EXPECT_EQ(run.result.exit_code, 0u) << "start " << start << ": " << run.result.out << run.result.err;
        std::string dll = value_after(run.result.out, "dll=");
        EXPECT_EQ(dll.rfind(narrow(temp.path()) + "\\Morvane9K_", 0), 0u) << "start " << start << ": " << dll;
    }
    for (int waited = 0; waited < 20000 && GetFileAttributesW(done.c_str()) == INVALID_FILE_ATTRIBUTES;
         waited += 50) {
        Sleep(50);
    }
    EXPECT_EQ(read_file(own + L"\\precious.txt"), "the user's own");
    EXPECT_EQ(folder_entries(ancestor.evil), std::vector<std::wstring>{L"App"});
    EXPECT_EQ(folder_contents(ancestor.real), real_before);
    remove_link(acme, ancestor.kind);
}

}  // namespace
