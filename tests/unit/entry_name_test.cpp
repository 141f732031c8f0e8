// The rules of a single entry name, called in the test program itself: the
// names the packer refuses (packer/payload/names.h) and names that are
// fine however odd they look. Clashes between names need a whole walk and
// are checked through it (tests/e2e/extract_walk_test.cpp).
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "payload/entry_name.h"
#include "tests/support/process.h"

using namespace tolbek_test;

namespace {

struct NameCase {
    const char* name;
    std::wstring entry;
    bool accepted;
};

void PrintTo(const NameCase& c, std::ostream* os)
{
    *os << c.name;
}

class EntryName : public testing::TestWithParam<NameCase> {};

TEST_P(EntryName, IsAcceptedExactlyWhenThePackerWouldWriteIt)
{
    const NameCase& c = GetParam();
    uint32_t code = entry_name_problem(c.entry.data(), c.entry.size());
    EXPECT_EQ(code, c.accepted ? (uint32_t)ERROR_SUCCESS : (uint32_t)ERROR_INVALID_NAME) << narrow(c.entry);
}

const NameCase NAME_CASES[] = {
    // Accepted.
    {"plain", L"app.dll", true},
    {"nested", L"lib\\sub\\data.bin", true},
    {"leading_dot", L".config", true},
    {"two_leading_dots", L"..x", true},
    {"dots_inside", L"a..b\\c.d.e", true},
    {"blank_inside", L"with blank\\a b.txt", true},
    {"leading_blank", L" lead", true},
    {"non_ascii", L"gr\u00fc\u00dfe\\\u65e5\u672c.txt", true},
    {"surrogate_pair", L"\U0001F600.txt", true},
    {"device_name_inside_longer_name", L"CONSOLE.txt", true},
    {"device_prefix_without_dot", L"nul1", true},
    {"com_zero", L"COM0", true},
    {"com_ten", L"COM10", true},
    {"lpt_letter", L"LPTX", true},
    {"device_after_dot", L"x.CON", true},
    {"unit_0x7f", L"del\x7f", true},
    {"single_unit_1023", std::wstring(1023, L'n'), true},
    // Empty components: leading, doubled, trailing backslash; prefixes.
    {"leading_backslash", L"\\rooted.txt", false},
    {"double_backslash", L"a\\\\b", false},
    {"trailing_backslash", L"a\\", false},
    {"lone_backslash", L"\\", false},
    {"verbatim_prefix", L"\\\\?\\C:\\x.txt", false},
    {"device_prefix", L"\\\\.\\PhysicalDrive0", false},
    {"unc_prefix", L"\\\\server\\share\\x", false},
    // "." and "..".
    {"dot", L".", false},
    {"dot_component", L"a\\.\\b", false},
    {"dot_dot", L"..", false},
    {"dot_dot_first", L"..\\x.txt", false},
    {"dot_dot_inside", L"sub\\..\\..\\x.txt", false},
    {"dot_dot_last", L"sub\\..", false},
    // Trailing dot or blank.
    {"trailing_dot", L"app.dll.", false},
    {"trailing_dots", L"x...", false},
    {"trailing_blank", L"x ", false},
    {"folder_with_trailing_dot", L"dir.\\x.txt", false},
    {"folder_with_trailing_blank", L"dir \\x.txt", false},
    // Devices, in any ASCII case, alone or before an extension.
    {"con", L"CON", false},
    {"prn_lower", L"prn", false},
    {"aux_mixed", L"AuX", false},
    {"nul_with_extension", L"nul.txt", false},
    {"nul_with_two_extensions", L"NUL.tar.gz", false},
    {"com1", L"COM1", false},
    {"com9_lower", L"com9.log", false},
    {"lpt1", L"LPT1", false},
    {"lpt9_in_folder", L"sub\\lpt9", false},
    {"device_as_folder", L"con\\x.txt", false},
    // Characters Windows forbids in names.
    {"colon_drive", L"C:\\x.txt", false},
    {"colon_relative_drive", L"C:x.txt", false},
    {"colon_stream", L"x.txt:stream", false},
    {"forward_slash", L"a/b", false},
    {"less_than", L"a<b", false},
    {"greater_than", L"a>b", false},
    {"double_quote", L"a\"b", false},
    {"pipe", L"a|b", false},
    {"question_mark", L"a?b", false},
    {"asterisk", L"*.dll", false},
    {"control_first", L"\x01x", false},
    {"control_tab", L"a\tb", false},
    {"control_last", L"x\x1f", false},
};

INSTANTIATE_TEST_SUITE_P(Names, EntryName, testing::ValuesIn(NAME_CASES),
                         [](const testing::TestParamInfo<NameCase>& info) { return info.param.name; });

}  // namespace
