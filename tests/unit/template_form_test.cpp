// A template's form (paths/template.h, expand_template_form) and the names
// that have it (name_matches_form): the fixed text exactly, each slot
// a value of its token's exact form, a token that stands twice with one
// value. Names that only resemble a form are not taken.
#include <gtest/gtest.h>

#include <string>

#include "launcher/product.h"
#include "paths/template.h"

namespace {

const std::wstring PID(1, TEMPLATE_SLOT_PID);
const std::wstring TIME(1, TEMPLATE_SLOT_TIME);
const std::wstring TIME_US(1, TEMPLATE_SLOT_TIME_US);
const std::wstring RANDOM(1, TEMPLATE_SLOT_RANDOM);
const std::wstring VERSION(1, TEMPLATE_SLOT_VERSION);

std::wstring form_of(const wchar_t* template_text, unsigned kinds, bool* expanded)
{
    wchar_t out[4096];
    *expanded = expand_template_form(out, template_text, 4096, kinds);
    return out;
}

TEST(TemplateForm, TokensOfTheAskedKindsBecomeSlots)
{
    std::wstring product = tolbek_product_name;
    std::wstring version = tolbek_version_text;
    struct {
        const wchar_t* template_text;
        unsigned kinds;
        std::wstring last;
    } cases[] = {
        {L"C:\\x\\MyApp_{PID}_{TIME_US}", TEMPLATE_FORM_PER_RUN, L"MyApp_" + PID + L"_" + TIME_US},
        {L"C:\\x\\{random}-{time}-{Pid}", TEMPLATE_FORM_PER_RUN, RANDOM + L"-" + TIME + L"-" + PID},
        {L"C:\\x\\{PRODUCT}-{VERSION}", TEMPLATE_FORM_PER_VERSION, product + L"-" + VERSION},
        {L"C:\\x\\v{FILE_VERSION}.{product_version}", TEMPLATE_FORM_PER_VERSION, L"v" + VERSION + L"." + VERSION},
        // Tokens of the kind not asked for are expanded as always.
        {L"C:\\x\\{PRODUCT}-{VERSION}", TEMPLATE_FORM_PER_RUN, product + L"-" + version},
        {L"C:\\x\\a/b_{PID}", TEMPLATE_FORM_PER_RUN, L"b_" + PID},
    };
    for (const auto& c : cases) {
        bool expanded = false;
        std::wstring form = form_of(c.template_text, c.kinds, &expanded);
        EXPECT_TRUE(expanded) << c.template_text;
        EXPECT_EQ(std::wstring(form_last_component(form.c_str())), c.last) << c.template_text;
    }
}

TEST(TemplateForm, ATemplateHoldingASlotsUnitHasNoForm)
{
    std::wstring text = L"C:\\x\\a" + PID + L"_{PID}";
    bool expanded = true;
    form_of(text.c_str(), TEMPLATE_FORM_PER_RUN, &expanded);
    EXPECT_FALSE(expanded);
}

struct NameCase {
    std::wstring form;
    const wchar_t* name;
    bool matches;
    uint32_t process_id;
};

void PrintTo(const NameCase& c, std::ostream* os)
{
    std::string name;
    for (const wchar_t* p = c.name; *p; p++) name += (char)*p;
    *os << name;
}

class NameForm : public testing::TestWithParam<NameCase> {};

TEST_P(NameForm, MatchesOnlyTheExactForm)
{
    const NameCase& c = GetParam();
    FormValues values;
    values.has_process_id = false;
    values.process_id = 7;
    ASSERT_EQ(name_matches_form(c.name, c.form.c_str(), &values), c.matches);
    if (c.matches && c.form.find(TEMPLATE_SLOT_PID) != std::wstring::npos) {
        EXPECT_TRUE(values.has_process_id);
        EXPECT_EQ(values.process_id, c.process_id);
    }
}

const std::wstring APP = L"MyApp_" + PID + L"_" + TIME_US;
const std::wstring RUN = L"run-" + RANDOM + L"-" + TIME;
const std::wstring TWICE = L"a" + PID + L"b" + PID;
const std::wstring ADJACENT = PID + TIME_US + L"x";
const std::wstring VERSIONED = L"app-" + VERSION;

const NameCase NAME_CASES[] = {
    {APP, L"MyApp_1234_000042", true, 1234},
    {APP, L"MyApp_4294967295_999999", true, 4294967295u},
    {APP, L"MyApp_4294967296_999999", false, 0},  // above any process id
    {APP, L"MyApp_01234_000042", false, 0},       // a leading zero
    {APP, L"MyApp_0_000042", false, 0},
    {APP, L"MyApp__000042", false, 0},            // no id
    {APP, L"MyApp_1234_00042", false, 0},         // five digits
    {APP, L"MyApp_1234_0000420", false, 0},       // seven digits
    {APP, L"MyApp_1234_00004a", false, 0},
    {APP, L"myapp_1234_000042", false, 0},        // the fixed text in another case
    {APP, L"MyApp_1234_000042~", false, 0},       // more after the form
    {APP, L"xMyApp_1234_000042", false, 0},
    {APP, L"MyApp-1234_000042", false, 0},
    {APP, L"MyApp_+1234_000042", false, 0},
    {APP, L"MyApp_1234_000042 ", false, 0},
    {APP, L"MyApp_\x0661\x0662_000042", false, 0},  // digits of another script
    {RUN, L"run-IQHFT9HQGrI-133500000000000000", true, 0},
    {RUN, L"run-IQHFT9HQGrI-0", true, 0},
    {RUN, L"run-IQHFT9HQGrJ-133500000000000000", false, 0},   // a last character no name ends with
    {RUN, L"run-IQHFT9HQGr-133500000000000000", false, 0},    // ten characters
    {RUN, L"run-IQHFT9HQGrIA-133500000000000000", false, 0},  // twelve
    {RUN, L"run-IQHFT9HQG.I-133500000000000000", false, 0},
    {RUN, L"run-IQHFT9HQGrI-9223372036854775808", false, 0},  // past the largest count
    {RUN, L"run-IQHFT9HQGrI-0133500000000000000", false, 0},
    {TWICE, L"a77b77", true, 77},
    {TWICE, L"a77b78", false, 0},  // one token, two values
    {ADJACENT, L"12345678x", true, 12},
    {ADJACENT, L"123456x", false, 0},  // no room for an id before six digits
    {VERSIONED, L"app-1.0.0.3", true, 0},
    {VERSIONED, L"app-65535.65535.65535.65535", true, 0},
    {VERSIONED, L"app-1.0.0", false, 0},
    {VERSIONED, L"app-1.0.0.3.4", false, 0},
    {VERSIONED, L"app-1.0.0.03", false, 0},
    {VERSIONED, L"app-1.0.0.65536", false, 0},
    {VERSIONED, L"app-1.0..3", false, 0},
    {VERSIONED, L"app-1.0.0.3-old", false, 0},
    {VERSIONED, L"app-", false, 0},
    {VERSIONED, L"App-1.0.0.3", false, 0},
};

INSTANTIATE_TEST_SUITE_P(Names, NameForm, testing::ValuesIn(NAME_CASES));

}  // namespace
