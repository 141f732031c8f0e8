/* ******************************************************************
 * program_check_test.cpp — what the packer accepts as a program to start
 * (build and blob --exe), and link's check of a payload's first entry
 * against its --exe: crafted PE headers, and the built tolbek-pack.
 ****************************************************************** */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <tuple>

#include "packer/check/program_check.h"
#include "pe_image.h"
#include "support.h"

static Bytes program_image(void (*change)(PeImageShape&))
{
    PeImageShape shape;
    shape.characteristics = 0x0022; /* executable, large address aware: no DLL bit */
    shape.exports.clear();
    change(shape);
    return make_pe_image(shape);
}

static Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

static std::string as_file(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

/*-*******************************************************
 *  The program's headers
 *********************************************************/

struct ProgramCase {
    const char* what;
    Bytes content;
    const char* problem; /* the whole phrase; "" when usable */
};

static void PrintTo(const ProgramCase& c, std::ostream* os)
{
    *os << c.what;
}

static const ProgramCase PROGRAM_CASES[] = {
    {"gui", program_image([](PeImageShape&) {}), ""},
    {"console", program_image([](PeImageShape& s) { s.subsystem = 3; }), ""},
    {"dll", program_image([](PeImageShape& s) { s.characteristics = 0x2022; }),
     "is a DLL, not a program; pack a DLL with --dll"},
    {"i386", program_image([](PeImageShape& s) { s.machine = 0x14C; s.magic = 0x10B; }),
     "is a 32-bit x86 program; only x86-64 programs can be packed"},
    {"i386_dll", program_image([](PeImageShape& s) { s.machine = 0x14C; s.characteristics = 0x2102; }),
     "is a DLL, not a program; pack a DLL with --dll"},
    {"arm64", program_image([](PeImageShape& s) { s.machine = 0xAA64; }), "is built for ARM64, not x86-64"},
    {"other_machine", program_image([](PeImageShape& s) { s.machine = 0x1C4; }),
     "is built for machine 0x1C4, not x86-64"},
    {"pe32_magic", program_image([](PeImageShape& s) { s.magic = 0x10B; }), "is not a PE32+ (64-bit) image"},
    {"native", program_image([](PeImageShape& s) { s.subsystem = 1; }),
     "is made for the native (a driver or a system process) subsystem, not a Windows GUI or console program"},
    {"efi_application", program_image([](PeImageShape& s) { s.subsystem = 10; }),
     "is made for the EFI application subsystem, not a Windows GUI or console program"},
    {"efi_driver", program_image([](PeImageShape& s) { s.subsystem = 11; }),
     "is made for the EFI boot service driver subsystem, not a Windows GUI or console program"},
    {"posix", program_image([](PeImageShape& s) { s.subsystem = 7; }),
     "is made for the POSIX console subsystem, not a Windows GUI or console program"},
    {"no_subsystem", program_image([](PeImageShape& s) { s.subsystem = 0; }),
     "is made for the subsystem 0 subsystem, not a Windows GUI or console program"},
    {"text", text_bytes("echo hello\n"), "is not a Windows program: it does not start with \"MZ\""},
    {"elf", text_bytes(std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(60, '\0')),
     "is an ELF file (a Linux binary), not a Windows program"},
    {"cut", text_bytes("MZ"), "is not a Windows program: the DOS header is cut short"},
};

class ProgramKind : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramKind, IsRefusedNamingItsKindOrAccepted)
{
    const ProgramCase& c = GetParam();
    ProgramReport report = examine_program(c.content.data(), c.content.size(), true);
    EXPECT_EQ(report.problem, c.problem);
    if (report.problem.empty()) {
        EXPECT_EQ(report.imports, (std::vector<std::string>{"KERNEL32.dll", "msvcrt.dll"}));
        EXPECT_TRUE(report.subsystem == 2 || report.subsystem == 3) << report.subsystem;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ProgramKind, ::testing::ValuesIn(PROGRAM_CASES),
                         [](const auto& info) { return std::string(info.param.what); });

/*-*******************************************************
 *  tolbek-pack with --exe
 *********************************************************/

/* Replaces every "{S}" in `arguments` with the scratch folder. */
static std::vector<std::string> placed(const std::vector<std::string>& arguments, const ScratchFolder& scratch)
{
    std::vector<std::string> result;
    for (std::string argument : arguments) {
        for (size_t at; (at = argument.find("{S}")) != std::string::npos;) argument.replace(at, 3, scratch.path);
        result.push_back(argument);
    }
    return result;
}

/* Programs and DLLs of every kind, and payloads of each. */
static void make_program_inputs(const ScratchFolder& scratch)
{
    write_file(scratch / "in/app.exe", as_file(program_image([](PeImageShape&) {})));
    write_file(scratch / "in/tool.exe", as_file(program_image([](PeImageShape& s) { s.subsystem = 3; })));
    write_file(scratch / "in/x86.exe", as_file(program_image([](PeImageShape& s) { s.machine = 0x14C; })));
    write_file(scratch / "in/arm.exe", as_file(program_image([](PeImageShape& s) { s.machine = 0xAA64; })));
    write_file(scratch / "in/efi.exe", as_file(program_image([](PeImageShape& s) { s.subsystem = 10; })));
    write_file(scratch / "in/app.dll", pe_file());
    PeImageShape needs;
    needs.characteristics = 0x0022;
    needs.imports = {"KERNEL32.dll", "libhelper.dll"};
    write_file(scratch / "in/needs.exe", as_file(make_pe_image(needs)));
    needs.imports = {"KERNEL32.dll", "VCRUNTIME140.dll", "MSVCP140.dll", "api-ms-win-crt-runtime-l1-1-0.dll"};
    write_file(scratch / "in/msvc.exe", as_file(make_pe_image(needs)));
    needs.imports = {"KERNEL32.dll", "d3d9.dll"};
    needs.delay_imports = {"d3dx9_43.dll"};
    write_file(scratch / "in/d3dx.exe", as_file(make_pe_image(needs)));
    write_file(scratch / "in/readme.txt", "not a program");
    ASSERT_EQ(mkdir((scratch / "out").c_str(), 0700), 0);
    /* Right around its frame, cut short inside: only decoding finds it. */
    Bytes frame = compress_frame(entry_stream({{u"app.exe", sample_data(100000, 3)}}), 20);
    frame.resize(frame.size() / 8);
    Bytes damaged = make_blob(frame);
    write_file(scratch / "in/damaged.bin", std::string(damaged.begin(), damaged.end()));
    Bytes empty = make_blob(compress_frame(entry_stream({}), 20));
    write_file(scratch / "in/empty.bin", std::string(empty.begin(), empty.end()));
    for (const auto& [option, input, output] :
         {std::tuple<const char*, const char*, const char*>{"--exe", "app.exe", "program.bin"},
          {"--dll", "app.dll", "dll.bin"}}) {
        PackRun run = run_pack(placed({"blob", option, std::string("{S}/in/") + input, "-o",
                                       std::string("{S}/in/") + output}, scratch));
        ASSERT_EQ(run.status, 0) << run.err;
    }
}

struct ProgramRefusalCase {
    const char* what;
    std::vector<std::string> arguments;
    const char* line; /* the whole line on standard error, {S} placed */
};

static void PrintTo(const ProgramRefusalCase& c, std::ostream* os)
{
    *os << c.what;
}

static const ProgramRefusalCase PROGRAM_REFUSAL_CASES[] = {
    {"dll_given_to_exe", {"blob", "--exe", "{S}/in/app.dll", "-o", "{S}/out/x.bin"},
     "tolbek-pack: --exe '{S}/in/app.dll' is a DLL, not a program; pack a DLL with --dll"},
    {"program_given_to_dll", {"blob", "--dll", "{S}/in/app.exe", "-o", "{S}/out/x.bin"},
     "tolbek-pack: --dll '{S}/in/app.exe' is a program (EXE), not a DLL; pack a program with --exe"},
    {"x86_program", {"blob", "--exe", "{S}/in/x86.exe", "-o", "{S}/out/x.bin"},
     "tolbek-pack: --exe '{S}/in/x86.exe' is a 32-bit x86 program; only x86-64 programs can be packed"},
    {"arm64_program", {"blob", "--exe", "{S}/in/arm.exe", "-o", "{S}/out/x.bin"},
     "tolbek-pack: --exe '{S}/in/arm.exe' is built for ARM64, not x86-64"},
    {"efi_image", {"blob", "--exe", "{S}/in/efi.exe", "-o", "{S}/out/x.bin"},
     "tolbek-pack: --exe '{S}/in/efi.exe' is made for the EFI application subsystem, not a Windows GUI or "
     "console program"},
    {"text_file", {"blob", "--exe", "{S}/in/readme.txt", "-o", "{S}/out/x.bin"},
     "tolbek-pack: --exe '{S}/in/readme.txt' is not a Windows program: it does not start with \"MZ\""},
    {"missing_program", {"blob", "--exe", "{S}/in/nothere.exe", "-o", "{S}/out/x.bin"}, nullptr},
    {"folder_as_program", {"blob", "--exe", "{S}/in", "-o", "{S}/out/x.bin"},
     "tolbek-pack: --exe '{S}/in' is not a regular file"},
    {"program_dependency_missing", {"blob", "--exe", "{S}/in/needs.exe", "-o", "{S}/out/x.bin"},
     "tolbek-pack: a DLL is missing: libhelper.dll (needed by needs.exe); add it with --dll-path DIR, or accept "
     "it with --allow-missing NAME"},
    {"program_needs_visual_cpp_runtime", {"blob", "--exe", "{S}/in/msvc.exe", "-o", "{S}/out/x.bin"},
     "tolbek-pack: DLLs are missing: MSVCP140.dll (needed by msvc.exe; the Visual C++ runtime, not part of "
     "Windows); VCRUNTIME140.dll (needed by msvc.exe; the Visual C++ runtime, not part of Windows); add them "
     "with --dll-path DIR, or accept them with --allow-missing NAME"},
    {"program_delay_loads_d3dx9", {"blob", "--exe", "{S}/in/d3dx.exe", "-o", "{S}/out/x.bin"},
     "tolbek-pack: a DLL is missing: d3dx9_43.dll (needed by d3dx.exe; the DirectX SDK redistributable, not "
     "part of Windows); add it with --dll-path DIR, or accept it with --allow-missing NAME"},
    {"output_is_the_program", {"blob", "--exe", "{S}/in/app.exe", "-o", "{S}/in/app.exe"}, nullptr},
    {"link_program_without_exe", {"link", "--blob", "{S}/in/program.bin", "-o", "{S}/out/x.exe"},
     "tolbek-pack: --blob '{S}/in/program.bin' starts with the program 'app.exe'; link it with --exe"},
    {"link_dll_with_exe", {"link", "--exe", "--blob", "{S}/in/dll.bin", "-o", "{S}/out/x.exe"},
     "tolbek-pack: --blob '{S}/in/dll.bin' starts with the DLL 'app.dll', not a program; link it without --exe"},
    {"link_empty_with_exe", {"link", "--exe", "--blob", "{S}/in/empty.bin", "-o", "{S}/out/x.exe"},
     "tolbek-pack: --blob '{S}/in/empty.bin' holds no entry, so no program"},
    {"link_damaged_with_exe", {"link", "--exe", "--blob", "{S}/in/damaged.bin", "-o", "{S}/out/x.exe"}, nullptr},
};

class ProgramRefusal : public ::testing::TestWithParam<ProgramRefusalCase> {};

TEST_P(ProgramRefusal, OneLineStatusOneNothingWritten)
{
    ScratchFolder scratch;
    make_program_inputs(scratch);
    std::vector<std::string> before = folder_names(scratch / "in");
    PackRun run = run_pack(placed(GetParam().arguments, scratch));
    EXPECT_EQ(run.status, 1) << run.err;
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = run.err.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(run.err.substr(start, end - start));
    }
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_EQ(run.err.back(), '\n');
    if (GetParam().line != nullptr) {
        EXPECT_EQ(lines[0], placed({GetParam().line}, scratch)[0]);
    } else {
        EXPECT_EQ(lines[0].rfind("tolbek-pack: ", 0), 0u) << lines[0];
    }
    EXPECT_EQ(folder_names(scratch / "out"), std::vector<std::string>{});
    EXPECT_EQ(folder_names(scratch / "in"), before);
}

INSTANTIATE_TEST_SUITE_P(Table, ProgramRefusal, ::testing::ValuesIn(PROGRAM_REFUSAL_CASES),
                         [](const auto& info) { return std::string(info.param.what); });

/*-*******************************************************
 *  Programs that need only Windows pack with nothing but --exe
 *********************************************************/

struct SystemImportsCase {
    const char* what;
    std::vector<std::string> imports;
    std::vector<std::string> delay_imports;
};

static void PrintTo(const SystemImportsCase& c, std::ostream* os)
{
    *os << c.what;
}

static const SystemImportsCase SYSTEM_IMPORTS_CASES[] = {
    {"refused_before",
     {"AVICAP32.dll", "bcryptprimitives.dll", "combase.dll", "MSVFW32.dll", "d3d12.dll", "XINPUT1_4.dll",
      "wevtapi.dll", "wlanapi.dll", "D3DCOMPILER_47.dll"},
     {}},
    {"delay_loaded", {"KERNEL32.dll"}, {"bcryptprimitives.dll", "d3d12.dll", "xinput1_4.dll"}},
    {"ffprobe",
     {"ADVAPI32.dll", "AVICAP32.dll", "CRYPT32.dll", "GDI32.dll", "IMM32.dll", "IPHLPAPI.DLL", "KERNEL32.dll",
      "OLEAUT32.dll", "SETUPAPI.dll", "SHELL32.dll", "SHLWAPI.dll", "USER32.dll", "VERSION.dll", "WINMM.dll",
      "WS2_32.dll", "msvcrt.dll", "ncrypt.dll", "ole32.dll"},
     {}},
    {"7za", {"ADVAPI32.dll", "KERNEL32.dll", "OLEAUT32.dll", "USER32.dll", "msvcrt.dll"}, {}},
    {"rust", {"kernel32.dll", "ntdll.dll", "bcryptprimitives.dll", "api-ms-win-core-synch-l1-2-0.dll"}, {}},
};

class SystemImports : public ::testing::TestWithParam<SystemImportsCase> {};

TEST_P(SystemImports, PackWithOnlyExe)
{
    ScratchFolder scratch;
    PeImageShape program;
    program.characteristics = 0x0022;
    program.subsystem = 3;
    program.imports = GetParam().imports;
    program.delay_imports = GetParam().delay_imports;
    write_file(scratch / "in/program.exe", as_file(make_pe_image(program)));
    ASSERT_EQ(mkdir((scratch / "out").c_str(), 0700), 0);
    PackRun run = run_pack({"blob", "--quiet", "--exe", scratch / "in/program.exe", "-o", scratch / "out/p.bin"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(folder_names(scratch / "out"), std::vector<std::string>{"p.bin"});
}

INSTANTIATE_TEST_SUITE_P(Table, SystemImports, ::testing::ValuesIn(SYSTEM_IMPORTS_CASES),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(ProgramPacking, TheProgramIsTheFirstEntryBesideItsDataAndCollectedDlls)
{
    ScratchFolder scratch;
    PeImageShape needs;
    needs.characteristics = 0x0022;
    needs.subsystem = 3;
    needs.imports = {"KERNEL32.dll", "libhelper.dll"};
    write_file(scratch / "in/Tool.exe", as_file(make_pe_image(needs)));
    PeImageShape helper;
    helper.exports = {"helper"};
    write_file(scratch / "lib/LIBHELPER.DLL", pe_file(helper));
    write_file(scratch / "data/a.txt", "a");
    /* The program is in the data folder too: packed once, first. */
    write_file(scratch / "data/Tool.exe", as_file(make_pe_image(needs)));
    PackRun blob = run_pack({"blob", "--exe", scratch / "data/Tool.exe", "--data", scratch / "data", "--dll-path",
                             scratch / "lib", "--quiet", "-o", scratch / "out.bin"});
    ASSERT_EQ(blob.status, 0) << blob.err;
    PackRun list = run_pack({"list", scratch / "out.bin"});
    ASSERT_EQ(list.status, 0) << list.err;
    std::string size = std::to_string(make_pe_image(needs).size());
    std::string helper_size = std::to_string(pe_file(helper).size());
    EXPECT_EQ(list.out, size + "\tTool.exe\n" + helper_size + "\tLIBHELPER.DLL\n1\ta.txt\n");
}
