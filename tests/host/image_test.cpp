/* ******************************************************************
 * image_test.cpp — the pieces of a launcher image the packer writes
 * itself: the resource tree, the version resource, icon groups and the
 * header checksum, and the kit's own images. Each is read back by an independent walker here, the
 * way the Windows loader and resource functions read it.
 ****************************************************************** */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "packer/image/bytes.h"
#include "packer/image/checksum.h"
#include "packer/image/icon.h"
#include "packer/image/pe_layout.h"
#include "packer/image/resource_tree.h"
#include "packer/image/version_info.h"
#include "packer/pe/pe_view.h"
#include "packer/support/error.h"
#include "support.h"

// The bounds-checked read for the walkers below. EXPECT_LE records a failure but does not stop the
// test, so the function then returns 0 to keep a damaged image from causing a read past the
// string. Zero also ends the walkers' loops: it reads as an empty directory, or as the end of a
// text.
static uint64_t le(const std::string& bytes, size_t at, int count)
{
    EXPECT_LE(at + count, bytes.size()) << "read outside";
    if (at + count > bytes.size()) return 0;
    return get_le(bytes, at, count);
}

/*-*******************************************************
 *  Resource tree
 *********************************************************/

/* Walks type, id and language directories as the loader does and gives
 * each resource's data, keyed by type and id; checks the sort order and
 * that every data entry's RVA points into the section. */
static std::map<std::pair<uint32_t, uint32_t>, std::string> walk_tree(const std::string& section, uint32_t rva)
{
    std::map<std::pair<uint32_t, uint32_t>, std::string> found;
    // Reads one directory: a 16-byte header with the count of named entries at 12 and of id
    // entries at 14, then 8 bytes an entry. Entry 1 therefore has its id at directory + 24 and its
    // offset at directory + 28. Named entries would stand before the ids, so their count must be 0
    // for these positions to hold.
    auto entries = [&](size_t directory) {
        EXPECT_EQ(le(section, directory + 12, 2), 0u) << "named entries";
        std::vector<std::pair<uint32_t, uint32_t>> list;
        size_t count = le(section, directory + 14, 2);
        for (size_t i = 0; i < count; i++) {
            list.push_back({(uint32_t)le(section, directory + 16 + 8 * i, 4),
                            (uint32_t)le(section, directory + 20 + 8 * i, 4)});
            if (i > 0) {
                // Strictly less, so an id given twice in one directory fails as well as a wrong
                // order.
                EXPECT_LT(list[i - 1].first, list[i].first) << "ids must ascend";
            }
        }
        return list;
    };
    for (auto [type, types_offset] : entries(0)) {
        // The high bit says that the entry leads to another directory; the low 31 bits are its
        // offset from the start of the section, not an RVA.
        EXPECT_NE(types_offset & 0x80000000u, 0u);
        for (auto [id, ids_offset] : entries(types_offset & 0x7FFFFFFF)) {
            EXPECT_NE(ids_offset & 0x80000000u, 0u);
            auto languages = entries(ids_offset & 0x7FFFFFFF);
            EXPECT_EQ(languages.size(), 1u);
            EXPECT_EQ(languages[0].first, (uint32_t)RESOURCE_LANGUAGE);
            uint32_t data_entry = languages[0].second;
            // At the third level the bit must be clear, as the entry now leads to a data entry and
            // not to a further directory.
            EXPECT_EQ(data_entry & 0x80000000u, 0u);
            // Unlike the directory offsets, this is an RVA counted from the image base, so the
            // section's own RVA has to be taken off before it can index the string.
            uint64_t data_rva = le(section, data_entry, 4);
            uint64_t size = le(section, data_entry + 4, 4);
            EXPECT_EQ(data_rva % 8, 0u);
            EXPECT_GE(data_rva, rva);
            // The first comparison keeps the unsigned subtraction in the second from wrapping. The
            // values are 32 bits wide held in 64, so adding the size cannot overflow either.
            if (data_rva < rva || data_rva - rva + size > section.size()) {
                ADD_FAILURE() << "data outside the section";
                continue;
            }
            found[{type, id}] = section.substr(data_rva - rva, size);
        }
    }
    return found;
}

TEST(ResourceTree, EveryResourceIsFoundWhereTheLoaderLooks)
{
    struct {
        const char* what;
        std::vector<Resource> resources;
    } cases[] = {
        {"one resource", {{RESOURCE_TYPE_MANIFEST, 1, "<assembly/>"}}},
        {"an empty resource", {{RESOURCE_TYPE_RCDATA, 28, ""}}},
        {"a launcher's set, given out of order",
         {{RESOURCE_TYPE_RCDATA, 28, "png"},
          {RESOURCE_TYPE_ICON, 2, "second image, odd length"},
          {RESOURCE_TYPE_MANIFEST, 1, "<assembly/>"},
          {RESOURCE_TYPE_ICON, 1, std::string(1001, 'i')},
          {RESOURCE_TYPE_GROUP_ICON, 1, "group"},
          {RESOURCE_TYPE_VERSION, 1, "version"}}},
    };
    for (const auto& c : cases) {
        // Data RVAs move with the section while directory offsets do not. Building the same set at
        // two addresses shows that the RVAs really follow the argument.
        for (uint32_t rva : {0x1000u, 0x7FFFF000u}) {
            std::string section = resource_section(c.resources, rva);
            auto found = walk_tree(section, rva);
            // Catches surplus resources, and missing ones too: the lookup with [] below creates an
            // empty string for an absent key, which would pass for the empty resource.
            EXPECT_EQ(found.size(), c.resources.size()) << c.what;
            for (const Resource& resource : c.resources) {
                EXPECT_EQ(found[std::make_pair((uint32_t)resource.type, (uint32_t)resource.id)], resource.data) << c.what << " " << resource.type;
            }
        }
    }
}

/*-*******************************************************
 *  Version resource
 *********************************************************/

struct VersionBlock {
    std::u16string key;
    // 1 for text, 0 for binary. It also decides the unit in which the value's length is counted.
    uint64_t type;
    // The raw bytes. For a text these are UTF-16 units including the closing 0, which text_value
    // checks and removes.
    std::string value;
    std::vector<VersionBlock> children;
};

// Reads units up to the closing 0 and sets `end` just past it. Beyond the end of the bytes le
// gives 0, so an unterminated text stops there, with a failure recorded.
static std::u16string utf16_at(const std::string& bytes, size_t at, size_t* end)
{
    std::u16string text;
    for (;; at += 2) {
        char16_t unit = (char16_t)le(bytes, at, 2);
        if (unit == 0 || at >= bytes.size()) break;
        text += unit;
    }
    *end = at + 2;
    return text;
}

/* Reads the block at `at` and its children, checking that each length
 * field covers exactly what it should. */
static VersionBlock read_block(const std::string& bytes, size_t at)
{
    VersionBlock block;
    // A block starts with three 16-bit fields, namely length, value length and type, so its key
    // begins at offset 6.
    size_t length = le(bytes, at, 2);
    size_t value_length = le(bytes, at + 2, 2);
    block.type = le(bytes, at + 4, 2);
    size_t end = at + length;
    EXPECT_LE(end, bytes.size());
    size_t after_key;
    block.key = utf16_at(bytes, at + 6, &after_key);
    // The value starts at the next multiple of 4. For the root, the 15 letters of VS_VERSION_INFO
    // and their 0 take 32 bytes from offset 6 and end at 38, so the value is at 40; its 52 bytes
    // end at 92, where the first child begins.
    size_t value_at = align_up(after_key, 4);
    // Texts count their value in UTF-16 units, binary values in bytes. "1.2.65535.4" with its 0
    // has a value length of 12 and takes 24 bytes.
    size_t value_bytes = block.type == 1 ? value_length * 2 : value_length;
    block.value = bytes.substr(value_at, value_bytes);
    size_t child = align_up(value_at + value_bytes, 4);
    while (child < end) {
        block.children.push_back(read_block(bytes, child));
        // A block's length leaves out the padding before the next sibling, so the position is
        // rounded up after adding it.
        child = align_up(child + le(bytes, child, 2), 4);
        // A block read from zeros has length 0 and would not move `child` on, so the loop would
        // read it again without end. Its empty key is the sign to stop.
        if (block.children.back().key.empty()) break;
    }
    // The rounding may carry `child` past the end after the last child, which is fine; min lets
    // that pass and fails only if the loop stopped short of the end.
    EXPECT_EQ(std::min(child, end), end) << "children end with the block";
    return block;
}

static std::u16string text_value(const VersionBlock& block)
{
    std::u16string text;
    for (size_t i = 0; i + 1 < block.value.size(); i += 2) text += (char16_t)get_le(block.value, i, 2);
    // An empty value fails as well: even an empty text must hold its closing 0.
    EXPECT_FALSE(text.empty() || text.back() != 0) << "texts end in 0";
    if (!text.empty()) text.pop_back();
    return text;
}

TEST(VersionInfo, HoldsTheTextsAndNumbersWhereWindowsReadsThem)
{
    // The accented letter is two bytes in UTF-8 and one unit in UTF-16, so a plain byte-by-byte
    // widening would show up in CompanyName. 65535 is the largest number a version part can hold.
    ProductTexts texts{"Caf\xc3\xa9 \"Q\"", "Morvane.9K", {1, 2, 65535, 4}};
    std::string resource = version_info(texts, "App Name.exe");
    VersionBlock root = read_block(resource, 0);
    EXPECT_EQ(le(resource, 0, 2), resource.size());
    EXPECT_EQ(root.key, u"VS_VERSION_INFO");
    // An ASSERT, since the reads below use get_le at fixed offsets within these 52 bytes.
    ASSERT_EQ(root.value.size(), 52u);
    EXPECT_EQ(get_le(root.value, 0, 4), 0xFEEF04BDu);
    EXPECT_EQ(get_le(root.value, 8, 4), 0x00010002u) << "file version, high";
    // Two version parts share a 32-bit number, the earlier one in the upper half: 65535 and 4 give
    // 0xFFFF0004, while 1 and 2 give 0x00010002.
    EXPECT_EQ(get_le(root.value, 12, 4), 0xFFFF0004u) << "file version, low";
    EXPECT_EQ(get_le(root.value, 16, 4), 0x00010002u) << "product version, high";
    EXPECT_EQ(get_le(root.value, 32, 4), 0x40004u) << "FILEOS";
    EXPECT_EQ(get_le(root.value, 36, 4), 1u) << "FILETYPE";

    ASSERT_EQ(root.children.size(), 2u);
    EXPECT_EQ(root.children[0].key, u"StringFileInfo");
    ASSERT_EQ(root.children[0].children.size(), 1u);
    const VersionBlock& table = root.children[0].children[0];
    EXPECT_EQ(table.key, u"040904b0");
    std::map<std::u16string, std::u16string> strings;
    for (const VersionBlock& string : table.children) {
        EXPECT_EQ(string.type, 1u);
        strings[string.key] = text_value(string);
    }
    std::map<std::u16string, std::u16string> expected = {
        {u"CompanyName", u"Caf\u00e9 \"Q\""}, {u"FileDescription", u"Morvane.9K"},
        {u"FileVersion", u"1.2.65535.4"},      {u"OriginalFilename", u"App Name.exe"},
        {u"ProductName", u"Morvane.9K"},       {u"ProductVersion", u"1.2.65535.4"},
    };
    // Comparing whole maps makes a missing or an extra string fail, while the order of the strings
    // in the table is left open.
    EXPECT_EQ(strings, expected);

    EXPECT_EQ(root.children[1].key, u"VarFileInfo");
    ASSERT_EQ(root.children[1].children.size(), 1u);
    const VersionBlock& translation = root.children[1].children[0];
    EXPECT_EQ(translation.key, u"Translation");
    EXPECT_EQ(translation.type, 0u);
    // The same pair as in the table's key "040904b0", language 0x0409 and code page 0x04B0, here
    // as two little-endian words. Readers build the table's name from this value, so the two must
    // agree or the strings are not found.
    EXPECT_EQ(translation.value, std::string("\x09\x04\xb0\x04", 4));
}

TEST(VersionInfo, TextsTooLongForTheLengthFieldsAreRefused)
{
    /* The product appears twice; every block's length is 16 bits. */
    struct {
        // Lengths in characters, two bytes each once in UTF-16, against a limit of 65535. A
        // company of 33000 needs 66000 bytes and is too long alone. A product of 16000 takes 64000
        // bytes in its two places and still fits with the rest; 17000 takes 68000 and does not.
        size_t company, product;
        bool fits;
    } cases[] = {{10000, 10, true}, {33000, 10, false}, {10, 16000, true}, {10, 17000, false}};
    for (const auto& c : cases) {
        ProductTexts texts{std::string(c.company, 'c'), std::string(c.product, 'p'), {1, 0, 0, 0}};
        if (c.fits) {
            std::string resource = version_info(texts, "a.exe");
            // A length that had been cut to 16 bits would differ from the real size here.
            EXPECT_EQ(le(resource, 0, 2), resource.size());
        } else {
            EXPECT_THROW(version_info(texts, "a.exe"), PackError) << c.company << " " << c.product;
        }
    }
}

/*-*******************************************************
 *  Icons
 *********************************************************/

/* An ICO with the given images; entry i has width i + 1. */
static std::string make_icon(const std::vector<std::string>& images)
{
    std::string icon;
    append_le(icon, 0, 2);
    append_le(icon, 1, 2);
    append_le(icon, images.size(), 2);
    // Image data starts after the 6-byte header and all the 16-byte entries: with two images at
    // 38. The loop moves the offset on by each image's size, so the images must be appended below
    // in the same order.
    size_t offset = 6 + 16 * images.size();
    for (size_t i = 0; i < images.size(); i++) {
        icon += (char)(i + 1);               /* width */
        icon += (char)(i + 1);               /* height */
        icon += '\0';                        /* colours */
        icon += '\0';                        /* reserved */
        append_le(icon, 1, 2);               /* planes */
        append_le(icon, 32, 2);              /* bits */
        append_le(icon, images[i].size(), 4);
        append_le(icon, offset, 4);
        offset += images[i].size();
    }
    for (const std::string& image : images) icon += image;
    return icon;
}

TEST(Icon, EachImageBecomesAnIconAndTheGroupNamesThemInOrder)
{
    // Sizes 11, 6 and 300 differ from one another, so mixed-up entries are noticed, and 300 needs
    // more than the lowest byte of the size field.
    std::vector<std::string> images = {"first image", "second", std::string(300, 'x')};
    IconResources resources = icon_resources(make_icon(images), "app.ico");
    EXPECT_EQ(resources.images, images);
    // A group entry is 14 bytes where the file's entry is 16, because a 2-byte resource id takes
    // the place of the 4-byte file offset. Three images give 6 + 42 = 48.
    ASSERT_EQ(resources.group.size(), 6u + 14u * images.size());
    EXPECT_EQ(get_le(resources.group, 2, 2), 1u) << "type icon";
    EXPECT_EQ(get_le(resources.group, 4, 2), images.size());
    for (size_t i = 0; i < images.size(); i++) {
        size_t entry = 6 + 14 * i;
        EXPECT_EQ((unsigned char)resources.group[entry], i + 1) << "width";
        EXPECT_EQ(get_le(resources.group, entry + 4, 2), 1u) << "planes";
        EXPECT_EQ(get_le(resources.group, entry + 6, 2), 32u) << "bits";
        EXPECT_EQ(get_le(resources.group, entry + 8, 4), images[i].size());
        EXPECT_EQ(get_le(resources.group, entry + 12, 2), i + 1) << "the RT_ICON id";
    }
}

TEST(Icon, DamagedFilesAreRefusedNamingTheOption)
{
    // Two images of 3 and 4 bytes at offsets 38 and 41, 45 bytes in all. The cases patch the first
    // entry, whose size is at 6 + 8 and offset at 6 + 12. With the huge size, 0xFFFFFFF0 + 38
    // wraps to 22 in 32 bits, which looks as if it lay inside the file, so the bounds check must
    // not be done in 32-bit sums.
    std::string good = make_icon({"abc", "defg"});
    struct {
        const char* what;
        std::string content;
    } cases[] = {
        {"empty", ""},
        {"a cursor", std::string("\0\0\2\0\1\0", 6) + good.substr(6)},
        {"no images", std::string("\0\0\1\0\0\0", 6)},
        {"entries cut short", good.substr(0, 6 + 16 + 8)},
        {"an image cut short", good.substr(0, good.size() - 1)},
        {"an image offset far outside", [&] { std::string s = good; put_le(s, 6 + 12, 0xFFFFFFF0u, 4); return s; }()},
        {"an image size far outside", [&] { std::string s = good; put_le(s, 6 + 8, 0xFFFFFFF0u, 4); return s; }()},
        {"an empty image", [&] { std::string s = good; put_le(s, 6 + 8, 0, 4); return s; }()},
    };
    for (const auto& c : cases) {
        try {
            icon_resources(c.content, "my.ico");
            // Reached only when nothing was thrown, so a damaged file that is accepted fails under
            // its own description.
            ADD_FAILURE() << c.what << " was taken";
        } catch (const PackError& error) {
            EXPECT_EQ(std::string(error.what()).rfind("--icon 'my.ico' is not an ICO file", 0), 0u) << error.what();
        }
    }
}

/* A hostile image list: each case is refused with its reason before any
 * image is copied, so a small file never asks for more memory than it
 * holds. */
struct HostileIconCase {
    const char* name;
    std::string content;
    const char* reason;
};

static void PrintTo(const HostileIconCase& c, std::ostream* os)
{
    *os << c.name;
}

/* `count` entries, each covering every byte after the list. */
static std::string icon_of_entries_covering_all(size_t count, size_t image_bytes)
{
    std::string icon;
    append_le(icon, 0, 2);
    append_le(icon, 1, 2);
    append_le(icon, count, 2);
    for (size_t i = 0; i < count; i++) {
        icon += std::string("\x10\x10\0\0", 4);
        append_le(icon, 1, 2);
        append_le(icon, 32, 2);
        append_le(icon, image_bytes, 4);
        append_le(icon, 6 + 16 * count, 4);
    }
    return icon + std::string(image_bytes, 'i');
}

static std::vector<HostileIconCase> hostile_icon_cases()
{
    std::string good = make_icon({"abcd", "efgh", "ijkl"});
    size_t table_end = 6 + 16 * 3;
    auto with = [&](size_t entry, size_t field, uint64_t value) {
        std::string s = good;
        put_le(s, 6 + 16 * entry + field, value, 4);
        return s;
    };
    return {
        {"second_image_starts_inside_the_first", with(1, 12, table_end + 2), "images 1 and 2 overlap"},
        {"third_image_is_the_first_again", with(2, 12, table_end), "images 1 and 3 overlap"},
        {"first_image_runs_into_the_second", with(0, 8, 5), "images 1 and 2 overlap"},
        {"an_image_inside_the_list", with(1, 12, 6), "image 2 lies outside the file"},
        {"an_image_past_the_end", with(2, 12, good.size() - 3), "image 3 lies outside the file"},
        {"every_entry_covers_the_file", icon_of_entries_covering_all(65535, 64), "images 1 and 2 overlap"},
        {"a_file_larger_than_any_icon", make_icon({std::string((16u << 20) + 1, 'x')}), "is larger than 16 MiB"},
    };
}

class HostileIcon : public ::testing::TestWithParam<HostileIconCase> {};

TEST_P(HostileIcon, IsRefusedWithItsReason)
{
    const HostileIconCase& c = GetParam();
    try {
        icon_resources(c.content, "my.ico");
        ADD_FAILURE() << "taken";
    } catch (const PackError& error) {
        std::string message = error.what();
        EXPECT_EQ(message.rfind("--icon 'my.ico' is ", 0), 0u) << message;
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, HostileIcon, ::testing::ValuesIn(hostile_icon_cases()),
                         [](const ::testing::TestParamInfo<HostileIconCase>& info) { return info.param.name; });

/* Images in any order and touching each other are fine. */
TEST(Icon, ImagesMayLieInAnyOrderEndToEnd)
{
    std::string icon = make_icon({"abcd", "efgh"});
    uint64_t first = get_le(icon, 6 + 12, 4), second = get_le(icon, 6 + 16 + 12, 4);
    put_le(icon, 6 + 12, second, 4);
    put_le(icon, 6 + 16 + 12, first, 4);
    IconResources resources = icon_resources(icon, "app.ico");
    EXPECT_EQ(resources.images, (std::vector<std::string>{"efgh", "abcd"}));
}

/*-*******************************************************
 *  Checksum
 *********************************************************/

/* The checksum as the format defines it, one word at a time. */
static uint32_t reference_checksum(const std::string& file, size_t field)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < file.size(); i += 2) {
        uint32_t word = (unsigned char)file[i];
        // In a file of odd size the last byte is the low half of a word whose high half is 0.
        if (i + 1 < file.size()) word |= (uint32_t)(unsigned char)file[i + 1] << 8;
        // The field that will hold the result counts as zero; otherwise the sum would depend on
        // what was stored there before.
        if (i >= field && i < field + 4) word = 0;
        sum += word;
        // The carry is added back in at each step, which keeps the sum within 16 bits: 0xFFFF +
        // 0xFFFF = 0x1FFFE folds to 0xFFFF.
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    // The size is added after the last fold and is not folded itself, so the result can exceed 16
    // bits.
    return sum + (uint32_t)file.size();
}

TEST(Checksum, EqualsTheWordByWordSumHoweverTheFileIsCut)
{
    std::string file = sample_data(70001, 5);
    /* Words of 0xFFFF make every carry path run. */
    file.replace(100, 4000, std::string(4000, '\xff'));
    // Three places for the field: inside the run of 0xFF bytes, at the very start, and at 69996 to
    // 69999, the last whole words before the single odd byte at 70000.
    for (size_t field : {0x40ul + 88, 0ul, 70000ul - 4}) {
        uint32_t expected = reference_checksum(file, field);
        // Odd pieces split words between two calls, so a byte has to be carried over from one to
        // the next: pieces of 1 split all whole words, 3 and 4095 shift the cut back and forth. 2
        // never splits a word, and 70001 feeds the file at once.
        for (size_t piece : {1ul, 2ul, 3ul, 4095ul, 70001ul}) {
            PeChecksum checksum;
            checksum.field_offset = field;
            for (size_t at = 0; at < file.size(); at += piece) {
                size_t size = std::min(piece, file.size() - at);
                checksum_feed(&checksum, reinterpret_cast<const unsigned char*>(file.data() + at), size);
            }
            EXPECT_EQ(checksum_result(&checksum), expected) << "field " << field << ", pieces of " << piece;
        }
    }
}

/*-*******************************************************
 *  The kit's images as the build links them
 *********************************************************/

/* The DLLs named by the delay-load directory, read descriptor by
 * descriptor up to the zero one, as dependency viewers read it. */
static std::vector<std::string> delay_loaded_dlls(const PeView& view)
{
    std::vector<std::string> names;
    PeDirectory directory = view.directory(PE_DIRECTORY_DELAY_IMPORT);
    // No directory gives an empty list, which the caller's comparison with the expected names then
    // reports.
    if (directory.rva == 0) return names;
    for (uint32_t rva = directory.rva;; rva += 32) {
        uint32_t attributes = view.u32_at(rva, "a delay-load descriptor");
        uint32_t name = view.u32_at(rva + 4, "a delay-load descriptor");
        if (name == 0) {
            // The directory's size includes the closing zero descriptor. For seven DLLs that one
            // starts at 224, and 224 + 32 = 256 must be the size.
            EXPECT_EQ(rva + 32 - directory.rva, directory.size) << "the directory's size ends past the zero descriptor";
            return names;
        }
        EXPECT_EQ(attributes, 1u) << "fields given as RVAs";
        for (int field = 8; field <= 16; field += 4) {
            EXPECT_NE(view.u32_at(rva + field, "a delay-load descriptor"), 0u) << "module handle, IAT and names";
        }
        names.push_back(view.string_at(name, 260, "a delayed DLL's name"));
        // Stops the walk through an image whose list has no end.
        if (names.size() > 64) {
            ADD_FAILURE() << "no zero descriptor ends the list";
            return names;
        }
    }
}

TEST(KitImages, AreTerminalServerAwareAndListTheirDelayedDlls)
{
    for (const char* name : {"launcher-gui.exe", "launcher-console.exe"}) {
        std::string path = std::string(TOLBEK_KIT_DIR) + "/" + name;
        // The skip leaves the whole test, so if the first image is absent the second is not looked
        // at either.
        if (!file_exists(path)) GTEST_SKIP() << "no kit in this build: " << path;
        SCOPED_TRACE(name);
        std::string image = read_file(path);
        PeView view(reinterpret_cast<const unsigned char*>(image.data()), image.size());
        // The optional header follows the PE signature and the file header; the DOS header's
        // pointer says where the signature is.
        size_t optional = get_le(image, PE_DOS_POINTER, 4) + PE_SIGNATURE_SIZE + PE_FILE_HEADER_SIZE;

        EXPECT_NE(le(image, optional + PE_OPT_DLL_CHARACTERISTICS, 2) & PE_DLL_TERMINAL_SERVER_AWARE, 0u);

        std::vector<std::string> delayed = delay_loaded_dlls(view);
        // Both lists are sorted, so the order in which the linker placed the descriptors does not
        // matter, but a DLL too many or too few does.
        std::sort(delayed.begin(), delayed.end());
        std::vector<std::string> expected = {"ADVAPI32.dll", "GDI32.dll", "SHELL32.dll", "SHLWAPI.dll",
                                             "USER32.dll", "WindowsCodecs.dll", "ole32.dll"};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(delayed, expected);
        /* The directory was set after the link: the checksum covers it. */
        EXPECT_EQ(le(image, optional + PE_OPT_CHECKSUM, 4), reference_checksum(image, optional + PE_OPT_CHECKSUM));
    }
}
