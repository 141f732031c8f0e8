/* ******************************************************************
 * settings_test.cpp — the inputs of a launcher: version numbers, product
 * texts, kit.conf, and the head of the payload section that carries the
 * texts, read back by the launcher's own parser.
 ****************************************************************** */
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <memory>

#include "common/image_settings.h"
#include "packer/image/kit.h"
#include "packer/image/product.h"
#include "common/section.h"
#include "packer/image/settings.h"
#include "packer/support/error.h"

/*-*******************************************************
 *  Version and texts
 *********************************************************/

TEST(Version, ReadsFourPartsEachUpTo65535)
{
    struct {
        const char* text;
        bool ok;
        const char* canonical;
    } cases[] = {
        {"1.0.0.0", true, "1.0.0.0"},      {"65535.65535.65535.65535", true, "65535.65535.65535.65535"},
        {"01.002.3.4", true, "1.2.3.4"},   {"1.2.3", false, ""},   {"1.2.3.4.5", false, ""},
        {"1.2.3.65536", false, ""},        {"1..3.4", false, ""},  {"1.2.3.4 ", false, ""},
        {"-1.2.3.4", false, ""},           {"a.b.c.d", false, ""}, {"", false, ""},
        {"99999999999999999999.0.0.0", false, ""},
    };
    for (const auto& c : cases) {
        unsigned version[4];
        EXPECT_EQ(parse_version(c.text, version), c.ok) << c.text;
        // After a refusal `version` may hold nothing usable, so it is not looked at.
        if (c.ok) {
            EXPECT_EQ(version_text(version), c.canonical);
        }
    }
}

TEST(ProductText, RefusesControlsAndBrokenUtf8)
{
    // A null result means no problem. The empty text, quotes, backslashes and markup characters
    // are all accepted here.
    for (const char* fine : {"", "Tolbek", "Morvane.9K", "Caf\xc3\xa9 \"Q\" \\ & <x>"}) {
        EXPECT_EQ(product_text_problem(fine), nullptr) << fine;
    }
    for (const char* bad : {"two\nlines", "tab\t", "del\x7f", "\xff"}) {
        // PrintToString escapes the control characters, which keeps a failure message readable.
        EXPECT_NE(product_text_problem(bad), nullptr) << testing::PrintToString(std::string(bad));
    }
}

/*-*******************************************************
 *  kit.conf
 *********************************************************/

TEST(KitConf, ReadsKeysAndLibraries)
{
    Kit kit;
    // Only the first '=' splits a line, so the company keeps its second one. The comment line ends
    // in \r\n and the others in \n, and the unknown key `other` causes no error.
    parse_kit_conf("# made by the build\r\ncompany=A=B Co\nproduct=P\nversion=1.2.3.4\nother=x\n", &kit);
    EXPECT_EQ(kit.company, "A=B Co");
    EXPECT_EQ(kit.product, "P");
    EXPECT_EQ(kit.version, "1.2.3.4");
}

TEST(KitConf, RefusesIncompleteOrOddFiles)
{
    const char* const bad[] = {
        "product=P\nversion=1.0.0.0\n",                                   /* no company */
        "company=C\nproduct=P\n",                                         /* no version */
        "company=C\nproduct=P\nversion=1.0.0.0\njunk line\n",
    };
    for (const char* text : bad) {
        // A new Kit for each text, so that a key read from one cannot fill a gap in the next.
        Kit kit;
        EXPECT_THROW(parse_kit_conf(text, &kit), PackError) << text;
    }
}

/*-*******************************************************
 *  The head of the payload section, read back as the launcher reads it
 *********************************************************/

/* The UTF-16 text at `units` (not necessarily aligned), up to its 0. */
static std::u16string text_at(const char16_t* units)
{
    // Going through bytes avoids reading a char16_t at an address that may be odd.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(units);
    std::u16string text;
    for (size_t i = 0;; i += 2) {
        // The low byte comes first: 0xE9 0x00 gives U+00E9. The loop has no bound and relies on
        // the final 0, which the parser demands of a text record before it accepts the section.
        char16_t unit = (char16_t)(bytes[i] | bytes[i + 1] << 8);
        if (unit == 0) return text;
        text += unit;
    }
}

TEST(SectionHead, TheLauncherReadsBackTheTextsAndTheBlob)
{
    struct {
        ProductTexts texts;
        std::u16string company, product, version;
    } cases[] = {
        {{"Tolbek", "Morvane.9K", {1, 0, 0, 0}}, u"Tolbek", u"Morvane.9K", u"1.0.0.0"},
        {{"", "", {65535, 0, 7, 65535}}, u"", u"", u"65535.0.7.65535"},
        {{"Caf\xc3\xa9 \"Q\" \\", "\xf0\x9f\x98\x80 x", {2, 3, 4, 5}}, u"Caf\u00e9 \"Q\" \\", u"\U0001F600 x", u"2.3.4.5"},
        {{std::string(1000, 'c'), "p", {0, 0, 0, 0}}, std::u16string(1000, u'c'), u"p", u"0.0.0.0"},
    };
    for (const auto& c : cases) {
        // 0 puts the blob pointer at the very end of the section, and 1 and 4099 are lengths that
        // are not multiples of 16.
        for (uint64_t length : {0ull, 1ull, 4099ull}) {
            std::string head = section_head(c.texts, TargetSettings{}, length);
            EXPECT_EQ(head.size() % PACK_SECTION_BLOB_ALIGNMENT, 0u);
            // The head is the same size for any length, so a caller can learn where the blob
            // starts before knowing how long it is.
            EXPECT_EQ(section_head(c.texts, TargetSettings{}, 0).size(), head.size()) << "the size must not depend on the length";
            std::string section = head + std::string(length, 'b');
            ImageSettings settings;
            // settings.blob points into these bytes, so `section` must stay alive and unchanged
            // while the settings are used.
            const unsigned char* start = reinterpret_cast<const unsigned char*>(section.data());
            // ASSERT, not EXPECT, because text_at below would follow pointers that a failed parse
            // never set.
            ASSERT_TRUE(parse_image_settings(start, section.size(), &settings)) << c.texts.company;
            EXPECT_EQ(settings.blob, start + head.size());
            EXPECT_EQ(settings.blob_length, length);
            EXPECT_EQ(text_at(settings.company), c.company);
            EXPECT_EQ(text_at(settings.product), c.product);
            EXPECT_EQ(text_at(settings.version), c.version);
            EXPECT_FALSE(settings.blob_outside);

            /* Outside the image: the section holds the head alone. */
            std::string outside = section_head(c.texts, TargetSettings{}, length, PACK_SECTION_FLAG_OUTSIDE);
            EXPECT_EQ(outside.size(), head.size());
            ImageSettings placed;
            start = reinterpret_cast<const unsigned char*>(outside.data());
            ASSERT_TRUE(parse_image_settings(start, outside.size(), &placed)) << c.texts.company;
            EXPECT_TRUE(placed.blob_outside);
            // There are no blob bytes in this section to point at; the position is given as an
            // offset instead, equal to the size of the head.
            EXPECT_EQ(placed.blob, nullptr);
            EXPECT_EQ(placed.blob_file_offset, head.size());
            // Here the length may exceed the section, as 4099 does, since it is not checked
            // against the bytes present.
            EXPECT_EQ(placed.blob_length, length);
            EXPECT_EQ(text_at(placed.product), c.product);
        }
    }
}

/* A head doctored by hand, as bytes. */
static std::string doctored(const std::function<void(std::string&)>& doctor)
{
    // The stored length 5 matches the five bytes added after the head, so the untouched section is
    // 96 + 5 = 101 bytes and parses.
    std::string section = section_head(ProductTexts{"Co", "Prod", {1, 2, 3, 4}}, TargetSettings{}, 5) + "12345";
    doctor(section);
    return section;
}

static void put(std::string& bytes, size_t at, uint64_t value, int count)
{
    // Writes the low `count` bytes of value, lowest first: put(s, 34, 5, 2) stores 05 00. There is
    // no bounds check, so the range must already lie inside the string.
    for (int i = 0; i < count; i++) bytes[at + i] = (char)(value >> (8 * i));
}

TEST(SectionHead, TheLauncherRefusesEveryDamagedField)
{
    /* Records start at 32: company (tag 1, n 6: "Co" and 0, padded to 8
     * bytes of value); product at 44; version at 60; the end at 80; zeros
     * up to the blob at 96. */
    struct {
        const char* what;
        // Positions follow from the layout above. The length is at 8: 6 gives 96 + 6 = 102, one
        // more than 101, while ~0 added to 96 wraps round to 95, so a plain sum would look as if
        // it fitted. The blob offset is at 20: 88 lies past the records and leaves room for the
        // blob, so only its alignment is wrong. The unknown record covers 80 to 87, and the zeros
        // from 88 on then end the list. A company tag of 9 is likewise skipped as unknown, which
        // leaves that text missing.
        std::function<void(std::string&)> doctor;
        bool parses;
    } cases[] = {
        {"as written", [](std::string&) {}, true},
        {"an unknown record after the texts is skipped",
         [](std::string& s) { put(s, 80, 9, 2); put(s, 82, 4, 2); put(s, 84, 0xDEADBEEF, 4); }, true},
        {"a cut marker", [](std::string& s) { s[7] = 'X'; }, false},
        {"layout version 2", [](std::string& s) { put(s, 16, 2, 4); }, false},
        {"layout version 0", [](std::string& s) { put(s, 16, 0, 4); }, false},
        {"a blob offset not a multiple of 16", [](std::string& s) { put(s, 20, 88, 4); }, false},
        {"a blob offset inside the fixed fields", [](std::string& s) { put(s, 20, 16, 4); }, false},
        {"a blob offset beyond the section", [](std::string& s) { put(s, 20, 0x1000, 4); }, false},
        {"a length one beyond the section", [](std::string& s) { put(s, 8, 6, 8); }, false},
        {"a length near 2^64", [](std::string& s) { put(s, 8, ~0ull, 8); }, false},
        {"a record running past the records", [](std::string& s) { put(s, 34, 0xFFF0, 2); }, false},
        {"a text with an odd length", [](std::string& s) { put(s, 34, 5, 2); }, false},
        {"a text without its final 0", [](std::string& s) { put(s, 40, 'x', 2); }, false},
        {"an empty text record", [](std::string& s) { put(s, 34, 0, 2); }, false},
        {"the list ended before the texts", [](std::string& s) { put(s, 32, 0, 2); }, false},
        {"the company missing", [](std::string& s) { put(s, 32, 9, 2); }, false},
        {"the whole section cut inside the fixed fields", [](std::string& s) { s.resize(31); }, false},
        {"the section cut inside the blob", [](std::string& s) { s.resize(s.size() - 1); }, false},
        {"outside the image: the head alone, the length past it",
         [](std::string& s) { put(s, 24, PACK_SECTION_FLAG_OUTSIDE, 4); s.resize(96); }, true},
        {"outside the image, a blob offset beyond the head",
         [](std::string& s) { put(s, 24, PACK_SECTION_FLAG_OUTSIDE, 4); s.resize(96); put(s, 20, 0x1000, 4); }, false},
    };
    for (const auto& c : cases) {
        std::string section = doctored(c.doctor);
        /* An exact-size copy, so any read past the end is caught by tools. */
        std::unique_ptr<unsigned char[]> exact(new unsigned char[section.size()]);
        memcpy(exact.get(), section.data(), section.size());
        // Starts with null pointers, so the check after a refusal can tell whether the parser
        // wrote to `blob` before giving up.
        ImageSettings settings{};
        EXPECT_EQ(parse_image_settings(exact.get(), section.size(), &settings), c.parses) << c.what;
        // Nothing more is checked for sections that parse, because `blob` may rightly be null
        // there, as it is outside the image.
        if (!c.parses) {
            EXPECT_EQ(settings.blob, nullptr) << c.what << ": left unchanged";
        }
    }
}
