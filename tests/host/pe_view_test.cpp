/* ******************************************************************
 * pe_view_test.cpp — the bounded PE view, exported names and imported
 * DLLs, on small images made from bytes and doctored.
 ****************************************************************** */
#include <gtest/gtest.h>

#include <string.h>

#include <functional>

#include "packer/pe/exports.h"
#include "packer/pe/imports.h"
#include "packer/pe/pe_view.h"
#include "pe_image.h"

/*-*******************************************************
 *  Well-formed images
 *********************************************************/

struct PeReadCase {
    const char* what;
    PeImageShape shape;
    std::vector<std::string> exports, imports;
};

static void PrintTo(const PeReadCase& c, std::ostream* os)
{
    *os << c.what;
}

static PeImageShape with_delay(std::vector<std::string> delay, bool rvas)
{
    PeImageShape shape;
    shape.delay_imports = std::move(delay);
    shape.delay_rvas = rvas;
    /* Virtual addresses fit the 32-bit fields only below 4 GiB. */
    if (!rvas) shape.image_base = 0x10000000;
    return shape;
}

static PeImageShape with_lists(std::vector<std::string> exports, std::vector<std::string> imports)
{
    PeImageShape shape;
    shape.exports = std::move(exports);
    shape.imports = std::move(imports);
    return shape;
}

static const PeReadCase READ_CASES[] = {
    {"plain", PeImageShape(), {"run_code"}, {"KERNEL32.dll", "msvcrt.dll"}},
    {"delay_loaded_by_rva", with_delay({"USER32.dll", "gdi32.dll"}, true), {"run_code"},
     {"KERNEL32.dll", "msvcrt.dll", "USER32.dll", "gdi32.dll"}},
    {"delay_loaded_by_address", with_delay({"SHELL32.dll"}, false), {"run_code"},
     {"KERNEL32.dll", "msvcrt.dll", "SHELL32.dll"}},
    {"each_dll_once_whatever_its_case", with_lists({"a", "b"}, {"libfoo.dll", "LIBFOO.DLL", "kernel32.dll"}),
     {"a", "b"}, {"libfoo.dll", "kernel32.dll"}},
    {"delay_repeats_a_normal_import", with_delay({"msvcrt.DLL"}, true), {"run_code"}, {"KERNEL32.dll", "msvcrt.dll"}},
    {"nothing_exported_or_imported", with_lists({}, {}), {}, {}},
};

class PeRead : public ::testing::TestWithParam<PeReadCase> {};

TEST_P(PeRead, FindsTheExportsAndImports)
{
    Bytes bytes = make_pe_image(GetParam().shape);
    PeView image(bytes.data(), bytes.size());
    EXPECT_EQ(image.machine(), PE_MACHINE_AMD64);
    EXPECT_TRUE(image.is_pe32_plus());
    EXPECT_EQ(image.image_base(), GetParam().shape.image_base);
    ASSERT_EQ(image.sections().size(), 1u);
    EXPECT_EQ(image.sections()[0].name, ".rdata");
    EXPECT_EQ(exported_names(image), GetParam().exports);
    EXPECT_EQ(imported_dll_names(image), GetParam().imports);
}

INSTANTIATE_TEST_SUITE_P(Table, PeRead, ::testing::ValuesIn(READ_CASES),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(PeRead, AnImageWithoutDataDirectoriesHasNoExportsOrImports)
{
    Bytes bytes = make_pe_image();
    put_u32(bytes, TEST_PE_OPTIONAL + 108, 0);
    PeView image(bytes.data(), bytes.size());
    EXPECT_TRUE(exported_names(image).empty());
    EXPECT_TRUE(imported_dll_names(image).empty());
    EXPECT_EQ(image.directory(PE_DIRECTORY_EXPORT).rva, 0u);
}

TEST(PeRead, DirectoriesBeyondTheOptionalHeaderAreNotRead)
{
    /* The count claims 16 directories, the header holds room for one:
     * the import directory (index 1) does not exist. */
    Bytes bytes = make_pe_image();
    put_u16(bytes, TEST_PE_HEADER + 20, 112 + 8);
    /* The section table moves up with the smaller header. */
    memmove(&bytes[TEST_PE_OPTIONAL + 120], &bytes[TEST_PE_SECTION_TABLE], 40);
    PeView image(bytes.data(), bytes.size());
    EXPECT_EQ(exported_names(image), std::vector<std::string>{"run_code"});
    EXPECT_TRUE(imported_dll_names(image).empty());
}

/*-*******************************************************
 *  Damaged images
 *********************************************************/

struct PeDamageCase {
    const char* what;
    std::function<void(Bytes&)> doctor;
    const char* says; /* part of the PeFormatError message */
};

static void PrintTo(const PeDamageCase& c, std::ostream* os)
{
    *os << c.what;
}

static size_t section_at(uint32_t rva) { return TEST_PE_SECTION_FILE + (rva - TEST_PE_SECTION_RVA); }

static uint32_t directory_rva(const Bytes& bytes, int index)
{
    size_t at = TEST_PE_DIRECTORIES + 8 * index;
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | (uint32_t)bytes[at + 3] << 24;
}

static const PeDamageCase DAMAGE_CASES[] = {
    {"empty", [](Bytes& b) { b.clear(); }, "does not start with \"MZ\""},
    {"text", [](Bytes& b) { b.assign({'h', 'e', 'l', 'l', 'o'}); }, "does not start with \"MZ\""},
    {"only_mz", [](Bytes& b) { b.resize(2); }, "the DOS header is cut short"},
    {"signature_pointer_past_the_end", [](Bytes& b) { put_u32(b, 0x3C, (uint32_t)b.size() - 2); }, "no PE signature"},
    {"signature_pointer_wraps", [](Bytes& b) { put_u32(b, 0x3C, 0xFFFFFFFF); }, "no PE signature"},
    {"wrong_signature", [](Bytes& b) { b[TEST_PE_HEADER + 1] = 'X'; }, "no PE signature"},
    {"cut_in_the_file_header", [](Bytes& b) { b.resize(TEST_PE_HEADER + 12); }, "the file header is cut short"},
    {"no_optional_header", [](Bytes& b) { put_u16(b, TEST_PE_HEADER + 20, 0); }, "no optional header"},
    {"optional_header_too_small", [](Bytes& b) { put_u16(b, TEST_PE_HEADER + 20, 100); },
     "the optional header is too small"},
    {"cut_in_the_optional_header", [](Bytes& b) { b.resize(TEST_PE_OPTIONAL + 50); },
     "the optional header is cut short"},
    {"section_count_too_large", [](Bytes& b) { put_u16(b, TEST_PE_SECTION_COUNT, 0xFFFF); },
     "the section table is cut short"},
    {"section_outside_the_file", [](Bytes& b) { put_u32(b, TEST_PE_SECTION_TABLE + 20, 0x7FFFFFF0); },
     "the export directory lies outside the file"},
    {"section_cut_short", [](Bytes& b) { b.resize(TEST_PE_SECTION_FILE + 20); },
     "the export directory lies outside the file"},
    {"export_directory_outside_every_section", [](Bytes& b) { put_u32(b, TEST_PE_DIRECTORIES, 0x9000); },
     "the export directory lies outside the file"},
    {"export_name_count_too_large",
     [](Bytes& b) { put_u32(b, section_at(directory_rva(b, 0)) + 24, 0x40000000); },
     "the export name table lies outside the file"},
    {"export_name_outside",
     [](Bytes& b) {
         size_t table = section_at(directory_rva(b, 0)) + 40;
         put_u32(b, table, 0xFFFFFFF0);
     },
     "an export name lies outside the file"},
    {"import_descriptors_without_end",
     [](Bytes& b) { put_u32(b, TEST_PE_DIRECTORIES + 8, TEST_PE_SECTION_RVA + (uint32_t)(b.size() - TEST_PE_SECTION_FILE) - 10); },
     "an import descriptor lies outside the file"},
    {"imported_name_outside",
     [](Bytes& b) { put_u32(b, section_at(directory_rva(b, 1)) + 12, 0x00F00000); },
     "an imported DLL's name lies outside the file"},
    {"last_name_unterminated", [](Bytes& b) { b.back() = 'x'; }, "is not a terminated name"},
};

class PeDamage : public ::testing::TestWithParam<PeDamageCase> {};

/* Reads everything the packer reads of an image. */
static void read_all(const Bytes& bytes)
{
    PeView image(bytes.data(), bytes.size());
    exported_names(image);
    imported_dll_names(image);
}

TEST_P(PeDamage, IsRefusedWithItsReason)
{
    Bytes bytes = make_pe_image();
    GetParam().doctor(bytes);
    try {
        read_all(bytes);
        FAIL() << "accepted";
    } catch (const PeFormatError& error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().says), std::string::npos) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PeDamage, ::testing::ValuesIn(DAMAGE_CASES),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(PeRead, AnOldStyleDelayNameBelowTheImageBaseIsAnRva)
{
    PeImageShape shape = with_delay({"USER32.dll"}, true);
    Bytes bytes = make_pe_image(shape);
    put_u32(bytes, section_at(directory_rva(bytes, 13)), 0);
    PeView image(bytes.data(), bytes.size());
    EXPECT_EQ(imported_dll_names(image), (std::vector<std::string>{"KERNEL32.dll", "msvcrt.dll", "USER32.dll"}));
}

TEST(PeDamage, AnEmptyDllNameIsRefused)
{
    Bytes bytes = make_pe_image();
    /* The export directory's first bytes are zero: an empty string. */
    put_u32(bytes, section_at(directory_rva(bytes, 1)) + 12, TEST_PE_SECTION_RVA);
    EXPECT_THROW(read_all(bytes), PeFormatError);
}

/* Every prefix of an image and every byte of its headers set to 0xFF:
 * each is read or refused, never read outside (the buffer is exactly as
 * long as the image). */
TEST(PeDamage, EveryCutAndEveryHeaderByteIsReadOrRefused)
{
    Bytes whole = make_pe_image(with_delay({"USER32.dll"}, true));
    for (size_t length = 0; length <= whole.size(); length++) {
        Bytes cut(whole.begin(), whole.begin() + length);
        cut.shrink_to_fit();
        try {
            read_all(cut);
        } catch (const PeFormatError&) {
        }
    }
    for (size_t at = 0; at < TEST_PE_SECTION_FILE; at++) {
        Bytes doctored = whole;
        doctored[at] = 0xFF;
        try {
            read_all(doctored);
        } catch (const PeFormatError&) {
        }
    }
}

TEST(PeMachine, NamesTheCommonMachines)
{
    EXPECT_EQ(pe_machine_name(PE_MACHINE_AMD64), "x86-64");
    EXPECT_EQ(pe_machine_name(PE_MACHINE_I386), "i386 (32-bit)");
    EXPECT_EQ(pe_machine_name(PE_MACHINE_ARM64), "ARM64");
    EXPECT_EQ(pe_machine_name(0x1C4), "machine 0x1C4");
}
