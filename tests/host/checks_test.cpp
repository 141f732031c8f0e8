/* ******************************************************************
 * checks_test.cpp — what the packer refuses to pack: application DLLs of
 * the wrong kind, system DLL names, payload files.
 ****************************************************************** */
#include <gtest/gtest.h>

#include "packer/check/dll_check.h"
#include "packer/check/payload_check.h"
#include "packer/check/system_dlls.h"
#include "packer/check/windows_dll_tables.h"
#include "packer/support/error.h"
#include "common/payload_layout.h"
#include "pe_image.h"

/*-*******************************************************
 *  The application DLL
 *********************************************************/

struct DllCase {
    const char* what;
    Bytes content;
    const char* problem; /* the whole phrase; "" when usable */
};

static void PrintTo(const DllCase& c, std::ostream* os)
{
    *os << c.what;
}

static Bytes image_with(void (*change)(PeImageShape&))
{
    PeImageShape shape;
    change(shape);
    return make_pe_image(shape);
}

static Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

static const DllCase DLL_CASES[] = {
    {"usable", make_pe_image(), ""},
    {"text", bytes_of("just some text\n"), "is not a Windows DLL: it does not start with \"MZ\""},
    {"elf", bytes_of(std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(60, '\0')),
     "is an ELF file (a Linux binary), not a Windows DLL"},
    {"cut_pe", bytes_of("MZ"), "is not a Windows DLL: the DOS header is cut short"},
    {"i386", image_with([](PeImageShape& s) { s.machine = 0x14C; }), "is built for i386 (32-bit), not x86-64"},
    {"arm64", image_with([](PeImageShape& s) { s.machine = 0xAA64; }), "is built for ARM64, not x86-64"},
    {"pe32_magic", image_with([](PeImageShape& s) { s.magic = 0x10B; }), "is not a PE32+ (64-bit) image"},
    {"exe", image_with([](PeImageShape& s) { s.characteristics = 0x0022; }),
     "is a program (EXE), not a DLL; pack a program with --exe"},
    {"no_exports", image_with([](PeImageShape& s) { s.exports.clear(); }), "does not export run_code"},
    {"other_exports", image_with([](PeImageShape& s) { s.exports = {"something_else", "Run_Code", "run_codes"}; }),
     "does not export run_code"},
    {"run_code_among_others", image_with([](PeImageShape& s) { s.exports = {"alpha", "run_code", "zeta"}; }), ""},
};

class DllKind : public ::testing::TestWithParam<DllCase> {};

TEST_P(DllKind, IsRefusedWithItsReasonOrAccepted)
{
    const DllCase& c = GetParam();
    DllReport report = examine_dll(c.content.data(), c.content.size(), true);
    EXPECT_EQ(report.problem, c.problem);
    if (report.problem.empty()) {
        EXPECT_EQ(report.imports, (std::vector<std::string>{"KERNEL32.dll", "msvcrt.dll"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DllKind, ::testing::ValuesIn(DLL_CASES),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(DllKind, ADependencyNeedsNoRunCode)
{
    Bytes image = image_with([](PeImageShape& s) { s.exports = {"helper"}; });
    EXPECT_EQ(examine_dll(image.data(), image.size(), false).problem, "");
}

/*-*******************************************************
 *  System DLLs
 *********************************************************/

static const struct {
    const char* name;
    bool system;
} SYSTEM_CASES[] = {
    {"KERNEL32.dll", true},
    {"kernel32.DLL", true},
    {"msvcrt.dll", true},
    {"USER32.dll", true},
    {"ws2_32.dll", true},
    {"api-ms-win-crt-runtime-l1-1-0.dll", true},
    {"API-MS-WIN-CORE-SYNCH-L1-2-0.DLL", true},
    {"ext-ms-win-ntuser-window-l1-1-0.dll", true},
    /* runtimes an application brings */
    {"libstdc++-6.dll", false},
    {"libgcc_s_seh-1.dll", false},
    {"libwinpthread-1.dll", false},
    {"vcruntime140.dll", false},
    {"vcruntime140_1.dll", false},
    {"msvcp140.dll", false},
    {"msvcr100.dll", false},
    {"d3dx9_43.dll", false},
    {"xinput1_3.dll", false},
    /* near misses */
    {"kernel32", false},
    {"kernel32.dll.dll", false},
    {"mykernel32.dll", false},
    {"", false},
};

TEST(SystemDlls, KnowsTheSystemAndNotTheRuntimes)
{
    for (const auto& c : SYSTEM_CASES) EXPECT_EQ(is_system_dll(c.name), c.system) << c.name;
}

struct DllOriginCase {
    const char* name;
    DllOrigin origin;
    const char* family; /* REDISTRIBUTABLE only */
};

static void PrintTo(const DllOriginCase& c, std::ostream* os)
{
    *os << c.name;
}

static const DllOriginCase DLL_ORIGIN_CASES[] = {
    /* real programs were refused for these */
    {"AVICAP32.dll", DllOrigin::SYSTEM, ""},
    {"bcryptprimitives.dll", DllOrigin::SYSTEM, ""},
    {"combase.dll", DllOrigin::SYSTEM, ""},
    {"MSVFW32.dll", DllOrigin::SYSTEM, ""},
    {"d3d12.dll", DllOrigin::SYSTEM, ""},
    {"XINPUT1_4.dll", DllOrigin::SYSTEM, ""},
    {"wevtapi.dll", DllOrigin::SYSTEM, ""},
    {"wlanapi.dll", DllOrigin::SYSTEM, ""},
    {"D3DCOMPILER_47.dll", DllOrigin::SYSTEM, ""},
    /* the rest of FFmpeg's ffprobe.exe and 7-Zip's 7za.exe */
    {"CRYPT32.dll", DllOrigin::SYSTEM, ""},
    {"IMM32.dll", DllOrigin::SYSTEM, ""},
    {"IPHLPAPI.DLL", DllOrigin::SYSTEM, ""},
    {"SETUPAPI.dll", DllOrigin::SYSTEM, ""},
    {"ncrypt.dll", DllOrigin::SYSTEM, ""},
    {"OLEAUT32.dll", DllOrigin::SYSTEM, ""},
    {"winspool.drv", DllOrigin::SYSTEM, ""},
    {"api-ms-win-core-synch-l1-2-0.dll", DllOrigin::SYSTEM, ""},
    /* Windows' own, next to a redistributable family's names */
    {"msvcrt.dll", DllOrigin::SYSTEM, ""},
    {"msvcp_win.dll", DllOrigin::SYSTEM, ""},
    {"xinput9_1_0.dll", DllOrigin::SYSTEM, ""},
    {"xaudio2_8.dll", DllOrigin::SYSTEM, ""},
    {"XAudio2_9.dll", DllOrigin::SYSTEM, ""},
    {"mfc42u.dll", DllOrigin::SYSTEM, ""},
    {"atl.dll", DllOrigin::SYSTEM, ""},
    /* the Visual C++ runtime */
    {"vcruntime140.dll", DllOrigin::REDISTRIBUTABLE, "the Visual C++ runtime"},
    {"VCRUNTIME140_1.dll", DllOrigin::REDISTRIBUTABLE, "the Visual C++ runtime"},
    {"msvcp140.dll", DllOrigin::REDISTRIBUTABLE, "the Visual C++ runtime"},
    {"msvcp140_atomic_wait.dll", DllOrigin::REDISTRIBUTABLE, "the Visual C++ runtime"},
    {"MSVCP100D.dll", DllOrigin::REDISTRIBUTABLE, "the Visual C++ runtime"},
    {"msvcr100.dll", DllOrigin::REDISTRIBUTABLE, "the Visual C++ runtime"},
    {"msvcr120.dll", DllOrigin::REDISTRIBUTABLE, "the Visual C++ runtime"},
    {"msvcr90.dll", DllOrigin::REDISTRIBUTABLE, "the Visual C++ runtime"},
    {"msvcm90.dll", DllOrigin::REDISTRIBUTABLE, "the Visual C++ runtime"},
    {"concrt140.dll", DllOrigin::REDISTRIBUTABLE, "the Visual C++ runtime"},
    {"vcomp140.dll", DllOrigin::REDISTRIBUTABLE, "the Visual C++ runtime"},
    {"VCOMP.DLL", DllOrigin::REDISTRIBUTABLE, "the Visual C++ runtime"},
    {"ucrtbased.dll", DllOrigin::REDISTRIBUTABLE, "the Visual C++ runtime"},
    {"mfc140u.dll", DllOrigin::REDISTRIBUTABLE, "the Visual C++ runtime"},
    {"atl100.dll", DllOrigin::REDISTRIBUTABLE, "the Visual C++ runtime"},
    /* the DirectX SDK's files */
    {"d3dx9_43.dll", DllOrigin::REDISTRIBUTABLE, "the DirectX SDK redistributable"},
    {"D3DX9_24.dll", DllOrigin::REDISTRIBUTABLE, "the DirectX SDK redistributable"},
    {"d3dx10_43.dll", DllOrigin::REDISTRIBUTABLE, "the DirectX SDK redistributable"},
    {"d3dx11_43.dll", DllOrigin::REDISTRIBUTABLE, "the DirectX SDK redistributable"},
    {"xinput1_1.dll", DllOrigin::REDISTRIBUTABLE, "the DirectX SDK redistributable"},
    {"xinput1_3.dll", DllOrigin::REDISTRIBUTABLE, "the DirectX SDK redistributable"},
    {"xaudio2_0.dll", DllOrigin::REDISTRIBUTABLE, "the DirectX SDK redistributable"},
    {"XAudio2_7.dll", DllOrigin::REDISTRIBUTABLE, "the DirectX SDK redistributable"},
    {"x3daudio1_7.dll", DllOrigin::REDISTRIBUTABLE, "the DirectX SDK redistributable"},
    {"xapofx1_5.dll", DllOrigin::REDISTRIBUTABLE, "the DirectX SDK redistributable"},
    {"xactengine3_7.dll", DllOrigin::REDISTRIBUTABLE, "the DirectX SDK redistributable"},
    {"d3dcompiler_33.dll", DllOrigin::REDISTRIBUTABLE, "the DirectX SDK redistributable"},
    {"D3DCompiler_43.dll", DllOrigin::REDISTRIBUTABLE, "the DirectX SDK redistributable"},
    {"d3dcsx_43.dll", DllOrigin::REDISTRIBUTABLE, "the DirectX SDK redistributable"},
    /* GPU drivers' */
    {"vulkan-1.dll", DllOrigin::REDISTRIBUTABLE, "a GPU driver's DLL"},
    {"OpenCL.dll", DllOrigin::REDISTRIBUTABLE, "a GPU driver's DLL"},
    {"nvcuda.dll", DllOrigin::REDISTRIBUTABLE, "a GPU driver's DLL"},
    /* on some editions only */
    {"mfplat.dll", DllOrigin::SOME_EDITIONS, ""},
    {"MFReadWrite.dll", DllOrigin::SOME_EDITIONS, ""},
    {"mfcore.dll", DllOrigin::SOME_EDITIONS, ""},
    {"wmvcore.dll", DllOrigin::SOME_EDITIONS, ""},
    {"evr.dll", DllOrigin::SOME_EDITIONS, ""},
    {"WinHvPlatform.dll", DllOrigin::SOME_EDITIONS, ""},
    {"clusapi.dll", DllOrigin::SOME_EDITIONS, ""},
    /* neither */
    {"libstdc++-6.dll", DllOrigin::UNKNOWN, ""},
    {"lua54.dll", DllOrigin::UNKNOWN, ""},
    {"d3dcompiler_46.dll", DllOrigin::UNKNOWN, ""},
    {"xinput1_5.dll", DllOrigin::UNKNOWN, ""},
    {"wine.dll", DllOrigin::UNKNOWN, ""},
    {"winex11.drv", DllOrigin::UNKNOWN, ""},
    {"combase", DllOrigin::UNKNOWN, ""},
    {"combase.dll.dll", DllOrigin::UNKNOWN, ""},
    {"zzzz.dll", DllOrigin::UNKNOWN, ""},
    {"", DllOrigin::UNKNOWN, ""},
};

class DllOrigins : public ::testing::TestWithParam<DllOriginCase> {};

TEST_P(DllOrigins, AreKnownWhateverTheCase)
{
    const DllOriginCase& c = GetParam();
    DllVerdict verdict = classify_dll(c.name);
    EXPECT_EQ(verdict.origin, c.origin);
    EXPECT_STREQ(verdict.family, c.family);
    EXPECT_EQ(is_system_dll(c.name), c.origin == DllOrigin::SYSTEM);
}

INSTANTIATE_TEST_SUITE_P(Table, DllOrigins, ::testing::ValuesIn(DLL_ORIGIN_CASES), [](const auto& info) {
    std::string name = info.param.name[0] ? info.param.name : "empty";
    for (char& c : name) {
        if (!isalnum((unsigned char)c)) c = '_';
    }
    return name + "_" + std::to_string(info.index);
});

struct DllTableCase {
    const char* what;
    const DllNameTable* table;
    DllOrigin origin;
};

static void PrintTo(const DllTableCase& c, std::ostream* os)
{
    *os << c.what;
}

class DllTables : public ::testing::TestWithParam<DllTableCase> {};

/* Every listed name is what its list says, in upper case too: none is taken
 * for a redistributable, and the lookup finds it in the sorted table. */
TEST_P(DllTables, EveryNameIsWhatItsListSays)
{
    const DllTableCase& c = GetParam();
    ASSERT_GT(c.table->count, 0u);
    for (size_t i = 0; i < c.table->count; i++) {
        std::string name = c.table->names[i];
        if (i > 0) EXPECT_LT(std::string(c.table->names[i - 1]), name);
        EXPECT_EQ(classify_dll(name).origin, c.origin) << name;
        std::string upper = name;
        for (char& ch : upper) ch = (char)toupper((unsigned char)ch);
        EXPECT_EQ(classify_dll(upper).origin, c.origin) << upper;
    }
}

static const DllTableCase DLL_TABLE_CASES[] = {
    {"every_edition", &EVERY_EDITION_DLLS, DllOrigin::SYSTEM},
    {"some_editions", &SOME_EDITIONS_DLLS, DllOrigin::SOME_EDITIONS},
};

INSTANTIATE_TEST_SUITE_P(Table, DllTables, ::testing::ValuesIn(DLL_TABLE_CASES),
                         [](const auto& info) { return std::string(info.param.what); });

/*-*******************************************************
 *  Payload files
 *********************************************************/

struct PayloadCase {
    const char* what;
    Bytes blob;
    const char* problem; /* part of the phrase; "" when accepted */
};

static void PrintTo(const PayloadCase& c, std::ostream* os)
{
    *os << c.what;
}

static Bytes good_frame(void)
{
    return compress_frame(entry_stream({{u"app.dll", "content"}}), 20);
}

static Bytes blob_with(void (*change)(Bytes&))
{
    Bytes blob = make_blob(good_frame());
    change(blob);
    return blob;
}

/* A blob around `frame` with a correct trailer. */
static Bytes framed(Bytes frame) { return make_blob(frame); }

static Bytes frame_header(std::initializer_list<unsigned char> after_magic)
{
    Bytes frame{0x28, 0xB5, 0x2F, 0xFD};
    frame.insert(frame.end(), after_magic);
    frame.resize(frame.size() + 8, 0);
    return frame;
}

static const PayloadCase PAYLOAD_CASES[] = {
    {"good", make_blob(good_frame()), ""},
    {"empty", Bytes(), "does not start with \"VRX\""},
    {"wrong_magic", blob_with([](Bytes& b) { b[0] = 'X'; }), "does not start with \"VRX\""},
    {"launcher", bytes_of("MZ\x90"), "does not start with \"VRX\""},
    {"magic_only", bytes_of("VRX"), "too short to hold a frame"},
    {"trailer_too_small", make_blob(good_frame(), 7), "its trailer (7) is not the number of bytes before it"},
    {"trailer_zero_after_padding", blob_with([](Bytes& b) { b.resize(b.size() + 100, 0); }),
     "its trailer (0) is not the number of bytes before it"},
    {"filler_not_zero", blob_with([](Bytes& b) { b[b.size() - 9] = 1; }), "the two bytes before its trailer"},
    {"no_frame_magic", blob_with([](Bytes& b) { b[3] ^= 0xFF; }), "no Zstandard frame follows the magic"},
    {"reserved_bit", framed(frame_header({0x08, 0x88})), "sets a reserved bit"},
    {"window_2_27", framed(frame_header({0x04, 0x88})), ""},
    {"window_2_28", framed(frame_header({0x04, 0x90})), "window is larger"},
    {"window_just_above_2_27", framed(frame_header({0x04, 0x89})), "window is larger"},
    {"single_segment_small", framed(frame_header({0x20, 0x10})), ""},
    {"single_segment_huge", framed(frame_header({0xE0, 0, 0, 0, 0, 0, 0, 0, 1})), "window is larger"},
};

class PayloadFile : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(PayloadFile, IsCheckedByItsFrameAndTrailer)
{
    const PayloadCase& c = GetParam();
    std::string problem = payload_problem(c.blob.data(), c.blob.size());
    if (c.problem[0] == '\0') {
        EXPECT_EQ(problem, "");
    } else {
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }

    /* The file check reads only the start and the end; it must agree. */
    ScratchFolder scratch;
    write_file(scratch / "p.bin", std::string(c.blob.begin(), c.blob.end()));
    try {
        check_payload_file(scratch / "p.bin");
        EXPECT_EQ(problem, "");
    } catch (const PackError& error) {
        EXPECT_EQ(std::string(error.what()), "--blob '" + scratch / "p.bin" + "' is not a payload: " + problem);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PayloadFile, ::testing::ValuesIn(PAYLOAD_CASES),
                         [](const auto& info) { return std::string(info.param.what); });
