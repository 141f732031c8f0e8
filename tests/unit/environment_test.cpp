// Environment access: the 39-character bound on names (a longer name ends
// the process silently), values that round-trip unchanged, and an empty
// value that reads like an unset one. Run through core_probe, which prints
// the value it read or <none>.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/probe.h"

using namespace tolbek_test;

namespace {

const std::wstring NAME_39(39, L'N');
const std::wstring NAME_40(40, L'N');
// Largest value the system keeps: 32767 code units.
const std::wstring LONGEST_VALUE(32767, L'v');

struct EnvironmentCase {
    const char* name;
    std::vector<std::wstring> arguments;
    EnvChanges env;
    DWORD exit_code;
    std::wstring out;  // exact standard output, before the final newline
};

void PrintTo(const EnvironmentCase& c, std::ostream* os)
{
    *os << c.name;
}

class Environment : public testing::TestWithParam<EnvironmentCase> {};

TEST_P(Environment, ReadsAndWritesWithinTheNameBound)
{
    const EnvironmentCase& c = GetParam();
    ProcessOptions options;
    options.env = c.env;
    ProcessResult result = run_probe(c.arguments, options);
    EXPECT_EQ(result.exit_code, c.exit_code);
    if (c.exit_code == 3) {
        EXPECT_EQ(result.out, "");
    } else {
        EXPECT_EQ(result.out, narrow(c.out) + "\n");
    }
    EXPECT_EQ(result.err, "");
}

const EnvironmentCase ENVIRONMENT_CASES[] = {
    {"name_of_39_set_and_read", {L"env-set", NAME_39, L"value"}, {}, 0, L"value"},
    {"name_of_39_inherited", {L"env-get", NAME_39}, {{NAME_39, L"from parent"}}, 0, L"from parent"},
    {"name_of_40_set_aborts", {L"env-set", NAME_40, L"value"}, {}, 3, L""},
    {"name_of_40_read_aborts", {L"env-get", NAME_40}, {{NAME_40, L"x"}}, 3, L""},
    {"unset_reads_none", {L"env-get", L"TOLBEK_TEST_VARIABLE"}, {{L"TOLBEK_TEST_VARIABLE", std::nullopt}}, 0,
     L"<none>"},
    {"inherited_empty_reads_none", {L"env-get", L"TOLBEK_TEST_VARIABLE"}, {{L"TOLBEK_TEST_VARIABLE", L""}}, 0,
     L"<none>"},
    {"set_empty_reads_none", {L"env-set", L"TOLBEK_TEST_VARIABLE", L""}, {{L"TOLBEK_TEST_VARIABLE", L"old"}}, 0,
     L"<none>"},
    {"set_overwrites_inherited", {L"env-set", L"TOLBEK_TEST_VARIABLE", L"new"}, {{L"TOLBEK_TEST_VARIABLE", L"old"}},
     0, L"new"},
    {"non_ascii_value_kept", {L"env-set", L"TOLBEK_TEST_VARIABLE", L"Gr\u00FC\u00DFe \u2713 \U0001F600"}, {}, 0,
     L"Gr\u00FC\u00DFe \u2713 \U0001F600"},
    {"blanks_in_value_kept", {L"env-get", L"TOLBEK_TEST_VARIABLE"}, {{L"TOLBEK_TEST_VARIABLE", L"  a b  "}}, 0,
     L"  a b  "},
    {"longest_value_read_whole", {L"env-get", L"TOLBEK_TEST_VARIABLE"}, {{L"TOLBEK_TEST_VARIABLE", LONGEST_VALUE}}, 0,
     LONGEST_VALUE},
};

INSTANTIATE_TEST_SUITE_P(Variables, Environment, testing::ValuesIn(ENVIRONMENT_CASES),
                         [](const testing::TestParamInfo<EnvironmentCase>& info) { return info.param.name; });

}  // namespace
