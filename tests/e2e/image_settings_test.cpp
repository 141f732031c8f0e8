// The launcher's own payload section: a launcher copy whose section head is
// damaged in one field must stop with the decoding failure, extract nothing
// and leave nothing behind; the undamaged copy runs (the control).
#include <gtest/gtest.h>

#include <functional>

#include "tests/e2e/launcher_run.h"
#include "tests/reliability/payload_section.h"

using namespace tolbek_test;

namespace {

// Offsets in the section head (common/section.h).
const size_t VERSION_AT = 16;
const size_t BLOB_OFFSET_AT = 20;
const size_t FIRST_RECORD_AT = 32;

void put32(std::string& image, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; i++) image[at + i] = (char)(value >> (8 * i));
}

struct HeadCase {
    const char* name;
    // Changes the image; `head` is the section's file offset.
    std::function<void(std::string& image, size_t head)> doctor;
    bool runs;
};

void PrintTo(const HeadCase& c, std::ostream* os)
{
    *os << c.name;
}

class DamagedSectionHead : public testing::TestWithParam<HeadCase> {};

TEST_P(DamagedSectionHead, StopsWithTheDecodingFailure)
{
    const HeadCase& c = GetParam();
    std::string image = read_file(launcher_path(L"app"));
    PayloadSection section;
    ASSERT_TRUE(find_payload_section(image, &section));
    c.doctor(image, section.length_offset - 8);

    PrivateFolder temp(L"e2e_head");
    std::wstring copy = temp.path() + L"\\head.exe";
    write_file(copy, image);
    PrivateFolder launch_temp(L"e2e_head_temp");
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
    EXPECT_TRUE(folder_entries(launch_temp.path()).empty()) << "something left behind";
}

const HeadCase HEAD_CASES[] = {
    {"undamaged", [](std::string&, size_t) {}, true},
    {"marker", [](std::string& i, size_t head) { i[head] = 'X'; }, false},
    {"layout_version", [](std::string& i, size_t head) { put32(i, head + VERSION_AT, 2); }, false},
    {"blob_offset_beyond_the_section",
     [](std::string& i, size_t head) { put32(i, head + BLOB_OFFSET_AT, 0x7FFFFFF0); }, false},
    {"blob_offset_unaligned", [](std::string& i, size_t head) { put32(i, head + BLOB_OFFSET_AT, 40); }, false},
    {"length_beyond_the_section",
     [](std::string& i, size_t head) { put32(i, head + 12, 1); /* high half of the u64 */ }, false},
    {"texts_missing", [](std::string& i, size_t head) { put32(i, head + FIRST_RECORD_AT, 0); }, false},
};

INSTANTIATE_TEST_SUITE_P(Launcher, DamagedSectionHead, testing::ValuesIn(HEAD_CASES),
                         [](const testing::TestParamInfo<HeadCase>& info) { return info.param.name; });

}  // namespace
