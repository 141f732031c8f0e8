// Programs nobody here wrote, packed with `tolbek-pack build --exe` into
// console launchers and used as a user uses them: the zstd command-line
// program (static) and Lua 5.4's lua.exe with its lua54.dll, which the
// packer collects through --dll-path (both built for Windows from Debian's
// source packages by scripts/setup.sh), and FFmpeg's ffprobe.exe and
// 7-Zip's 7za.exe as npm delivers them, packed with nothing but --exe (all
// next to the test program in real_programs/). Where the program's own words are expected (its
// version, help and messages), the launcher's run is compared with a
// direct run of the same program in a folder prepared alike: the same
// exit code, the same bytes on both streams, the same files left. Every
// launcher run has a private TEMP, which must be empty afterwards: the
// extraction folder is gone.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/launcher_run.h"
#include "tests/e2e/links.h"
#include "tests/support/process.h"

using namespace tolbek_test;

namespace {

std::wstring real_program(const std::wstring& name)
{
    return own_directory() + L"\\real_programs\\" + name;
}

// The Windows packer of this build (it finds the kit beside its own
// folder); the path relative to the test program comes from CMake.
std::wstring windows_packer()
{
    std::wstring relative = widen(TOLBEK_TEST_PACKER_RELATIVE);
    std::replace(relative.begin(), relative.end(), L'/', L'\\');
    return own_directory() + L"\\" + relative;
}

// Files the test writes into a working folder before a run.
struct SeedFile {
    std::wstring name;
    std::string bytes;
};

void seed(const std::wstring& folder, const std::vector<SeedFile>& files)
{
    for (const SeedFile& file : files) write_file(folder + L"\\" + file.name, file.bytes);
}

// A launcher run with a private TEMP in `folder` as its current directory;
// fails the test when the run leaves anything in TEMP.
ProcessResult run_packed(const std::wstring& launcher, const std::vector<std::wstring>& arguments,
                         const std::wstring& folder)
{
    PrivateFolder temp(L"e2e_real_temp");
    std::vector<std::wstring> argv = {launcher};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ProcessOptions options;
    options.current_directory = folder;
    LauncherRun run = run_launcher(launcher, argv, temp.path(), options);
    EXPECT_FALSE(run.result.timed_out);
    EXPECT_TRUE(folder_entries(temp.path()).empty()) << "left in TEMP: " << narrow(folder_entries(temp.path())[0]);
    return run.result;
}

// The program itself, started directly with the same arguments.
ProcessResult run_direct(const std::wstring& program, const std::vector<std::wstring>& arguments,
                         const std::wstring& folder)
{
    std::vector<std::wstring> argv = {program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ProcessOptions options;
    options.current_directory = folder;
    ProcessResult result = run_process(program, command_line(argv), options);
    EXPECT_FALSE(result.timed_out);
    return result;
}

// Bytes that compress somewhat, like a user's file: text with numbers and
// a pseudo-random quarter.
std::string sample_bytes(size_t size)
{
    std::string bytes;
    bytes.reserve(size);
    uint32_t state = 2463534242u;
    for (size_t line = 0; bytes.size() < size; line++) {
        bytes += "line " + std::to_string(line) + " of a file that a user compresses; ";
        for (int i = 0; i < 16; i++) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            bytes += (char)(state & 0xFF);
        }
        bytes += "\n";
    }
    bytes.resize(size);
    return bytes;
}

/*-*******************************************************
 *  The packed program says what the program says
 *********************************************************/

struct SameAsDirectCase {
    const char* name;
    const wchar_t* program;            // launcher and program: <program>.exe
    std::vector<SeedFile> files;       // in the working folder first
    std::vector<std::wstring> arguments;
    DWORD exit_code;                   // the program's own, run directly
    const char* stream_text;           // expected on out (exit 0) or err
};

void PrintTo(const SameAsDirectCase& c, std::ostream* os)
{
    *os << c.name;
}

class RealProgramSameAsDirect : public testing::TestWithParam<SameAsDirectCase> {};

TEST_P(RealProgramSameAsDirect, StreamsExitCodeAndFilesMatchADirectRun)
{
    const SameAsDirectCase& c = GetParam();
    PrivateFolder packed_folder(L"e2e_real_packed");
    PrivateFolder direct_folder(L"e2e_real_direct");
    seed(packed_folder.path(), c.files);
    seed(direct_folder.path(), c.files);

    ProcessResult direct = run_direct(real_program(std::wstring(c.program) + L".exe"), c.arguments,
                                      direct_folder.path());
    ProcessResult packed = run_packed(launcher_path(std::wstring(L"real_") + c.program), c.arguments,
                                      packed_folder.path());

    // The direct run is the reference; it must be the one this case means.
    ASSERT_EQ(direct.exit_code, c.exit_code) << direct.raw_err;
    const std::string& text_stream = c.exit_code == 0 ? direct.out : direct.err;
    ASSERT_NE(text_stream.find(c.stream_text), std::string::npos) << text_stream;

    EXPECT_EQ(packed.exit_code, direct.exit_code);
    EXPECT_EQ(packed.raw_out, direct.raw_out);
    EXPECT_EQ(packed.raw_err, direct.raw_err);
    EXPECT_EQ(folder_entries(packed_folder.path()), folder_entries(direct_folder.path()));
}

std::string damaged_frame()
{
    // A frame header (magic, descriptor, window) and then garbage blocks.
    std::string bytes("\x28\xB5\x2F\xFD\x04\x58", 6);
    bytes += std::string(64, '\xEE');
    return bytes;
}

// A second of 16-bit mono PCM at 8 kHz in a RIFF WAVE file: a rising
// tone, which ffprobe describes.
std::string tone_wav()
{
    const uint32_t rate = 8000, samples = 8000, data_size = samples * 2;
    auto u32 = [](uint32_t v) { return std::string{(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)}; };
    auto u16 = [](uint16_t v) { return std::string{(char)v, (char)(v >> 8)}; };
    std::string wav = "RIFF" + u32(36 + data_size) + "WAVE";
    wav += "fmt " + u32(16) + u16(1) + u16(1) + u32(rate) + u32(rate * 2) + u16(2) + u16(16);
    wav += "data" + u32(data_size);
    for (uint32_t i = 0; i < samples; i++) wav += u16((uint16_t)((i * i / 64) & 0x3FFF));
    return wav;
}

const SameAsDirectCase SAME_AS_DIRECT_CASES[] = {
    {"zstd_version", L"zstd", {}, {L"-V"}, 0, "Zstandard CLI"},
    {"zstd_help", L"zstd", {}, {L"-h"}, 0, "Usage"},
    {"zstd_missing_input", L"zstd", {}, {L"-d", L"no such file.zst", L"-o", L"out.bin"}, 1,
     "no such file.zst"},
    {"zstd_not_a_frame", L"zstd", {{L"plain.txt", "not compressed at all\n"}},
     {L"-d", L"plain.txt", L"-o", L"out.bin"}, 1, "plain.txt"},
    {"zstd_damaged_frame", L"zstd", {{L"damaged.zst", damaged_frame()}}, {L"-d", L"damaged.zst", L"-o", L"out.bin"},
     1, "damaged.zst"},
    {"zstd_unknown_option", L"zstd", {}, {L"--no-such-option"}, 1, "Incorrect parameter"},
    {"lua_version", L"lua", {}, {L"-v"}, 0, "Lua 5.4"},
    {"lua_script_reads_a_file", L"lua",
     {{L"read.lua", "local f = assert(io.open('data.txt', 'rb'))\nio.write(f:read('a'):upper())\nf:close()\n"},
      {L"data.txt", "found beside the script\n"}},
     {L"read.lua"}, 0, "FOUND BESIDE THE SCRIPT"},
    {"7za_adds_a_file", L"7za", {{L"data.txt", "a file for the archive\n"}}, {L"a", L"out.7z", L"data.txt"}, 0,
     "Everything is Ok"},
    {"7za_missing_archive", L"7za", {}, {L"x", L"none.7z"}, 2, "none.7z"},
    {"ffprobe_version", L"ffprobe", {}, {L"-version"}, 0, "ffprobe version"},
    {"ffprobe_missing_input", L"ffprobe", {}, {L"no such file.mp4"}, 1, "no such file.mp4"},
    {"ffprobe_describes_a_wav", L"ffprobe", {{L"tone.wav", tone_wav()}},
     {L"-v", L"error", L"-show_entries", L"stream=codec_name,sample_rate,channels", L"-of",
      L"default=noprint_wrappers=1", L"tone.wav"},
     0, "codec_name=pcm_s16le"},
};

INSTANTIATE_TEST_SUITE_P(Cases, RealProgramSameAsDirect, testing::ValuesIn(SAME_AS_DIRECT_CASES),
                         [](const testing::TestParamInfo<SameAsDirectCase>& info) { return info.param.name; });

/*-*******************************************************
 *  zstd: a file compressed and decompressed through the launcher
 *********************************************************/

TEST(RealZstd, CompressesAndDecompressesInOtherWorkingFolders)
{
    PrivateFolder root(L"e2e_real_zstd");
    std::wstring first = root.path() + L"\\first";
    std::wstring second = root.path() + L"\\second";
    ASSERT_TRUE(CreateDirectoryW(first.c_str(), NULL));
    ASSERT_TRUE(CreateDirectoryW(second.c_str(), NULL));
    std::string original = sample_bytes(3 * 1024 * 1024 + 17);
    write_file(first + L"\\input data.bin", original);
    std::wstring launcher = launcher_path(L"real_zstd");

    // Relative names: they resolve against the launcher's working folder,
    // which the program must have as its own. Two worker threads.
    ProcessResult packed = run_packed(launcher, {L"-q", L"-T2", L"input data.bin", L"-o", L"input data.bin.zst"},
                                      first);
    EXPECT_EQ(packed.exit_code, 0u) << packed.err;
    EXPECT_EQ(packed.raw_out, "");
    EXPECT_EQ(packed.raw_err, "");
    std::string frame = read_file(first + L"\\input data.bin.zst");
    ASSERT_GE(frame.size(), 4u);
    EXPECT_EQ(frame.substr(0, 4), std::string("\x28\xB5\x2F\xFD", 4));
    EXPECT_LT(frame.size(), original.size());

    ProcessResult unpacked =
        run_packed(launcher, {L"-q", L"-d", L"..\\first\\input data.bin.zst", L"-o", L"copy.bin"}, second);
    EXPECT_EQ(unpacked.exit_code, 0u) << unpacked.err;
    EXPECT_EQ(unpacked.raw_out, "");
    EXPECT_EQ(unpacked.raw_err, "");
    std::string copy = read_file(second + L"\\copy.bin");
    EXPECT_EQ(copy.size(), original.size());
    EXPECT_TRUE(copy == original) << "the decompressed bytes differ from the original";

    // The same frame through standard output: every byte as zstd wrote it.
    ProcessResult piped = run_packed(launcher, {L"-q", L"-d", L"-c", L"..\\first\\input data.bin.zst"}, second);
    EXPECT_EQ(piped.exit_code, 0u) << piped.err;
    EXPECT_TRUE(piped.raw_out == original) << "standard output differs from the original (" << piped.raw_out.size()
                                           << " bytes)";
    EXPECT_EQ(piped.raw_err, "");
}

/*-*******************************************************
 *  Lua: arguments, exit statuses, errors
 *********************************************************/

struct LuaCase {
    const char* name;
    std::vector<std::wstring> arguments;
    DWORD exit_code;
    std::string out;                    // standard output, lines
    std::vector<std::string> err_lines; // each a whole line of standard error, after "<program>: " on the first
};

void PrintTo(const LuaCase& c, std::ostream* os)
{
    *os << c.name;
}

class RealLua : public testing::TestWithParam<LuaCase> {};

// Lua's script used by the cases: prints its argument table.
const char ARGS_SCRIPT[] =
    "print('count', #arg)\n"
    "for i = 0, #arg do print(i, '[' .. arg[i] .. ']') end\n";

const char FAILING_SCRIPT[] =
    "local settings = nil\n"
    "print('before')\n"
    "return settings.name\n";

TEST_P(RealLua, ExitCodeAndStreams)
{
    const LuaCase& c = GetParam();
    PrivateFolder folder(L"e2e_real_lua");
    seed(folder.path(), {{L"args.lua", ARGS_SCRIPT}, {L"failing.lua", FAILING_SCRIPT}});
    ProcessResult packed = run_packed(launcher_path(L"real_lua"), c.arguments, folder.path());

    EXPECT_EQ(packed.exit_code, c.exit_code) << packed.err;
    EXPECT_EQ(packed.out, c.out);
    if (c.err_lines.empty()) {
        EXPECT_EQ(packed.err, "");
        return;
    }
    // lua.exe names itself by its argument 0: the extracted program's full
    // path, which ends in its file name.
    size_t name_end = packed.err.find("lua.exe: ");
    ASSERT_NE(name_end, std::string::npos) << packed.err;
    std::string first_line = packed.err.substr(0, packed.err.find('\n'));
    EXPECT_EQ(first_line, packed.err.substr(0, name_end) + "lua.exe: " + c.err_lines[0]);
    for (size_t i = 1; i < c.err_lines.size(); i++) {
        EXPECT_NE(packed.err.find("\n" + c.err_lines[i] + "\n"), std::string::npos)
            << "no line '" << c.err_lines[i] << "' in:\n" << packed.err;
    }
}

const LuaCase LUA_CASES[] = {
    {"expression", {L"-e", L"print(1 + 2, 'two words')"}, 0, "3\ttwo words\n", {}},
    {"several_expressions_in_order", {L"-e", L"io.write('a')", L"-e", L"io.write('b\\n')"}, 0, "ab\n", {}},
    {"exit_7", {L"-e", L"os.exit(7)"}, 7, "", {}},
    {"exit_false", {L"-e", L"os.exit(false)"}, 1, "", {}},
    {"exit_code_of_32_bits", {L"-e", L"os.exit(-2)"}, 0xFFFFFFFEu, "", {}},
    {"error_in_an_expression", {L"-e", L"error('boom')"}, 1, "",
     {"(command line):1: boom", "stack traceback:"}},
    {"error_in_a_script", {L"failing.lua"}, 1, "before\n",
     {"failing.lua:3: attempt to index a nil value (local 'settings')", "stack traceback:"}},
    {"syntax_error", {L"-e", L"x = = 1"}, 1, "", {"(command line):1: unexpected symbol near '='"}},
    {"missing_script", {L"no such script.lua"}, 1, "", {"cannot open no such script.lua: No such file or directory"}},
    {"script_arguments",
     {L"args.lua", L"a b", L"say \"hi\"", L"", L"C:\\dir\\", L"with blank\\", L"-e", L"\"", L"  "}, 0,
     "count\t8\n"
     "0\t[args.lua]\n"
     "1\t[a b]\n"
     "2\t[say \"hi\"]\n"
     "3\t[]\n"
     "4\t[C:\\dir\\]\n"
     "5\t[with blank\\]\n"
     "6\t[-e]\n"
     "7\t[\"]\n"
     "8\t[  ]\n",
     {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, RealLua, testing::ValuesIn(LUA_CASES),
                         [](const testing::TestParamInfo<LuaCase>& info) { return info.param.name; });

// Argument 0 of the packed lua.exe is the extracted program's full path:
// with no script, Lua puts it at arg[0].
TEST(RealLuaProgram, ArgumentZeroIsTheExtractedProgram)
{
    PrivateFolder folder(L"e2e_real_lua_argv0");
    PrivateFolder temp(L"e2e_real_lua_temp");
    std::wstring launcher = launcher_path(L"real_lua");
    ProcessOptions options;
    options.current_directory = folder.path();
    LauncherRun run = run_launcher(launcher, {launcher, L"-e", L"io.write(arg[0])"}, temp.path(), options);
    EXPECT_EQ(run.result.exit_code, 0u) << run.result.err;
    std::string path = run.result.out;
    std::string folder_part = path.substr(0, path.rfind('\\'));
    EXPECT_EQ(path.substr(path.rfind('\\') + 1), "lua.exe") << path;
    EXPECT_EQ(CompareStringOrdinal(widen(folder_part.substr(0, folder_part.rfind('\\'))).c_str(), -1,
                                   temp.path().c_str(), -1, TRUE),
              CSTR_EQUAL)
        << path;
    EXPECT_EQ(folder_part.substr(folder_part.rfind('\\') + 1).rfind("Morvane9K_", 0), 0u) << path;
    EXPECT_TRUE(folder_entries(temp.path()).empty());
}

/*-*******************************************************
 *  Packing lua.exe without its DLL
 *********************************************************/

struct RefusalCase {
    const char* name;
    std::vector<std::wstring> command;  // before the input and output options
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class LuaWithoutItsDll : public testing::TestWithParam<RefusalCase> {};

// lua.exe imports lua54.dll, which is no system DLL: without --dll-path
// (or --allow-missing) the packer refuses it, naming the DLL and the
// program that needs it, and writes nothing.
TEST_P(LuaWithoutItsDll, IsRefusedNamingTheDll)
{
    const RefusalCase& c = GetParam();
    PrivateFolder folder(L"e2e_real_refusal");
    std::wstring input = folder.path() + L"\\input";
    std::wstring output = folder.path() + L"\\output";
    ASSERT_TRUE(CreateDirectoryW(input.c_str(), NULL));
    ASSERT_TRUE(CreateDirectoryW(output.c_str(), NULL));
    ASSERT_TRUE(CopyFileW(real_program(L"lua.exe").c_str(), (input + L"\\lua.exe").c_str(), TRUE));

    std::vector<std::wstring> argv = {windows_packer()};
    argv.insert(argv.end(), c.command.begin(), c.command.end());
    argv.insert(argv.end(), {L"--exe", input + L"\\lua.exe", L"-o", output + L"\\packed.exe"});
    ProcessResult result = run_process(argv[0], command_line(argv));

    EXPECT_EQ(result.exit_code, 1u) << result.err;
    EXPECT_EQ(result.out, "");
    ASSERT_FALSE(result.err.empty());
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "not one line: " << result.err;
    EXPECT_NE(result.err.find("lua54.dll"), std::string::npos) << result.err;
    EXPECT_TRUE(folder_entries(output).empty()) << "written: " << narrow(folder_entries(output)[0]);
}

const RefusalCase REFUSAL_CASES[] = {
    {"build", {L"build", L"--quiet"}},
    {"build_console", {L"build", L"--quiet", L"--console"}},
    {"blob", {L"blob", L"--quiet"}},
};

INSTANTIATE_TEST_SUITE_P(Commands, LuaWithoutItsDll, testing::ValuesIn(REFUSAL_CASES),
                         [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

}  // namespace

/*-*******************************************************
 *  Programs that import only Windows system DLLs pack as they are
 *********************************************************/

namespace {

struct OnlyExeCase {
    const char* name;
    const wchar_t* program;  // in real_programs/
};

void PrintTo(const OnlyExeCase& c, std::ostream* os)
{
    *os << c.name;
}

class PacksWithOnlyExe : public testing::TestWithParam<OnlyExeCase> {};

// The Windows packer given nothing but --exe and -o writes a console
// launcher: every DLL these programs import is a Windows system DLL
// (system_imports.exe imports one function from each of AVICAP32,
// MSVFW32, d3d12, xinput1_4, wevtapi, wlanapi, d3dcompiler_47, combase
// and bcryptprimitives).
TEST_P(PacksWithOnlyExe, WritesAConsoleLauncher)
{
    const OnlyExeCase& c = GetParam();
    PrivateFolder folder(L"e2e_real_only_exe");
    std::wstring program = folder.path() + L"\\" + c.program;
    std::wstring output = folder.path() + L"\\packed.exe";
    ASSERT_TRUE(CopyFileW(real_program(c.program).c_str(), program.c_str(), TRUE));

    std::vector<std::wstring> argv = {windows_packer(), L"build", L"--exe", program, L"-o", output};
    ProcessResult result = run_process(argv[0], command_line(argv));

    EXPECT_EQ(result.exit_code, 0u) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out.rfind("tolbek-pack: wrote ", 0), 0u) << result.out;
    EXPECT_NE(result.out.find("(console launcher;"), std::string::npos) << result.out;
    EXPECT_NE(GetFileAttributesW(output.c_str()), INVALID_FILE_ATTRIBUTES);
}

const OnlyExeCase ONLY_EXE_CASES[] = {
    {"system_imports", L"system_imports.exe"},
    {"7za", L"7za.exe"},
};

INSTANTIATE_TEST_SUITE_P(Programs, PacksWithOnlyExe, testing::ValuesIn(ONLY_EXE_CASES),
                         [](const testing::TestParamInfo<OnlyExeCase>& info) { return info.param.name; });

}  // namespace

/*-*******************************************************
 *  What info says of a kept folder, on Windows
 *********************************************************/

namespace {

// The value of the field `name` in info's output, or nothing.
std::optional<std::string> info_field(const std::string& out, const std::string& name)
{
    std::string prefix = name + ": ";
    size_t at = out.rfind("\n" + prefix);
    size_t start = out.rfind(prefix, 0) == 0 ? 0 : at == std::string::npos ? std::string::npos : at + 1;
    if (start == std::string::npos) return std::nullopt;
    size_t end = out.find('\n', start);
    return out.substr(start + prefix.size(), end - start - prefix.size());
}

// Two programs without version resources, packed with the README's kept
// template: each launcher's texts are its program's file name, so each
// keeps its files in a folder of its own, and neither takes the other's.
TEST(WindowsPackerTexts, TwoProgramsWithoutTextsKeepTwoFolders)
{
    PrivateFolder folder(L"e2e_real_two_kept");
    PrivateFolder temp(L"e2e_real_two_kept_temp");
    ProcessOptions options;
    options.env = {{L"TEMP", temp.path()}, {L"TMP", temp.path()}};
    struct {
        const wchar_t* program;
        const wchar_t* argument;
        std::vector<std::wstring> extra;
    } programs[] = {{L"zstd", L"-V", {}}, {L"lua", L"-v", {L"--dll-path", own_directory() + L"\\real_programs"}}};
    for (const auto& p : programs) {
        std::wstring output = folder.path() + L"\\" + p.program + L".exe";
        std::vector<std::wstring> argv = {windows_packer(), L"build", L"--quiet", L"--exe",
                                          real_program(std::wstring(p.program) + L".exe"), L"--target-dir",
                                          L"{TEMP}\\{COMPANY}\\{PRODUCT}-{VERSION}", L"-o", output};
        argv.insert(argv.end(), p.extra.begin(), p.extra.end());
        ProcessResult packed = run_process(argv[0], command_line(argv), options);
        ASSERT_EQ(packed.exit_code, 0u) << packed.err;
        LauncherRun run = run_launcher(output, {output, p.argument}, temp.path());
        EXPECT_EQ(run.result.exit_code, 0u) << run.result.err;
    }
    for (const auto& p : programs) {
        std::wstring kept = temp.path() + L"\\" + p.program + L"\\" + p.program + L"-0.0.0.0\\" + p.program + L".exe";
        EXPECT_NE(GetFileAttributesW(kept.c_str()), INVALID_FILE_ATTRIBUTES) << narrow(kept);
    }
}

// The Windows packer's info names the very folder a kept launcher uses
// for this user: the template expanded with this machine's TEMP, the
// launcher's own folder and its texts. A per-run folder has no such path.
TEST(WindowsPackerInfo, NamesTheKeptFolderTheLauncherUses)
{
    PrivateFolder folder(L"e2e_real_info");
    PrivateFolder temp(L"e2e_real_info_temp");
    std::wstring kept = folder.path() + L"\\kept.exe";
    std::wstring per_run = folder.path() + L"\\per_run.exe";
    EnvChanges env = {{L"TEMP", temp.path()}, {L"TMP", temp.path()}};
    ProcessOptions options;
    options.env = env;
    struct {
        std::wstring output;
        std::wstring target_dir;
    } packs[] = {{kept, L"{TEMP}\\InfoApp\\{PRODUCT}-{VERSION}\\{PROGRAM_BASE}"}, {per_run, L"{TEMP}\\app_{PID}"}};
    for (const auto& pack : packs) {
        std::vector<std::wstring> argv = {windows_packer(), L"build",       L"--quiet", L"--exe",
                                          real_program(L"zstd.exe"), L"--target-dir", pack.target_dir,
                                          L"-o",          pack.output};
        ProcessResult packed = run_process(argv[0], command_line(argv), options);
        ASSERT_EQ(packed.exit_code, 0u) << packed.err;
    }

    ProcessResult per_run_info = run_process(windows_packer(), command_line({windows_packer(), L"info", per_run}), options);
    ASSERT_EQ(per_run_info.exit_code, 0u) << per_run_info.err;
    EXPECT_EQ(info_field(per_run_info.out, "folder"), "per-run");
    EXPECT_EQ(info_field(per_run_info.out, "folder-path"), std::nullopt) << per_run_info.out;

    ProcessResult info = run_process(windows_packer(), command_line({windows_packer(), L"info", kept}), options);
    ASSERT_EQ(info.exit_code, 0u) << info.err;
    EXPECT_EQ(info_field(info.out, "folder"), "kept");
    EXPECT_EQ(info_field(info.out, "keep-versions"), "all");
    std::optional<std::string> path = info_field(info.out, "folder-path");
    ASSERT_TRUE(path.has_value()) << info.out;
    std::wstring expected_start = temp.path() + L"\\InfoApp\\";
    std::wstring named = widen(*path);
    EXPECT_EQ(CompareStringOrdinal(named.substr(0, expected_start.size()).c_str(), -1, expected_start.c_str(), -1,
                                   TRUE),
              CSTR_EQUAL)
        << *path;
    EXPECT_EQ(named.substr(named.rfind(L'\\') + 1), L"kept") << *path;

    LauncherRun run = run_launcher(kept, {kept, L"-V"}, temp.path());
    EXPECT_EQ(run.result.exit_code, 0u) << run.result.err;
    DWORD attributes = GetFileAttributesW((named + L"\\zstd.exe").c_str());
    EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES) << "no program in " << *path;
}

// A kept template below an ancestor that the launcher does not trust (a
// link, which another user may point elsewhere) never serves: every start
// runs from a per-run folder in TEMP. The Windows packer's info says so and
// names the ancestor; below a plain folder of the user's it says nothing.
struct UntrustedCase {
    const char* name;
    bool linked;
};

void PrintTo(const UntrustedCase& c, std::ostream* os)
{
    *os << c.name;
}

class WindowsPackerInfoAncestor : public testing::TestWithParam<UntrustedCase> {};

TEST_P(WindowsPackerInfoAncestor, NamesAnUntrustedAncestorAndTheFallback)
{
    const UntrustedCase& c = GetParam();
    PrivateFolder folder(L"e2e_real_info_anc");
    PrivateFolder temp(L"e2e_real_info_anc_temp");
    std::wstring above = temp.path() + L"\\InfoAbove";
    std::wstring real = temp.path() + L"\\InfoReal";
    ASSERT_TRUE(CreateDirectoryW((c.linked ? real : above).c_str(), NULL)) << GetLastError();
    LinkKind link;
    if (c.linked) {
        link = make_link(above, real, true);
        if (!link.made) GTEST_SKIP() << "no link to a folder can be made here";
    }
    std::wstring kept = folder.path() + L"\\kept.exe";
    ProcessOptions options;
    options.env = {{L"TEMP", temp.path()}, {L"TMP", temp.path()}};
    std::vector<std::wstring> argv = {windows_packer(), L"build",  L"--quiet", L"--exe", real_program(L"zstd.exe"),
                                      L"--target-dir",  L"{TEMP}\\InfoAbove\\app", L"-o", kept};
    ProcessResult packed = run_process(argv[0], command_line(argv), options);
    ASSERT_EQ(packed.exit_code, 0u) << packed.err;

    ProcessResult info = run_process(windows_packer(), command_line({windows_packer(), L"info", kept}), options);
    ASSERT_EQ(info.exit_code, 0u) << info.err;
    std::optional<std::string> ancestor = info_field(info.out, "untrusted-ancestor");
    if (c.linked) {
        EXPECT_EQ(info_field(info.out, "folder-fallback"), "a per-run folder in {TEMP} at every start") << info.out;
        ASSERT_TRUE(ancestor.has_value()) << info.out;
        EXPECT_EQ(CompareStringOrdinal(widen(*ancestor).c_str(), -1, above.c_str(), -1, TRUE), CSTR_EQUAL)
            << *ancestor;
    } else {
        EXPECT_EQ(info_field(info.out, "folder-fallback"), std::nullopt) << info.out;
        EXPECT_EQ(ancestor, std::nullopt) << info.out;
    }

    LauncherRun run = run_launcher(kept, {kept, L"-V"}, temp.path(), options);
    EXPECT_EQ(run.result.exit_code, 0u) << run.result.err;
    bool served = GetFileAttributesW((above + L"\\app\\zstd.exe").c_str()) != INVALID_FILE_ATTRIBUTES;
    EXPECT_EQ(served, !c.linked);
    if (c.linked) remove_link(above, link);
}

INSTANTIATE_TEST_SUITE_P(Ancestors, WindowsPackerInfoAncestor,
                         testing::Values(UntrustedCase{"plain_folder", false}, UntrustedCase{"link", true}),
                         [](const testing::TestParamInfo<UntrustedCase>& info) { return info.param.name; });

}  // namespace
