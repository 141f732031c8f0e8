/* ******************************************************************
 * pe_test.cpp — finding the payload in a launcher from its section
 * table, over small hand-made images: every field the search reads is
 * doctored in turn and must give an error, never a read outside.
 ****************************************************************** */
#include <gtest/gtest.h>

#include <string.h>

#include <functional>

#include "common/section.h"
#include "packer/image/settings.h"
#include "packer/pe/launcher_payload.h"
#include "packer/support/error.h"
#include "support.h"

/*-*******************************************************
 *  A minimal image
 *********************************************************/

/* Offsets in the image below. */
enum {
    PE_AT = 0x40,
    TABLE_AT = PE_AT + 4 + 20,     /* no optional header */
    PAYLOAD_SECTION = TABLE_AT + 40,
    RAW_AT = 0x200,
    BLOB_LENGTH = 37,
    SLACK = 11,
};

/* Little-endian stores into the image. */
static void put32(Bytes& image, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; i++) image[at + i] = (unsigned char)(value >> (8 * i));
}

static void put64(Bytes& image, size_t at, uint64_t value)
{
    for (int i = 0; i < 8; i++) image[at + i] = (unsigned char)(value >> (8 * i));
}

/* The head the packer writes for a blob of BLOB_LENGTH bytes. */
static std::string head(void)
{
    return section_head(ProductTexts{"Co", "Prod", {1, 2, 3, 4}}, TargetSettings{}, BLOB_LENGTH);
}

/* "MZ", the PE signature, a file header with two sections (.text and
 * .tolbek), and the payload section's content at RAW_AT: the head, the
 * blob and SLACK bytes more in its virtual size. */
static Bytes minimal_image(void)
{
    std::string content = head();
    Bytes image(RAW_AT + 0x200, 0);
    image[0] = 'M';
    image[1] = 'Z';
    put32(image, 0x3C, PE_AT);
    memcpy(&image[PE_AT], "PE\0\0", 4);
    image[PE_AT + 4 + 2] = 2; /* sections */
    memcpy(&image[TABLE_AT], ".text", 5);
    memcpy(&image[PAYLOAD_SECTION], PACK_SECTION_NAME, strlen(PACK_SECTION_NAME));
    put32(image, PAYLOAD_SECTION + 8, (uint32_t)content.size() + BLOB_LENGTH + SLACK); /* virtual size */
    put32(image, PAYLOAD_SECTION + 16, 0x200);                                        /* raw size */
    put32(image, PAYLOAD_SECTION + 20, RAW_AT);                                       /* raw pointer */
    memcpy(&image[RAW_AT], content.data(), content.size());
    return image;
}

/*-*******************************************************
 *  Cases
 *********************************************************/

struct ImageCase {
    const char* what;
    std::function<void(Bytes&)> doctor;
    const char* failure; /* part of the message; NULL when found */
};

static const size_t HEAD = head().size();

static const ImageCase IMAGE_CASES[] = {
    {"a well-formed image", [](Bytes&) {}, nullptr},
    {"the payload length filling the section", [](Bytes& i) { put64(i, RAW_AT + 8, BLOB_LENGTH + SLACK); }, nullptr},
    {"a file cut before the PE pointer", [](Bytes& i) { i.resize(0x3E); }, "cut short"},
    {"a PE pointer beyond the file", [](Bytes& i) { put32(i, 0x3C, 0xFFFFFFF0u); }, "cut short"},
    {"no PE signature", [](Bytes& i) { i[PE_AT + 1] = 'X'; }, "no PE signature"},
    {"more sections than the file holds", [](Bytes& i) { i[PE_AT + 4 + 3] = 0xFF; }, "section table"},
    {"an optional header beyond the file", [](Bytes& i) { i[PE_AT + 4 + 17] = 0xFF; }, "section table"},
    {"no payload section", [](Bytes& i) { i[PAYLOAD_SECTION + 1] = 'X'; }, "no .tolbek section"},
    {"a section name only starting alike", [](Bytes& i) { i[PAYLOAD_SECTION + 7] = 'x'; }, "no .tolbek section"},
    {"section content beyond the file", [](Bytes& i) { put32(i, PAYLOAD_SECTION + 20, 0xFFFFFF00u); },
     "outside the file"},
    {"a section too small for its marker", [](Bytes& i) { put32(i, PAYLOAD_SECTION + 8, 6); }, "marker"},
    {"a section too small for its head", [](Bytes& i) { put32(i, PAYLOAD_SECTION + 8, 24); }, "damaged"},
    {"no marker", [](Bytes& i) { i[RAW_AT] = 'X'; }, "marker"},
    {"another layout version", [](Bytes& i) { put32(i, RAW_AT + 16, 2); }, "damaged"},
    {"a blob offset inside the fixed fields", [](Bytes& i) { put32(i, RAW_AT + 20, 16); }, "damaged"},
    {"a blob offset beyond the section", [](Bytes& i) { put32(i, RAW_AT + 20, 0x10000); }, "damaged"},
    {"a length beyond the section", [](Bytes& i) { put64(i, RAW_AT + 8, BLOB_LENGTH + SLACK + 1); }, "damaged"},
    {"a length near 2^64", [](Bytes& i) { put64(i, RAW_AT + 8, ~0ull); }, "damaged"},
    {"a raw size smaller than the length", [](Bytes& i) { put32(i, PAYLOAD_SECTION + 16, (uint32_t)HEAD + 8); },
     "damaged"},
};

static void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.what; }

class PayloadSection : public ::testing::TestWithParam<ImageCase> {};

TEST_P(PayloadSection, IsFoundOrRefused)
{
    const ImageCase& c = GetParam();
    Bytes image = minimal_image();
    c.doctor(image);
    ASSERT_TRUE(looks_like_executable(image.data(), image.size()));
    /* An exact-size copy, so any read past the end is caught by tools. */
    std::unique_ptr<unsigned char[]> exact(new unsigned char[image.size()]);
    memcpy(exact.get(), image.data(), image.size());
    try {
        BlobPlace place = find_blob_in_executable(exact.get(), image.size());
        EXPECT_EQ(c.failure, nullptr) << c.what;
        EXPECT_EQ(place.offset, (uint64_t)RAW_AT + HEAD);
        EXPECT_EQ(place.length, read_u64(&image[RAW_AT + 8]));
    } catch (const PackError& error) {
        ASSERT_NE(c.failure, nullptr) << c.what << ": " << error.what();
        EXPECT_NE(std::string(error.what()).find(c.failure), std::string::npos) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PayloadSection, ::testing::ValuesIn(IMAGE_CASES),
                         [](const auto& info) { return test_name(info.param.what); });
