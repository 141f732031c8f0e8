/* ******************************************************************
 * wire_readers_test.cpp — the little-endian reader and writer and the
 * FNV-1a hash that the launcher and the packer share (common/).
 *
 * Known values, not a second implementation: a byte order turned round, a
 * byte sign-extended, a read past its width or a hash that restarts
 * between pieces each gives a wrong number in one of the rows.
 ****************************************************************** */
#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "common/fnv1a.h"
#include "common/little_endian.h"

namespace {

/*-*******************************************************
 *  Little-endian numbers
 *********************************************************/

struct NumberCase {
    const char* what;
    std::vector<unsigned char> bytes;
    int count;
    uint64_t value;
};

std::ostream& operator<<(std::ostream& out, const NumberCase& c) { return out << c.what; }

const NumberCase NUMBER_CASES[] = {
    {"none", {0xAA}, 0, 0},
    {"one byte", {0x7F}, 1, 0x7F},
    {"high bit of one byte", {0xFF}, 1, 0xFF},
    {"two bytes, least first", {0x34, 0x12}, 2, 0x1234},
    {"high byte of two", {0x00, 0x80}, 2, 0x8000},
    {"four bytes", {0x78, 0x56, 0x34, 0x12}, 4, 0x12345678},
    {"four bytes, each high", {0x80, 0x81, 0x82, 0x83}, 4, 0x83828180},
    {"eight bytes", {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, 8, 0x0807060504030201ull},
    {"eight bytes, top bit", {0x01, 0, 0, 0, 0, 0, 0, 0x80}, 8, 0x8000000000000001ull},
    {"all ones", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 8, UINT64_MAX},
    {"three of four bytes", {0x01, 0x02, 0x03, 0xFF}, 3, 0x030201},
    {"two of eight bytes", {0xCD, 0xAB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 2, 0xABCD},
};

class LittleEndian : public ::testing::TestWithParam<NumberCase> {};

TEST_P(LittleEndian, ReadsExactlyItsBytesLeastSignificantFirst)
{
    const NumberCase& c = GetParam();
    EXPECT_EQ(read_le(c.bytes.data(), c.count), c.value);
}

// At an odd address as well: the formats put numbers at any offset.
TEST_P(LittleEndian, ReadsAtAnyOffset)
{
    const NumberCase& c = GetParam();
    std::vector<unsigned char> shifted(1, 0xEE);
    shifted.insert(shifted.end(), c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(read_le(shifted.data() + 1, c.count), c.value);
}

// The fixed widths read what read_le reads for their width.
TEST_P(LittleEndian, FixedWidthsAgree)
{
    std::vector<unsigned char> bytes = GetParam().bytes;
    bytes.resize(8, 0x5A);
    EXPECT_EQ(read_le16(bytes.data()), read_le(bytes.data(), 2));
    EXPECT_EQ(read_le32(bytes.data()), read_le(bytes.data(), 4));
    EXPECT_EQ(read_le64(bytes.data()), read_le(bytes.data(), 8));
}

// Writing is reading turned round: the row's value gives the row's bytes
// of its width, at any offset, and the bytes after them stay as they were.
TEST_P(LittleEndian, WritesExactlyItsBytesLeastSignificantFirst)
{
    const NumberCase& c = GetParam();
    std::vector<unsigned char> out(10, 0xEE);
    write_le(out.data() + 1, c.value, c.count);
    std::vector<unsigned char> expected(1, 0xEE);
    expected.insert(expected.end(), c.bytes.begin(), c.bytes.begin() + c.count);
    expected.resize(10, 0xEE);
    EXPECT_EQ(out, expected);
}

INSTANTIATE_TEST_SUITE_P(Table, LittleEndian, ::testing::ValuesIn(NUMBER_CASES));

// A value wider than the width it is written in loses its high bytes.
TEST(LittleEndianWrite, KeepsOnlyTheLowBytesOfAWiderValue)
{
    std::vector<unsigned char> out(4, 0xEE);
    write_le(out.data(), 0x1122334455667788ull, 3);
    EXPECT_EQ(out, (std::vector<unsigned char>{0x88, 0x77, 0x66, 0xEE}));
}

/*-*******************************************************
 *  FNV-1a, 64 bits
 *********************************************************/

struct HashCase {
    const char* what;
    std::string bytes;
    uint64_t hash;
};

std::ostream& operator<<(std::ostream& out, const HashCase& c) { return out << c.what; }

// The first three are the published test values of FNV-1a 64.
const HashCase HASH_CASES[] = {
    {"nothing", std::string(), 0xCBF29CE484222325ull},
    {"a", "a", 0xAF63DC4C8601EC8Cull},
    {"foobar", "foobar", 0x85944171F73967E8ull},
    {"a byte with the high bit", "\xFF", 0xAF64724C8602EB6Eull},
    {"zero and high bytes", std::string("\x00\x80\xFF\x7F", 4), 0xF8E6077D2A3A206Bull},
    {"UTF-16LE text", std::string("T\0O\0L\0B\0E\0K\0", 12), 0x4B46B4C1A8B70BDEull},
};

class Fnv1a : public ::testing::TestWithParam<HashCase> {};

TEST_P(Fnv1a, GivesTheKnownHash)
{
    const HashCase& c = GetParam();
    EXPECT_EQ(fnv1a64(FNV1A64_START, c.bytes.data(), c.bytes.size()), c.hash);
}

// A marker's list is hashed line by line: every split gives the same hash.
TEST_P(Fnv1a, GoesOnFromAPieceAtEverySplit)
{
    const HashCase& c = GetParam();
    for (size_t split = 0; split <= c.bytes.size(); split++) {
        uint64_t first = fnv1a64(FNV1A64_START, c.bytes.data(), split);
        EXPECT_EQ(fnv1a64(first, c.bytes.data() + split, c.bytes.size() - split), c.hash) << "split at " << split;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Fnv1a, ::testing::ValuesIn(HASH_CASES));

}  // namespace
