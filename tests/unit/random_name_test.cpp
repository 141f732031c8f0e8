// The {RANDOM} name: eight xorshift32 bytes in URL-safe base64 without
// padding. Pure functions, called in the test program itself; the expected
// names come from a second, bit-stream style encoder written here.
#include <gtest/gtest.h>

#include <stdint.h>

#include <string>

#include "paths/random_name.h"
#include "tests/support/process.h"

using namespace tolbek_test;

namespace {

const std::wstring ALPHABET = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// The last character carries only four bits of the final byte, followed by
// two zero bits, so only every fourth letter of the alphabet can appear.
const std::wstring LAST_CHARACTERS = L"AEIMQUYcgkosw048";

// Reads all 64 bits as one number and takes them six at a time, the last
// four bits padded with two zero bits.
std::wstring reference_name(uint32_t seed)
{
    uint32_t x = seed == 0 ? 1 : seed;
    uint64_t bits = 0;
    for (int i = 0; i < 8; i++) {
        x = x ^ (uint32_t)(x << 13);
        x = x ^ (x >> 17);
        x = x ^ (uint32_t)(x << 5);
        bits = (bits << 8) | (x & 0xFFu);
    }
    std::wstring name;
    for (int shift = 58; shift >= 4; shift -= 6) name.push_back(ALPHABET[(bits >> shift) & 63]);
    name.push_back(ALPHABET[(bits & 15) << 2]);
    return name;
}

std::wstring name_from_seed(uint32_t seed)
{
    wchar_t name[RANDOM_NAME_CAPACITY + 1];
    name[RANDOM_NAME_CAPACITY] = L'#';  // must stay untouched
    random_name_from_seed(seed, name);
    EXPECT_EQ(name[RANDOM_NAME_CAPACITY], L'#') << "wrote past the name";
    EXPECT_EQ(name[RANDOM_NAME_CAPACITY - 1], L'\0');
    return name;
}

TEST(RandomName, KnownNameOfSeedOne)
{
    EXPECT_EQ(name_from_seed(1), L"IQHFT9HQGrI");
}

TEST(RandomName, SeedZeroCountsAsOne)
{
    EXPECT_EQ(name_from_seed(0), L"IQHFT9HQGrI");
}

TEST(RandomName, ReferenceEncoderAgreesOnTheKnownName)
{
    // Guards the reference itself before the table below trusts it.
    EXPECT_EQ(reference_name(1), L"IQHFT9HQGrI");
}

class RandomNameFromSeed : public testing::TestWithParam<uint32_t> {};

TEST_P(RandomNameFromSeed, MatchesTheReferenceEncoding)
{
    EXPECT_EQ(narrow(name_from_seed(GetParam())), narrow(reference_name(GetParam())));
}

// Seeds with high bits set exercise the 32-bit wrap of the left shifts.
INSTANTIATE_TEST_SUITE_P(Seeds, RandomNameFromSeed,
                         testing::Values(2u, 3u, 255u, 12345u, 0x7FFFFFFFu, 0x80000000u, 0xDEADBEEFu,
                                         0xFFFFFFFFu));

TEST(RandomName, GeneratedNamesUseTheAlphabetAndEndOnAFourBitCharacter)
{
    for (int i = 0; i < 32; i++) {
        wchar_t name[RANDOM_NAME_CAPACITY + 1];
        name[RANDOM_NAME_CAPACITY] = L'#';
        generate_random_name(name);
        ASSERT_EQ(name[RANDOM_NAME_CAPACITY], L'#') << "wrote past the name";
        std::wstring text = name;
        ASSERT_EQ(text.size(), 11u) << narrow(text);
        EXPECT_EQ(text.find_first_not_of(ALPHABET), std::wstring::npos) << narrow(text);
        EXPECT_NE(LAST_CHARACTERS.find(text.back()), std::wstring::npos) << narrow(text);
    }
}

}  // namespace
