// Running the application through real launchers: exit codes, the
// environment and folder the application sees, failures to load it, and a
// launcher started again from inside the running application.
#include <gtest/gtest.h>

#include "tests/e2e/launcher_run.h"

using namespace tolbek_test;

namespace {

ProcessOptions with_actions(const wchar_t* actions)
{
    ProcessOptions options;
    options.env[L"PROBE_APP_ACTIONS"] = actions;
    return options;
}

std::string launchers_folder()
{
    return narrow(own_directory() + L"\\launchers");
}

/*-*******************************************************
 *  Exit codes
 *********************************************************/

struct ExitCase {
    const char* name;
    const wchar_t* actions;
    DWORD exit_code;
};

void PrintTo(const ExitCase& c, std::ostream* os)
{
    *os << c.name;
}

class ExitCodes : public testing::TestWithParam<ExitCase> {};

TEST_P(ExitCodes, PassThroughAndTheFolderGoes)
{
    const ExitCase& c = GetParam();
    PrivateFolder temp(L"e2e_exit");
    LauncherRun run = run_launcher(launcher_path(L"app"), {launcher_path(L"app")}, temp.path(),
                                   with_actions(c.actions));
    EXPECT_EQ(run.result.exit_code, c.exit_code);
    EXPECT_EQ(run.result.out, "");
    EXPECT_EQ(run.result.err, "");
    EXPECT_TRUE(folder_entries(temp.path()).empty()) << "extraction folder left behind";
}

const ExitCase EXIT_CASES[] = {
    {"zero", L"exit:0", 0},
    {"three", L"exit:3", 3},
    // Reads like STILL_ACTIVE, yet the child has ended.
    {"still_active_value", L"exit:259", 259},
    {"large_returned", L"exit:0xC0000005", 0xC0000005},
    {"all_bits_set", L"exit:0xFFFFFFFF", 0xFFFFFFFF},
    {"crash_in_the_application", L"crash", 0xC0000005},
    {"exit_process_inside_run_code", L"exitprocess:77", 77},
};

INSTANTIATE_TEST_SUITE_P(Application, ExitCodes, testing::ValuesIn(EXIT_CASES),
                         [](const testing::TestParamInfo<ExitCase>& info) { return info.param.name; });

/*-*******************************************************
 *  Environment and extraction folder
 *********************************************************/

struct EnvironmentCase {
    const char* name;
    std::wstring argv0;  // empty: the launcher's path
    EnvChanges env;      // on top of the test's own environment
};

void PrintTo(const EnvironmentCase& c, std::ostream* os)
{
    *os << c.name;
}

class ApplicationEnvironment : public testing::TestWithParam<EnvironmentCase> {};

TEST_P(ApplicationEnvironment, NamesThisLaunchOnly)
{
    const EnvironmentCase& c = GetParam();
    PrivateFolder temp(L"e2e_env");
    ProcessOptions options = with_actions(L"env,dll,temp");
    for (const auto& [name, value] : c.env) options.env[name] = value;
    std::wstring launcher = launcher_path(L"app");
    std::wstring argv0 = c.argv0.empty() ? launcher : c.argv0;
    LauncherRun run = run_launcher(launcher, {argv0}, temp.path(), options);
    ASSERT_EQ(run.result.exit_code, 0u) << run.result.out << run.result.err;
    const std::string& out = run.result.out;

    std::string time_us = value_after(out, "TOLBEK_ONEFILE_TIME_US=");
    EXPECT_EQ(value_after(out, "TOLBEK_ONEFILE_PARENT="), std::to_string(run.pid));
    EXPECT_TRUE(is_digits(time_us, 6)) << time_us;
    EXPECT_EQ(values_after(out, "TOLBEK_ONEFILE_START unset").size(), 1u) << out;
    EXPECT_EQ(values_after(out, "TOLBEK_ONEFILE_RANDOM unset").size(), 1u) << out;
    EXPECT_EQ(value_after(out, "TOLBEK_ONEFILE_DIRECTORY="), launchers_folder());
    EXPECT_EQ(value_after(out, "TOLBEK_ORIGINAL_ARGV0="), narrow(argv0));
    // The default folder is named by the template; its identity is handed
    // over, in its own form, whatever the environment held before.
    EXPECT_EQ(values_after(out, "TOLBEK_ONEFILE_TARGET unset").size(), 1u) << out;
    std::string identity = value_after(out, "TOLBEK_ONEFILE_FOLDER_ID=");
    EXPECT_EQ(identity.size(), 49u) << identity;
    EXPECT_EQ(identity.find_first_not_of("0123456789abcdef-"), std::string::npos) << identity;
    EXPECT_EQ(identity[16], '-') << identity;

    // The folder of this launch, and nothing else, while the application runs.
    std::string folder = "Morvane9K_" + std::to_string(run.pid) + "_" + time_us;
    EXPECT_EQ(value_after(out, "dll="), narrow(temp.path()) + "\\" + folder + "\\probe_app.dll");
    EXPECT_EQ(values_after(out, "temp="), std::vector<std::string>{folder});
    EXPECT_TRUE(folder_entries(temp.path()).empty()) << "extraction folder left behind";
}

const EnvironmentCase ENVIRONMENT_CASES[] = {
    {"no_markers",
     L"",
     {{L"TOLBEK_ONEFILE_PARENT", std::nullopt},
      {L"TOLBEK_ONEFILE_TIME_US", std::nullopt},
      {L"TOLBEK_ONEFILE_START", std::nullopt},
      {L"TOLBEK_ONEFILE_RANDOM", std::nullopt},
      {L"TOLBEK_ONEFILE_DIRECTORY", std::nullopt},
      {L"TOLBEK_ORIGINAL_ARGV0", std::nullopt}}},
    // Markers of some earlier launch; the parent names a live process of
    // another executable (the test program), so this launch is a parent.
    // A fresh TIME_US has six digits, so a reused stale one would show.
    {"stale_markers",
     L"",
     {{L"TOLBEK_ONEFILE_PARENT", std::to_wstring(GetCurrentProcessId())},
      {L"TOLBEK_ONEFILE_TIME_US", L"12345678"},
      {L"TOLBEK_ONEFILE_START", L"133000000000000000"},
      {L"TOLBEK_ONEFILE_RANDOM", L"IQHFT9HQGrI"},
      {L"TOLBEK_ONEFILE_DIRECTORY", L"C:\\stale"},
      {L"TOLBEK_ORIGINAL_ARGV0", L"stale.exe"},
      {L"TOLBEK_ONEFILE_TARGET", L"C:\\stale"},
      {L"TOLBEK_ONEFILE_FOLDER_ID", L"stale"}}},
    {"argv0_a_bare_name", L"app", {}},
    {"argv0_a_path_with_blanks", L"C:\\Not There\\other name.exe", {}},
};

INSTANTIATE_TEST_SUITE_P(Launches, ApplicationEnvironment, testing::ValuesIn(ENVIRONMENT_CASES),
                         [](const testing::TestParamInfo<EnvironmentCase>& info) { return info.param.name; });

/*-*******************************************************
 *  Loading the application
 *********************************************************/

// Where the planted copy of dep_lib.dll (dep_planted.dll, which answers 66
// and prints where it was loaded) is put before the launch, as bits: each
// place is a folder of its own.
enum DependencyPlace : unsigned {
    NOWHERE = 0,
    CURRENT_DIRECTORY = 1,   // the launcher's current folder
    ON_PATH = 2,             // a folder put first on PATH
    NEXT_TO_EXECUTABLE = 4,  // beside a copy of the launcher, which runs
    // The launcher's own folder and the current one put first on PATH too
    // (with NEXT_TO_EXECUTABLE or CURRENT_DIRECTORY).
    LAUNCHER_FOLDER_ON_PATH = 8,
    CURRENT_FOLDER_ON_PATH = 16,
    // Beside the launcher copy under the name of a system DLL that the
    // parent's delay-loaded SHELL32 imports.
    SYSTEM_NAME_NEXT_TO_EXECUTABLE = 32,
    // In the folder "relative" below the current folder, and "relative"
    // put first on PATH as it is.
    RELATIVE_FOLDER_ON_PATH = 64,
};

struct LoadCase {
    const char* name;
    const wchar_t* launcher;
    unsigned dependency;  // DependencyPlace bits
    DWORD exit_code;
    const char* out;  // "%P" stands for the PATH folder, "%L" for the launcher
    const char* err;  // "%T" stands for system_text(code)
    DWORD code;
    const wchar_t* actions = nullptr;  // PROBE_APP_ACTIONS, for the probe application
};

void PrintTo(const LoadCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string expected_text(const char* pattern, DWORD code, const std::wstring& path_folder = L"",
                          const std::wstring& launcher = L"")
{
    std::string text = pattern;
    const std::pair<const char*, std::string> markers[] = {
        {"%T", system_text(code)}, {"%P", narrow(path_folder)}, {"%L", narrow(launcher)}};
    for (const auto& [marker, value] : markers) {
        size_t at = text.find(marker);
        if (at != std::string::npos) text.replace(at, 2, value);
    }
    return text;
}

class LoadingTheApplication : public testing::TestWithParam<LoadCase> {};

TEST_P(LoadingTheApplication, FindsDependenciesOnlyNextToTheDll)
{
    const LoadCase& c = GetParam();
    PrivateFolder temp(L"e2e_load");
    PrivateFolder current(L"e2e_load_current");
    PrivateFolder on_path(L"e2e_load_path");
    PrivateFolder beside(L"e2e_load_beside");
    std::wstring launcher = launcher_path(c.launcher);
    std::wstring planted = own_directory() + L"\\dep_planted.dll";
    auto plant = [&](const std::wstring& folder, const wchar_t* name) {
        return CopyFileW(planted.c_str(), (folder + L"\\" + name).c_str(), FALSE) != FALSE;
    };
    ProcessOptions options;
    if (c.actions != nullptr) options.env[L"PROBE_APP_ACTIONS"] = c.actions;
    if (c.dependency & CURRENT_DIRECTORY) {
        ASSERT_TRUE(plant(current.path(), L"dep_lib.dll")) << GetLastError();
        options.current_directory = current.path();
    }
    if (c.dependency & RELATIVE_FOLDER_ON_PATH) {
        std::wstring relative = current.path() + L"\\relative";
        ASSERT_TRUE(CreateDirectoryW(relative.c_str(), nullptr)) << GetLastError();
        ASSERT_TRUE(plant(relative, L"dep_lib.dll")) << GetLastError();
        options.current_directory = current.path();
    }
    if (c.dependency & (NEXT_TO_EXECUTABLE | SYSTEM_NAME_NEXT_TO_EXECUTABLE)) {
        if (c.dependency & NEXT_TO_EXECUTABLE) ASSERT_TRUE(plant(beside.path(), L"dep_lib.dll")) << GetLastError();
        if (c.dependency & SYSTEM_NAME_NEXT_TO_EXECUTABLE) {
            ASSERT_TRUE(plant(beside.path(), L"shcore.dll")) << GetLastError();
        }
        std::wstring copy = beside.path() + L"\\" + c.launcher + L".exe";
        ASSERT_TRUE(CopyFileW(launcher.c_str(), copy.c_str(), FALSE)) << GetLastError();
        launcher = copy;
    }
    std::wstring path_front;
    if (c.dependency & ON_PATH) {
        ASSERT_TRUE(plant(on_path.path(), L"dep_lib.dll")) << GetLastError();
        path_front += on_path.path() + L";";
    }
    if (c.dependency & LAUNCHER_FOLDER_ON_PATH) path_front += beside.path() + L";";
    if (c.dependency & CURRENT_FOLDER_ON_PATH) path_front += current.path() + L";";
    if (c.dependency & RELATIVE_FOLDER_ON_PATH) path_front += L"relative;";
    if (!path_front.empty()) {
        wchar_t path[32768];
        DWORD length = GetEnvironmentVariableW(L"PATH", path, 32768);
        options.env[L"PATH"] = path_front + std::wstring(path, length < 32768 ? length : 0);
    }

    LauncherRun run = run_launcher(launcher, {launcher}, temp.path(), options);
    EXPECT_EQ(run.result.exit_code, c.exit_code);
    EXPECT_EQ(run.result.out, expected_text(c.out, 0, on_path.path(), launcher));
    EXPECT_EQ(run.result.err, expected_text(c.err, c.code));
    // The child failed; the parent still cleaned up after it.
    EXPECT_TRUE(folder_entries(temp.path()).empty()) << "extraction folder left behind";
}

const LoadCase LOAD_CASES[] = {
    {"first_entry_not_a_dll", L"not_a_dll", NOWHERE, 2, "", "Error, load DLL. ([Error 193] %T)\n",
     ERROR_BAD_EXE_FORMAT},
    {"dll_without_run_code", L"no_entry", NOWHERE, 2, "Error, DLL entry point not found.\n", "", 0},
    {"dependency_missing", L"dep_user", NOWHERE, 2, "", "Error, load DLL. ([Error 126] %T)\n", ERROR_MOD_NOT_FOUND},
    {"dependency_in_current_directory_ignored", L"dep_user", CURRENT_DIRECTORY, 2, "",
     "Error, load DLL. ([Error 126] %T)\n", ERROR_MOD_NOT_FOUND},
    {"dependency_on_path_ignored", L"dep_user", ON_PATH, 2, "", "Error, load DLL. ([Error 126] %T)\n",
     ERROR_MOD_NOT_FOUND},
    {"dependency_next_to_executable_ignored", L"dep_user", NEXT_TO_EXECUTABLE, 2, "",
     "Error, load DLL. ([Error 126] %T)\n", ERROR_MOD_NOT_FOUND},
    {"dependency_packed_next_to_dll", L"dep_next", NOWHERE, 42, "dep_lib says 42\n", "", 0},
    {"runtime_collected_by_the_packer", L"cxx_collected", NOWHERE, 7, "cxx_app says +++ with 1 argument\n", "", 0},
    {"runtime_not_collected", L"cxx_uncollected", NOWHERE, 2, "", "Error, load DLL. ([Error 126] %T)\n",
     ERROR_MOD_NOT_FOUND},
    // The application's later loads by name search the extraction folder
    // and System32 only: a delay-loaded import and LoadLibraryW find the
    // packed DLL, never a copy beside the launcher, on PATH or in the
    // current folder.
    {"delay_loaded_packed_next_to_dll", L"delay_next", NOWHERE, 42, "dep_lib says 42\n", "", 0},
    {"delay_loaded_planted_copies_ignored", L"delay_next", CURRENT_DIRECTORY | ON_PATH | NEXT_TO_EXECUTABLE, 42,
     "dep_lib says 42\n", "", 0},
    {"loaded_by_name_packed", L"load_next", NOWHERE, 0, "load dep_lib.dll says 42\n", "", 0,
     L"load:dep_lib.dll"},
    {"loaded_by_name_planted_copies_ignored", L"load_next", CURRENT_DIRECTORY | ON_PATH | NEXT_TO_EXECUTABLE, 0,
     "load dep_lib.dll says 42\n", "", 0, L"load:dep_lib.dll"},
    {"loaded_by_name_not_packed_found_nowhere", L"app", CURRENT_DIRECTORY | ON_PATH | NEXT_TO_EXECUTABLE, 0,
     "load dep_lib.dll failed 126\n", "", 0, L"load:dep_lib.dll"},
    // Neither process takes a system DLL's dependency from beside the
    // launcher: the parent's SHELL32 (seeding its folder cache) imports
    // shcore.dll.
    {"system_dll_name_beside_launcher_ignored", L"app", SYSTEM_NAME_NEXT_TO_EXECUTABLE, 0, "", "", 0},
    // --search-path-dlls: a DLL found only on PATH is loaded; the launcher's
    // folder, the current one and a relative PATH entry count for nothing
    // even when PATH names them; a packed DLL still comes from the
    // extraction folder.
    {"path_option_finds_dll_on_path", L"path_dlls", ON_PATH, 0,
     "planted %P\\dep_lib.dll loaded into %L\nload dep_lib.dll says 66\n", "", 0, L"load:dep_lib.dll"},
    {"path_option_skips_launcher_folder_on_path", L"path_dlls", NEXT_TO_EXECUTABLE | LAUNCHER_FOLDER_ON_PATH, 0,
     "load dep_lib.dll failed 126\n", "", 0, L"load:dep_lib.dll"},
    {"path_option_skips_current_folder_on_path", L"path_dlls", CURRENT_DIRECTORY | CURRENT_FOLDER_ON_PATH, 0,
     "load dep_lib.dll failed 126\n", "", 0, L"load:dep_lib.dll"},
    {"path_option_skips_relative_folder_on_path", L"path_dlls", RELATIVE_FOLDER_ON_PATH, 0,
     "load dep_lib.dll failed 126\n", "", 0, L"load:dep_lib.dll"},
    {"path_option_packed_dll_wins", L"path_dlls_next", CURRENT_DIRECTORY | ON_PATH | NEXT_TO_EXECUTABLE, 0,
     "load dep_lib.dll says 42\n", "", 0, L"load:dep_lib.dll"},
};

INSTANTIATE_TEST_SUITE_P(Dependencies, LoadingTheApplication, testing::ValuesIn(LOAD_CASES),
                         [](const testing::TestParamInfo<LoadCase>& info) { return info.param.name; });

/*-*******************************************************
 *  A launcher started by the running application
 *********************************************************/

// With the inherited markers, the second process is a child of the running
// parent: it loads the application from the same folder and extracts
// nothing; the folder stays until the first launch ends.
TEST(NestedLaunch, LoadsFromTheRunningParentsFolder)
{
    PrivateFolder temp(L"e2e_nested");
    ProcessOptions options = with_actions(L"dll,nested,temp");
    options.env[L"PROBE_APP_NESTED_ACTIONS"] = L"dll,env,temp";
    std::wstring launcher = launcher_path(L"app");
    LauncherRun run = run_launcher(launcher, {launcher}, temp.path(), options);
    ASSERT_EQ(run.result.exit_code, 0u) << run.result.out << run.result.err;
    const std::string& out = run.result.out;

    std::vector<std::string> dlls = values_after(out, "dll=");
    ASSERT_EQ(dlls.size(), 2u) << out;
    EXPECT_EQ(dlls[0], dlls[1]);
    EXPECT_EQ(value_after(out, "TOLBEK_ONEFILE_PARENT="), std::to_string(run.pid));
    EXPECT_EQ(value_after(out, "nested-exit="), "0");

    // Listed by the nested process while it ran, then by the first one.
    std::string folder = "Morvane9K_" + std::to_string(run.pid) + "_" + value_after(out, "TOLBEK_ONEFILE_TIME_US=");
    EXPECT_EQ(values_after(out, "temp="), (std::vector<std::string>{folder, folder}));
    EXPECT_TRUE(folder_entries(temp.path()).empty()) << "extraction folder left behind";
}

// The same nested start with a forged TOLBEK_ONEFILE_TIME_US: it is still
// the running parent's child, but a marker of a form the launcher does not
// make counts as absent. The child then expands a folder no parent made,
// finds no application there and stops with the load failure; the copy of
// the application planted where "x\..\evil" leads is never loaded.
struct ForgedMarkerCase {
    const char* name;
    std::wstring value;
};

void PrintTo(const ForgedMarkerCase& c, std::ostream* os)
{
    *os << c.name;
}

class ForgedMarker : public testing::TestWithParam<ForgedMarkerCase> {};

TEST_P(ForgedMarker, StopsTheChildWithTheLoadFailure)
{
    const ForgedMarkerCase& c = GetParam();
    PrivateFolder temp(L"e2e_forged");
    std::wstring evil = temp.path() + L"\\evil";
    ASSERT_TRUE(CreateDirectoryW(evil.c_str(), nullptr)) << GetLastError();
    ASSERT_TRUE(CopyFileW((own_directory() + L"\\probe_app.dll").c_str(), (evil + L"\\probe_app.dll").c_str(), FALSE))
        << GetLastError();
    ProcessOptions options = with_actions(L"dll,nested");
    options.env[L"PROBE_APP_NESTED_ACTIONS"] = L"dll";
    options.env[L"PROBE_APP_NESTED_SET"] = L"TOLBEK_ONEFILE_TIME_US=" + c.value;
    std::wstring launcher = launcher_path(L"app");
    LauncherRun run = run_launcher(launcher, {launcher}, temp.path(), options);
    ASSERT_EQ(run.result.exit_code, 0u) << run.result.out << run.result.err;

    std::vector<std::string> dlls = values_after(run.result.out, "dll=");
    ASSERT_EQ(dlls.size(), 1u) << run.result.out;
    EXPECT_EQ(dlls[0].find("evil"), std::string::npos) << dlls[0];
    EXPECT_EQ(value_after(run.result.out, "nested-exit="), "2") << run.result.out;
    EXPECT_EQ(run.result.err.rfind("Error, load DLL. ([Error ", 0), 0u) << run.result.err;
}

const ForgedMarkerCase FORGED_MARKER_CASES[] = {
    {"climbing_out_of_temp", L"x\\..\\evil"},
    {"five_digits", L"12345"},
    {"seven_digits", L"1234567"},
    {"five_thousand_units", std::wstring(5000, L'7')},
};

INSTANTIATE_TEST_SUITE_P(Launches, ForgedMarker, testing::ValuesIn(FORGED_MARKER_CASES),
                         [](const testing::TestParamInfo<ForgedMarkerCase>& info) { return info.param.name; });

}  // namespace
