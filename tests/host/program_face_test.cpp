/* ******************************************************************
 * program_face_test.cpp — what a launcher takes over from its program:
 * the bounded reading of the program's resource directory (damaged
 * trees of every kind refused with one message, never read outside the
 * image), the version resource's texts and numbers, and which launcher
 * image the program's kind and the options choose.
 ****************************************************************** */
#include <gtest/gtest.h>

#include <functional>

#include "packer/image/bytes.h"
#include "packer/image/launcher_kind.h"
#include "packer/image/pe_layout.h"
#include "packer/image/program_face.h"
#include "packer/pe/version_resource.h"
#include "packer/support/error.h"
#include "packer/support/utf.h"
#include "program_image.h"
#include "stand_in_kit.h"
#include "support.h"

// Builds small PE programs in memory, hands them to the packer's readers and compares what comes
// back. Tests of whole images go through face_of: program_image lays out the resources,
// read_program_face reads them, and the damage tests change a few bytes in between. The offset
// helpers find those bytes by following the tree in the image, so they must run before an entry
// they follow is overwritten. The version parser, the version resource reader and the choice of
// kind are also called directly.
static const unsigned FIXED_VERSION[4] = {7, 6, 5, 4};
static const std::string ICON_ONE = "first icon image bytes";
static const std::string ICON_TWO = "second icon image, a few bytes longer";

/* An icon group of two icons (ids 5 and 9), a version resource. */
static std::vector<Resource> program_resources(void)
{
    return {Resource{RESOURCE_TYPE_ICON, 5, ICON_ONE, 0x407},
            Resource{RESOURCE_TYPE_ICON, 9, ICON_TWO, 0x407},
            Resource{RESOURCE_TYPE_GROUP_ICON, 3, icon_group({5, 9}), 0x407},
            Resource{RESOURCE_TYPE_VERSION, 1,
                     version_resource({{u"CompanyName", u"Face Co"},
                                       {u"ProductName", u" Face Product "},
                                       {u"ProductVersion", u"2.1-beta"},
                                       {u"FileVersion", u"9.9.9.9"}},
                                      FIXED_VERSION),
                     0x407}};
}

// The label given here is what the damage tests expect at the start of a refusal, so the two must
// change together.
static ProgramFace face_of(const std::string& image, bool icon = true, bool version = true)
{
    return read_program_face(reinterpret_cast<const unsigned char*>(image.data()), image.size(), "--exe 'p.exe'", icon,
                             version);
}

/*-*******************************************************
 *  A whole face
 *********************************************************/

TEST(ProgramFace, IconGroupIconsAndVersionAreTakenByteForByteInTheirLanguage)
{
    std::vector<Resource> resources = program_resources();
    ProgramFace face = face_of(program_image(resources, PE_SUBSYSTEM_CONSOLE));
    EXPECT_EQ(face.subsystem, PE_SUBSYSTEM_CONSOLE);
    ASSERT_EQ(face.icon.size(), 3u);
    EXPECT_EQ(face.icon[0].type, RESOURCE_TYPE_GROUP_ICON);
    // The group's id changes from 3 to 1, but its bytes stay. They name the icons by id, so the
    // icons have to keep 5 and 9 to be found.
    EXPECT_EQ(face.icon[0].id, 1) << "the launcher's one group";
    EXPECT_EQ(face.icon[0].data, resources[2].data);
    EXPECT_EQ(face.icon[1].id, 5);
    EXPECT_EQ(face.icon[1].data, ICON_ONE);
    EXPECT_EQ(face.icon[2].id, 9);
    EXPECT_EQ(face.icon[2].data, ICON_TWO);
    for (const Resource& resource : face.icon) EXPECT_EQ(resource.language, 0x407);
    ASSERT_TRUE(face.version.has_value());
    EXPECT_EQ(face.version->data, resources[3].data);
    EXPECT_EQ(face.version->language, 0x407);
    EXPECT_EQ(face.company, std::optional<std::string>("Face Co"));
    EXPECT_EQ(face.product, std::optional<std::string>("Face Product")) << "blanks around it dropped";
    ASSERT_TRUE(face.has_version_numbers);
    // "2.1-beta" reads as 2 and 1, the parts not given become 0, and neither FileVersion nor the
    // fixed part is used.
    EXPECT_EQ(std::vector<unsigned>(face.version_numbers, face.version_numbers + 4), (std::vector<unsigned>{2, 1, 0, 0}));
}

TEST(ProgramFace, WhatIsNotWantedIsNotReadAndAProgramWithoutResourcesHasNone)
{
    // This program has an icon and a version resource, so the empty results come from the two
    // false arguments. The subsystem is read whatever they say.
    ProgramFace face = face_of(program_image(program_resources()), false, false);
    EXPECT_TRUE(face.icon.empty());
    EXPECT_FALSE(face.version.has_value());
    EXPECT_FALSE(face.company.has_value());
    EXPECT_EQ(face.subsystem, PE_SUBSYSTEM_GUI);

    std::string bare = program_image(std::vector<Resource>{Resource{RESOURCE_TYPE_MANIFEST, 1, "<assembly/>"}});
    face = face_of(bare);
    EXPECT_TRUE(face.icon.empty());
    EXPECT_FALSE(face.version.has_value());
    EXPECT_FALSE(face.has_version_numbers);

    /* No resource directory at all, and no PE image at all. */
    put_le(bare, PROGRAM_RESOURCE_DIRECTORY, 0, 8);
    EXPECT_TRUE(face_of(bare).icon.empty());
    // Bytes that are no PE image give subsystem 0 and no exception, whereas a damaged tree in a
    // real image throws PackError.
    EXPECT_EQ(face_of("not a program").subsystem, 0);
}

/*-*******************************************************
 *  Damaged resource directories
 *********************************************************/

/* Offsets in a tree the packer's writer made, read from the tree itself:
 * the entry of the `index`th type in the root, the first entry of a
 * table, and the data entry of the `index`th resource. */
static size_t type_entry(size_t index)
{
    // A table is a 16-byte head followed by 8-byte entries, and the root starts the section. The
    // group's entry is therefore at 0x2000 + 16 + 8 = 0x2018.
    return PROGRAM_RSRC + 16 + 8 * index;
}

static size_t table_of(const std::string& image, size_t entry)
{
    // The second half of an entry is an offset from the start of the tree, with the top bit set if
    // it leads to another table. Masked, 0x80000028 gives 0x2028.
    return PROGRAM_RSRC + (get_le(image, entry + 4, 4) & 0x7FFFFFFF);
}

/* The group's (type index 1) name entry, language entry and data entry. */
static size_t group_name_entry(const std::string& image)
{
    return table_of(image, type_entry(1)) + 16;
}

static size_t group_language_entry(const std::string& image)
{
    return table_of(image, group_name_entry(image)) + 16;
}

static size_t group_data_entry(const std::string& image)
{
    // No mask here: in an undamaged tree a language entry leads to data, so its top bit is clear.
    // The data entry holds RVA, then size.
    return PROGRAM_RSRC + get_le(image, group_language_entry(image) + 4, 4);
}

// doctor damages a sound image in place, and message is a part of the refusal that must follow.
// name ends up in the test's name, so it takes only letters, digits and underscores.
struct DamageCase {
    const char* name;
    std::function<void(std::string&)> doctor;
    const char* message;
};

// GoogleTest picks this up when it prints the parameter; without it a failing case would show as
// raw bytes.
static void PrintTo(const DamageCase& c, std::ostream* os)
{
    *os << c.name;
}

// The top bit of an entry's second half decides between table and data: 0xFFFFFFF0 is a table at
// 0x7FFFFFF0, 0x80000000 is the root itself, and 0x7FFFFFF0 is a data entry far past the end. In
// the root's head, 0xFFFFFFFF sets both counts to 65535, which asks for 131070 * 8 = 1048560 bytes
// of entries. A directory size of 40 just holds the root (16 + 3 * 8), so the trouble starts at
// the tables below it.
static const DamageCase DAMAGE_CASES[] = {
    {"huge_counts_in_the_root", [](std::string& i) { put_le(i, PROGRAM_RSRC + 12, 0xFFFFFFFFu, 4); },
     "a table's entries lies past its end"},
    {"a_table_past_the_end", [](std::string& i) { put_le(i, type_entry(1) + 4, 0xFFFFFFF0u, 4); },
     "a table lies past its end"},
    {"a_loop_back_to_the_root",
     [](std::string& i) { put_le(i, group_name_entry(i) + 4, 0x80000000u, 4); }, "reached twice (a loop)"},
    {"a_loop_onto_itself",
     [](std::string& i) {
         put_le(i, group_name_entry(i) + 4, get_le(i, type_entry(1) + 4, 4), 4);
     },
     "reached twice (a loop)"},
    {"a_table_where_data_belongs",
     [](std::string& i) { put_le(i, group_language_entry(i) + 4, 0x80000000u, 4); },
     "a table stands where data belongs"},
    {"data_where_a_table_belongs",
     [](std::string& i) { put_le(i, type_entry(1) + 4, get_le(i, type_entry(1) + 4, 4) & 0x7FFFFFFF, 4); },
     "data stands where a table belongs"},
    {"a_data_entry_past_the_end",
     [](std::string& i) { put_le(i, group_language_entry(i) + 4, 0x7FFFFFF0u, 4); }, "a data entry lies past its end"},
    {"data_outside_every_section", [](std::string& i) { put_le(i, group_data_entry(i), 0x7FFF0000u, 4); },
     "a resource's data lies outside the file"},
    {"a_huge_data_size", [](std::string& i) { put_le(i, group_data_entry(i) + 4, 0xFFFFFFFFu, 4); },
     "a resource's data lies outside the file"},
    {"a_name_past_the_end", [](std::string& i) { put_le(i, group_name_entry(i), 0xFFFFFFF0u, 4); },
     "a name lies past its end"},
    {"a_directory_smaller_than_its_tree", [](std::string& i) { put_le(i, PROGRAM_RESOURCE_DIRECTORY + 4, 40, 4); },
     "lies past its end"},
    {"a_directory_ending_past_the_last_address",
     [](std::string& i) { put_le(i, PROGRAM_RESOURCE_DIRECTORY, 0xFFFFFF00u, 4); }, "past the last address"},
    {"a_directory_outside_every_section",
     [](std::string& i) { put_le(i, PROGRAM_RESOURCE_DIRECTORY, 0x9000, 4); }, "lies outside the file"},
    {"a_section_cut_from_the_file", [](std::string& i) { i.resize(PROGRAM_RSRC + 20); }, "lies outside the file"},
    {"a_group_naming_an_icon_it_does_not_hold",
     [](std::string& i) {
         // The data entry holds an RVA. It serves as an index into the file because program_image
         // puts the section at the same RVA and file offset.
         size_t data = get_le(i, group_data_entry(i), 4);
         // After the 6-byte group head, the id stands 12 bytes into the first entry. Here 5
         // becomes 77.
         put_le(i, data + 6 + 12, 77, 2);
     },
     "its icon group names icon 77, which it does not hold"},
    {"a_group_with_more_entries_than_bytes",
     [](std::string& i) {
         size_t data = get_le(i, group_data_entry(i), 4);
         // The count now claims 65535 entries of 14 bytes, 917490 bytes, while the data holds two.
         put_le(i, data + 4, 0xFFFF, 2);
     },
     "its icon group is damaged: the entries are cut short"},
    {"a_group_without_its_head",
     [](std::string& i) {
         size_t data = get_le(i, group_data_entry(i), 4);
         put_le(i, data + 2, 2, 2);
     },
     "its icon group is damaged: no icon group head"},
};

// The instantiated suite is called Trees/DamagedResources, so the plain TEST of the same name
// further down belongs to a separate suite without parameters.
class DamagedResources : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedResources, AreRefusedWithOneMessageNamingTheProgram)
{
    std::string image = program_image(program_resources());
    // The undamaged image has to read first; otherwise the refusal below might not come from the
    // doctored bytes.
    ASSERT_NO_THROW(face_of(image));
    GetParam().doctor(image);
    try {
        face_of(image);
        ADD_FAILURE() << "accepted";
    } catch (const PackError& error) {
        std::string message = error.what();
        EXPECT_EQ(message.rfind("--exe 'p.exe': ", 0), 0u) << message;
        EXPECT_NE(message.find(GetParam().message), std::string::npos) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
}

INSTANTIATE_TEST_SUITE_P(Trees, DamagedResources, ::testing::ValuesIn(DAMAGE_CASES),
                         [](const ::testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

/* Two names sharing one language table: a crafted tree that would make
 * the walk's work grow with the product of its counts. */
TEST(DamagedResources, TwoEntriesSharingOneTableAreRefused)
{
    std::vector<Resource> resources = program_resources();
    resources.push_back(Resource{RESOURCE_TYPE_GROUP_ICON, 4, icon_group({5}), 0x407});
    std::string image = program_image(resources);
    // Groups 3 and 4 have neighbouring entries of 8 bytes. The second is made to lead to the first
    // one's language table, which is then reached twice without a loop.
    size_t second = group_name_entry(image) + 8;
    put_le(image, second + 4, get_le(image, group_name_entry(image) + 4, 4), 4);
    EXPECT_THROW(face_of(image), PackError);
}

/* The first group in directory order is the program's icon: a named one
 * before any numbered one, as the shell takes it. */
TEST(ProgramFace, TheFirstGroupIsTakenANamedOneFirst)
{
    std::vector<Resource> resources = program_resources();
    resources.push_back(Resource{RESOURCE_TYPE_GROUP_ICON, 8, icon_group({9}), 0x407});
    ProgramFace face = face_of(program_image(resources));
    ASSERT_EQ(face.icon.size(), 3u) << "group 3 names two icons";

    /* Turn the root's type entry of the group into a table of one named
     * entry: the writer makes numbered entries only, so rename group 8
     * in place as "MAIN" (named entries are counted apart and come
     * first). */
    std::string image = program_image(resources);
    size_t table = table_of(image, type_entry(1));
    size_t first = table + 16, second = table + 24;
    std::string first_entry = image.substr(first, 8), second_entry = image.substr(second, 8);
    /* The name string goes where the section's bytes are free. */
    size_t name_offset = get_le(image, PROGRAM_RESOURCE_DIRECTORY + 4, 4);
    std::string name;
    append_le(name, 4, 2);
    append_utf16(name, u"MAIN");
    // The tree ended at name_offset and the section is padded to a multiple of 0x1000. The 10
    // bytes, a length and four units, replace padding, so the image keeps its size.
    image.replace(PROGRAM_RSRC + name_offset, name.size(), name);
    // The directory and the section must both grow over the name, or it would lie past their end.
    put_le(image, PROGRAM_RESOURCE_DIRECTORY + 4, name_offset + name.size(), 4);
    put_le(image, IMAGE_TABLE + 40 + 8, /* the section's virtual size */ name_offset + name.size(), 4);
    image.replace(first, 8, second_entry);
    image.replace(second, 8, first_entry);
    // Group 8's entry now stands first. Its first half becomes the name's offset with the top bit
    // set; its second half still leads to its language table.
    put_le(image, first, 0x80000000u | name_offset, 4);
    // The head counted 0 named and 2 numbered entries; now it counts one of each.
    put_le(image, table + 12, 1, 2);
    put_le(image, table + 14, 1, 2);
    face = face_of(image);
    ASSERT_EQ(face.icon.size(), 2u);
    EXPECT_EQ(face.icon[0].data, icon_group({9}));
    EXPECT_EQ(face.icon[1].data, ICON_TWO);
}

/*-*******************************************************
 *  Version resources and texts
 *********************************************************/

struct VersionTextCase {
    const char16_t* text;
    bool read;
    unsigned version[4];
};

TEST(ProgramVersion, IsReadAsUpToFourNumbersWithAnythingAfterIgnored)
{
    const VersionTextCase cases[] = {
        {u"1.2.3.4", true, {1, 2, 3, 4}},
        {u"1.2", true, {1, 2, 0, 0}},
        {u"2.1-beta", true, {2, 1, 0, 0}},
        {u"1, 0, 0, 1", true, {1, 0, 0, 1}},
        {u"1,2,3,4", true, {1, 2, 3, 4}},
        {u"  3.4  ", true, {3, 4, 0, 0}},
        {u"1.2.3.4.5", true, {1, 2, 3, 4}},
        {u"1.2.3 (build 7)", true, {1, 2, 3, 0}},
        {u"1..2", true, {1, 0, 0, 0}},
        {u"65535.0.0.65535", true, {65535, 0, 0, 65535}},
        {u"7", true, {7, 0, 0, 0}},
        {u"v1.2", false, {}},
        {u"", false, {}},
        {u"   ", false, {}},
        {u"65536.1", false, {}},
        {u"1.99999", false, {}},
    };
    for (const VersionTextCase& c : cases) {
        // The 9s make a part the parser leaves unwritten show up where 0 is expected.
        unsigned version[4] = {9, 9, 9, 9};
        bool read = parse_program_version(c.text, version);
        EXPECT_EQ(read, c.read) << utf16_to_utf8(c.text);
        if (read && c.read) {
            EXPECT_EQ(std::vector<unsigned>(version, version + 4), std::vector<unsigned>(c.version, c.version + 4))
                << utf16_to_utf8(c.text);
        }
    }
}

struct FaceTextCase {
    const char* name;
    std::vector<std::pair<std::u16string, std::u16string>> strings;
    std::optional<std::string> company, product;
    bool has_version;
    unsigned version[4];
};

TEST(ProgramVersion, TextsComeFromTheFirstTableProductVersionFirst)
{
    const FaceTextCase cases[] = {
        {"product version first", {{u"ProductVersion", u"3.2.1.0"}, {u"FileVersion", u"1.1.1.1"}}, {}, {}, true,
         {3, 2, 1, 0}},
        {"file version when the product's is no number",
         {{u"ProductVersion", u"beta"}, {u"FileVersion", u"1.1.1.1"}}, {}, {}, true, {1, 1, 1, 1}},
        {"the fixed part when neither reads", {{u"ProductVersion", u"beta"}}, {}, {}, true, {7, 6, 5, 4}},
        {"company and product", {{u"CompanyName", u"Acme"}, {u"ProductName", u"Rocket"}}, "Acme", "Rocket", true,
         {7, 6, 5, 4}},
        {"an empty text is left to the kit", {{u"CompanyName", u""}, {u"ProductName", u"  "}}, {}, {}, true,
         {7, 6, 5, 4}},
        {"a control character is left to the kit", {{u"CompanyName", u"two\nlines"}}, {}, {}, true, {7, 6, 5, 4}},
        {"non-ASCII texts", {{u"CompanyName", u"Caf\u00e9 \u00c5"}}, "Caf\xc3\xa9 \xc3\x85", {}, true, {7, 6, 5, 4}},
    };
    for (const FaceTextCase& c : cases) {
        std::vector<Resource> resources = {
            Resource{RESOURCE_TYPE_VERSION, 1, version_resource(c.strings, FIXED_VERSION)}};
        ProgramFace face = face_of(program_image(resources));
        EXPECT_EQ(face.company, c.company) << c.name;
        EXPECT_EQ(face.product, c.product) << c.name;
        EXPECT_EQ(face.has_version_numbers, c.has_version) << c.name;
        EXPECT_EQ(std::vector<unsigned>(face.version_numbers, face.version_numbers + 4),
                  std::vector<unsigned>(c.version, c.version + 4))
            << c.name;
    }
}

TEST(ProgramVersion, DamagedBlocksAreRefusedNeverReadOutside)
{
    std::string good = version_resource({{u"CompanyName", u"Acme"}}, FIXED_VERSION);
    struct {
        const char* name;
        std::string data;
        const char* message; /* NULL: read */
    } cases[] = {
        {"empty", "", "cut short"},
        {"a root shorter than its head", std::string("\x04\x00\x00\x00\x00\x00", 6), "shorter than its head"},
        {"a root that is no VS_VERSION_INFO", version_resource({}, FIXED_VERSION).replace(6, 2, "X\0", 2),
         "no VS_VERSION_INFO"},
        {"a child of length 0", [&] {
             std::string data = good;
             /* StringFileInfo follows the 52-byte fixed part. */
             size_t child = data.find(std::string("S\0t\0r\0i\0n\0g\0F", 13)) - 6;
             // With a length of 0, a walk from child to child would not move on.
             put_le(data, child, 0, 2);
             return data;
         }(), "shorter than its head"},
        {"a root longer than the resource", [&] {
             std::string data = good;
             put_le(data, 0, 0xFFFF, 2);
             return data;
         }(), nullptr},
        {"a text without its end", [&] {
             std::string data = good;
             // The length and the data both lose the last 2 bytes, the zero unit that ends "Acme".
             // A text running to the end of its block is accepted.
             put_le(data, 0, data.size() - 2, 2);
             return data.substr(0, data.size() - 2);
         }(), nullptr},
        {"the resource cut in a string's head", good.substr(0, good.size() - 12), nullptr},
    };
    for (const auto& c : cases) {
        try {
            read_version_resource(c.data);
            EXPECT_EQ(c.message, nullptr) << c.name << ": accepted";
        } catch (const PackError& error) {
            if (c.message == nullptr) ADD_FAILURE() << c.name << ": " << error.what();
            else EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << c.name << ": " << error.what();
        }
    }
}

/*-*******************************************************
 *  The launcher's kind
 *********************************************************/

TEST(LauncherKindChoice, TheProgramsSubsystemUnlessAnOptionSaysOtherwise)
{
    // The subsystem decides only for a program without an option. Either option overrides it, and
    // the DLL rows pass 0. No row sets both console and gui.
    struct {
        bool program;
        uint16_t subsystem;
        bool console, gui;
        LauncherKind kind;
    } cases[] = {
        /* A DLL: GUI unless --console; --gui names the default. */
        {false, 0, false, false, LAUNCHER_GUI},
        {false, 0, true, false, LAUNCHER_CONSOLE},
        {false, 0, false, true, LAUNCHER_GUI},
        /* A program: its own kind. */
        {true, PE_SUBSYSTEM_GUI, false, false, LAUNCHER_GUI},
        {true, PE_SUBSYSTEM_CONSOLE, false, false, LAUNCHER_CONSOLE},
        /* Overridden either way. */
        {true, PE_SUBSYSTEM_GUI, true, false, LAUNCHER_CONSOLE},
        {true, PE_SUBSYSTEM_CONSOLE, false, true, LAUNCHER_GUI},
        {true, PE_SUBSYSTEM_CONSOLE, true, false, LAUNCHER_CONSOLE},
        {true, PE_SUBSYSTEM_GUI, false, true, LAUNCHER_GUI},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(choose_launcher_kind(c.program, c.subsystem, c.console, c.gui), c.kind)
            << c.program << " " << c.subsystem << " " << c.console << " " << c.gui;
    }
    EXPECT_STREQ(launcher_kind_text(LAUNCHER_CONSOLE), "console launcher");
    EXPECT_STREQ(launcher_kind_text(LAUNCHER_GUI), "GUI launcher");
}
