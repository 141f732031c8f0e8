// The marker's lines before its list (common/marker.h): what a launcher
// writes reads back, an older marker without the application line stays
// readable, and damaged markers of every kind read as no marker. The
// markers here are written from the documented layout by the test itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "common/fnv1a.h"
#include "common/marker.h"

namespace {

const char PAYLOAD_HEX[] = "00112233445566778899aabbccddeeff";
const char APPLICATION_HEX[] = "0123456789abcdef";
const char COMPLETED_HEX[] = "01dcb2a5f0e1d2c3";
const char LIST[] = "3\ta.txt\n0\tsub\\empty.txt\n";

uint64_t fnv1a(const std::string& bytes)
{
    return fnv1a64(FNV1A64_START, bytes.data(), bytes.size());
}

// ASCII text as UTF-16LE bytes.
std::string wide(const std::string& ascii)
{
    std::string bytes;
    for (char c : ascii) bytes += std::string{c, '\0'};
    return bytes;
}

std::string hex64(uint64_t value)
{
    char text[17];
    snprintf(text, sizeof(text), "%016llx", (unsigned long long)value);
    return text;
}

// A marker of the given lines after the first: the first line names the
// payload and the hash of those lines' bytes.
std::string marker_of(const std::string& rest_ascii)
{
    std::string rest = wide(rest_ascii);
    return wide(std::string("TOLBEK-EXTRACTED ") + PAYLOAD_HEX + " " + hex64(fnv1a(rest)) + "\n") + rest;
}

std::string application_line()
{
    return std::string("TOLBEK-APPLICATION ") + APPLICATION_HEX + " " + COMPLETED_HEX + "\n";
}

bool read(const std::string& bytes, MarkerFacts* facts)
{
    return marker_read(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), facts);
}

TEST(Marker, TheCurrentFormReadsBack)
{
    MarkerFacts facts;
    ASSERT_TRUE(read(marker_of(application_line() + LIST), &facts));
    const unsigned char payload[MARKER_IDENTITY_SIZE] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                                         0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    EXPECT_EQ(memcmp(facts.payload, payload, sizeof(payload)), 0);
    EXPECT_TRUE(facts.has_application);
    EXPECT_EQ(facts.application, 0x0123456789abcdefull);
    EXPECT_EQ(facts.completed, 0x01dcb2a5f0e1d2c3ull);
    EXPECT_EQ(facts.list_start, (size_t)MARKER_HEAD_UNITS + MARKER_APPLICATION_UNITS);
}

// Markers that launchers wrote before the application line: still a
// marker, of no known application.
TEST(Marker, TheOlderFormIsReadWithoutAnApplication)
{
    for (const std::string& list : {std::string(LIST), std::string()}) {
        MarkerFacts facts;
        ASSERT_TRUE(read(marker_of(list), &facts)) << list;
        EXPECT_FALSE(facts.has_application);
        EXPECT_EQ(facts.list_start, (size_t)MARKER_HEAD_UNITS);
    }
}

// What the writing functions make is what the reader takes.
TEST(Marker, WrittenLinesReadBack)
{
    unsigned char payload[MARKER_IDENTITY_SIZE];
    for (int i = 0; i < MARKER_IDENTITY_SIZE; i++) payload[i] = (unsigned char)(0xF0 - i);
    uint16_t application[MARKER_APPLICATION_UNITS];
    marker_application_line(application, 0xFEDCBA9876543210ull, 0x1122334455667788ull);
    std::string rest(reinterpret_cast<const char*>(application), sizeof(application));
    rest += wide(LIST);
    uint16_t head[MARKER_HEAD_UNITS];
    marker_head(head, payload,
                marker_hash(MARKER_HASH_START, reinterpret_cast<const unsigned char*>(rest.data()), rest.size()));
    std::string bytes = std::string(reinterpret_cast<const char*>(head), sizeof(head)) + rest;
    EXPECT_EQ(marker_hash(MARKER_HASH_START, reinterpret_cast<const unsigned char*>(rest.data()), rest.size()),
              fnv1a(rest));
    MarkerFacts facts;
    ASSERT_TRUE(read(bytes, &facts));
    EXPECT_EQ(memcmp(facts.payload, payload, sizeof(payload)), 0);
    EXPECT_TRUE(facts.has_application);
    EXPECT_EQ(facts.application, 0xFEDCBA9876543210ull);
    EXPECT_EQ(facts.completed, 0x1122334455667788ull);
}

struct DamageCase {
    const char* name;
    std::function<std::string()> bytes;
};

void PrintTo(const DamageCase& c, std::ostream* os)
{
    *os << c.name;
}

class DamagedMarker : public testing::TestWithParam<DamageCase> {};

// Every read stays within the bytes (the test program would fault on a
// read past a cut buffer copied to its exact size) and a damaged marker
// is no marker.
TEST_P(DamagedMarker, ReadsAsNone)
{
    std::string bytes = GetParam().bytes();
    std::unique_ptr<unsigned char[]> exact(new unsigned char[bytes.size() + 1]);
    memcpy(exact.get(), bytes.data(), bytes.size());
    MarkerFacts facts;
    memset(&facts, 0x5A, sizeof(facts));
    EXPECT_FALSE(marker_read(exact.get(), bytes.size(), &facts));
}

// The marker with `from` (UTF-16 text) replaced by `to` in its bytes.
std::string replaced(std::string bytes, const std::string& from, const std::string& to)
{
    size_t at = bytes.find(wide(from));
    if (at == std::string::npos) return "the case's text is not in the marker";
    return bytes.replace(at, wide(from).size(), wide(to));
}

std::string current()
{
    return marker_of(application_line() + LIST);
}

const DamageCase DAMAGE_CASES[] = {
    {"empty", [] { return std::string(); }},
    {"odd_size", [] { return current() + "x"; }},
    {"cut_in_the_tag", [] { return current().substr(0, 10); }},
    {"cut_in_the_identity", [] { return current().substr(0, 2 * 30); }},
    {"cut_before_the_first_line_ends", [] { return current().substr(0, 2 * (MARKER_HEAD_UNITS - 1)); }},
    {"other_tag", [] { return replaced(current(), "TOLBEK-EXTRACTED ", "TOLBEK-EXTRACTEX "); }},
    {"upper_case_identity", [] { return replaced(current(), "aabbcc", "AABBCC"); }},
    {"blank_for_a_digit", [] { return replaced(current(), "00112233", "0011 233"); }},
    {"no_blank_before_the_hash", [] { return replaced(current(), "eeff ", "eeffx"); }},
    {"hash_of_other_bytes", [] { return marker_of(application_line() + LIST) + wide("1\tb\n"); }},
    {"list_edited", [] { return replaced(current(), "3\ta.txt", "4\ta.txt"); }},
    {"application_line_edited", [] { return replaced(current(), APPLICATION_HEX, "0123456789abcdee"); }},
    {"application_line_cut", [] { return marker_of(application_line().substr(0, 30)); }},
    {"application_line_alone_cut", [] { return marker_of("TOLBEK-APPLICATION 0123"); }},
    {"application_line_without_its_end", [] { return marker_of(application_line().substr(0, 52) + LIST); }},
    {"application_tag_changed", [] {
         return marker_of(std::string("TOLBEK-APPLICATIOM ") + APPLICATION_HEX + " " + COMPLETED_HEX + "\n");
     }},
    {"application_upper_case", [] {
         return marker_of(std::string("TOLBEK-APPLICATION 0123456789ABCDEF ") + COMPLETED_HEX + "\n" + LIST);
     }},
    {"application_without_the_blank", [] {
         return marker_of(std::string("TOLBEK-APPLICATION ") + APPLICATION_HEX + "-" + COMPLETED_HEX + "\n");
     }},
    {"application_time_short", [] {
         return marker_of(std::string("TOLBEK-APPLICATION ") + APPLICATION_HEX + " 01dcb2a5f0e1d2c\n0\tx\n");
     }},
    {"application_line_longer", [] {
         return marker_of(std::string("TOLBEK-APPLICATION ") + APPLICATION_HEX + " " + COMPLETED_HEX + "0\n");
     }},
    {"a_line_of_text_where_the_list_starts", [] { return marker_of("Text\n"); }},
};

INSTANTIATE_TEST_SUITE_P(Damage, DamagedMarker, testing::ValuesIn(DAMAGE_CASES),
                         [](const testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

}  // namespace
