// A payload outside the image (packer --payload-outside): the launcher reads
// it through a read-only view of its own file, bounded by the range its
// section head records. A copy cut short, or with the payload or its range
// changed after packing, must stop with the decoding failure, as a damaged
// section does; a range that does not lie within the file stops it before
// anything is extracted, so nothing is left behind (a payload damaged
// inside its range fails where decoding meets the damage, and leaves what
// a damaged payload inside the image leaves). The undamaged copy runs (the
// control).
#include <gtest/gtest.h>

#include <functional>

#include "tests/e2e/launcher_run.h"
#include "tests/reliability/payload_section.h"

using namespace tolbek_test;

namespace {

uint64_t get64(const std::string& image, size_t at)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; i--) value = (value << 8) | (unsigned char)image[at + i];
    return value;
}

void put64(std::string& image, size_t at, uint64_t value)
{
    for (int i = 0; i < 8; i++) image[at + i] = (char)(value >> (8 * i));
}

struct OutsideCase {
    const char* name;
    // Changes the copy; the blob lies at [start, end) of the file and its
    // length field at `length_at`.
    std::function<void(std::string& image, size_t length_at, size_t start, size_t end)> doctor;
    bool runs;
    bool stops_before_extracting;
};

void PrintTo(const OutsideCase& c, std::ostream* os)
{
    *os << c.name;
}

class OutsidePayload : public testing::TestWithParam<OutsideCase> {};

TEST_P(OutsidePayload, IsReadWithinItsRangeOrStopsWithTheDecodingFailure)
{
    const OutsideCase& c = GetParam();
    std::string image = read_file(launcher_path(L"app_outside"));
    PayloadSection section;
    ASSERT_TRUE(find_payload_section(image, &section));
    ASSERT_EQ(section.capacity, 0u) << "the section maps the head alone";
    size_t end = section.blob_offset + (size_t)get64(image, section.length_offset);
    ASSERT_LE(end, image.size());
    c.doctor(image, section.length_offset, section.blob_offset, end);

    PrivateFolder temp(L"e2e_outside");
    std::wstring copy = temp.path() + L"\\outside.exe";
    write_file(copy, image);
    PrivateFolder launch_temp(L"e2e_outside_temp");
    ProcessOptions options;
    options.env[L"PROBE_APP_ACTIONS"] = L"exit:5";
    LauncherRun run = run_launcher(copy, {copy}, launch_temp.path(), options);
    if (c.runs) {
        EXPECT_EQ(run.result.exit_code, 5u);
        EXPECT_EQ(run.result.out, "");
    } else {
        EXPECT_EQ(run.result.exit_code, 2u);
        EXPECT_EQ(run.result.out, "Error, couldn't decode attached data.\n");
    }
    EXPECT_EQ(run.result.err, "");
    if (c.runs || c.stops_before_extracting) {
        EXPECT_TRUE(folder_entries(launch_temp.path()).empty()) << "something left behind";
    }
}

const OutsideCase OUTSIDE_CASES[] = {
    {"undamaged", [](std::string&, size_t, size_t, size_t) {}, true, false},
    {"data_appended_after_it", [](std::string& i, size_t, size_t, size_t) { i += std::string(5000, 'x'); }, true,
     false},
    {"cut_one_byte_short", [](std::string& i, size_t, size_t, size_t end) { i.resize(end - 1); }, false, true},
    {"cut_in_the_middle", [](std::string& i, size_t, size_t start, size_t end) { i.resize((start + end) / 2); },
     false, true},
    // The section's raw data ends the file: the image loads, the blob's
    // first bytes are there and the rest is not.
    {"cut_at_the_end_of_the_sections",
     [](std::string& i, size_t, size_t start, size_t) { i.resize((start + 0xFFF) & ~(size_t)0xFFF); }, false, true},
    {"the_length_one_past_the_file",
     [](std::string& i, size_t length_at, size_t start, size_t) { put64(i, length_at, i.size() - start + 1); }, false,
     true},
    {"the_length_near_2_64", [](std::string& i, size_t length_at, size_t, size_t) { put64(i, length_at, ~0ull - 8); },
     false, true},
    {"a_byte_changed_after_packing",
     [](std::string& i, size_t, size_t start, size_t end) { i[(start + end) / 2] ^= 0x5A; }, false, false},
    {"the_length_cutting_the_frame",
     [](std::string& i, size_t length_at, size_t start, size_t end) { put64(i, length_at, (end - start) / 2); }, false,
     false},
};

INSTANTIATE_TEST_SUITE_P(Launcher, OutsidePayload, testing::ValuesIn(OUTSIDE_CASES),
                         [](const testing::TestParamInfo<OutsideCase>& info) { return info.param.name; });

}  // namespace
