/* ******************************************************************
 * manifest_test.cpp — the XML reader behind --manifest, the manifest
 * check, and the execution level read from a program's manifest and
 * written into the kit's.
 ****************************************************************** */
#include <gtest/gtest.h>

#include "packer/image/manifest.h"
#include "packer/image/xml_reader.h"
#include "packer/support/error.h"

static const std::string HEAD = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

static std::string level_manifest(const std::string& attributes)
{
    return HEAD +
           "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
           "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">\n"
           "    <security><requestedPrivileges>\n"
           "      <requestedExecutionLevel " +
           attributes +
           "/>\n"
           "    </requestedPrivileges></security>\n"
           "  </trustInfo>\n"
           "</assembly>\n";
}

/*-*******************************************************
 *  Well-formed or not
 *********************************************************/

struct XmlCase {
    const char* name;
    std::string text;
    const char* refusal; /* nullptr: taken */
};

static void PrintTo(const XmlCase& c, std::ostream* os)
{
    *os << c.name;
}

static const XmlCase XML_CASES[] = {
    {"the_kits_shape", level_manifest("level=\"asInvoker\" uiAccess=\"false\""), nullptr},
    {"a_byte_order_mark", "\xEF\xBB\xBF" + HEAD + "<assembly/>", nullptr},
    {"no_declaration", "<assembly manifestVersion='1.0'></assembly>", nullptr},
    {"a_prefixed_root", "<asmv1:assembly xmlns:asmv1=\"urn:schemas-microsoft-com:asm.v1\"/>", nullptr},
    {"comments_instructions_cdata_references",
     HEAD + "<!-- c --><?pi x?><assembly a=\"&lt;&#65;&#x42;&amp;\"><![CDATA[<raw>]]>t&gt;<!-- -->\n</assembly>\n<!--e-->",
     nullptr},
    {"non_ascii_text", "<assembly d=\"Caf\xC3\xA9\">\xE2\x82\xAC</assembly>", nullptr},
    {"empty", "", "no root element"},
    {"only_a_declaration", HEAD, "no root element"},
    {"another_root", "<application/>", "not <assembly>"},
    {"an_unclosed_root", HEAD + "<assembly>\n<a>\n</a>\n", "the document ends inside an element"},
    {"crossed_tags", "<assembly><a><b></a></b></assembly>", "</a> closes <b>"},
    {"two_roots", "<assembly/><assembly/>", "something follows the root element"},
    {"text_after_the_root", "<assembly/>x", "something follows the root element"},
    {"an_unquoted_value", "<assembly a=1/>", "not quoted"},
    {"a_value_not_closed", "<assembly a=\"1/>", "an attribute value is not closed"},
    {"a_less_than_in_a_value", "<assembly a=\"<\"/>", "'<' inside an attribute value"},
    {"an_attribute_twice", "<assembly a=\"1\" a=\"2\"/>", "attribute a is given twice"},
    {"attributes_without_a_blank", "<assembly a=\"1\"b=\"2\"/>", "a blank expected"},
    {"an_unknown_entity", "<assembly>&nbsp;</assembly>", "an unknown entity &nbsp;"},
    {"a_bare_ampersand", "<assembly>a & b</assembly>", "'&' starts no reference"},
    {"a_reference_to_nul", "<assembly a=\"&#0;\"/>", "does not allow"},
    {"a_reference_out_of_range", "<assembly a=\"&#x110000;\"/>", "out of range"},
    {"a_document_type", "<!DOCTYPE assembly [<!ENTITY x \"y\">]><assembly/>", "document type declaration"},
    {"a_late_declaration", "<assembly><?xml version=\"1.0\"?></assembly>", "XML declaration stands only at the very start"},
    {"a_double_hyphen_in_a_comment", "<assembly><!-- a -- b --></assembly>", "\"--\" inside a comment"},
    {"an_unclosed_comment", "<assembly><!-- a </assembly>", "a comment is not closed"},
    {"an_unclosed_cdata", "<assembly><![CDATA[ x </assembly>", "a CDATA section is not closed"},
    {"cdata_end_in_text", "<assembly>]]></assembly>", "\"]]>\" in text"},
    {"not_utf8", "<assembly d=\"\xC3\"/>", "not UTF-8"},
    {"utf16", std::string("<\0a\0/\0>\0", 8), "control character"},
    {"a_control_character", "<assembly>\x01</assembly>", "control character"},
    {"a_name_starting_with_a_digit", "<1assembly/>", "a name expected"},
    {"too_deep", [] {
         std::string text = "<assembly>";
         for (int i = 0; i < 100; i++) text += "<a>";
         for (int i = 0; i < 100; i++) text += "</a>";
         return text + "</assembly>";
     }(),
     "nest deeper than 64"},
    {"too_large", "<assembly>" + std::string(1u << 20, ' ') + "</assembly>", "larger than 1 MiB"},
};

class ManifestCheck : public ::testing::TestWithParam<XmlCase> {};

TEST_P(ManifestCheck, TakesAWellFormedAssemblyAndRefusesTheRestWithItsReason)
{
    const XmlCase& c = GetParam();
    try {
        check_manifest(c.text, "--manifest 'm.xml'");
        EXPECT_EQ(c.refusal, nullptr) << "taken";
    } catch (const PackError& error) {
        std::string message = error.what();
        ASSERT_NE(c.refusal, nullptr) << message;
        EXPECT_EQ(message.rfind("--manifest 'm.xml' is not an application manifest: ", 0), 0u) << message;
        EXPECT_NE(message.find(c.refusal), std::string::npos) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << "one line";
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, ManifestCheck, ::testing::ValuesIn(XML_CASES),
                         [](const ::testing::TestParamInfo<XmlCase>& info) { return info.param.name; });

TEST(XmlReader, NamesTheLineOfTheFault)
{
    try {
        read_xml("<assembly>\n<a>\n</b>\n</assembly>", [](const XmlElement&) {});
        ADD_FAILURE() << "taken";
    } catch (const XmlError& error) {
        EXPECT_NE(std::string(error.what()).find("(line 3)"), std::string::npos) << error.what();
    }
}

TEST(XmlReader, GivesEachElementItsDepthAndItsValuesReplaced)
{
    std::vector<std::pair<std::string, size_t>> seen;
    std::string value;
    read_xml("<r><a x=\"&quot;1&#x20AC;\"><b/></a><c/></r>", [&](const XmlElement& element) {
        seen.push_back({element.name, element.depth});
        if (element.name == "a") value = element.attributes.at(0).value;
    });
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, size_t>>{{"r", 0}, {"a", 1}, {"b", 2}, {"c", 1}}));
    EXPECT_EQ(value, "\"1\xE2\x82\xAC");
}

/*-*******************************************************
 *  The execution level
 *********************************************************/

struct LevelCase {
    const char* name;
    std::string manifest;
    const char* level; /* execution_level_text, or the refusal */
    bool refused;
};

static void PrintTo(const LevelCase& c, std::ostream* os)
{
    *os << c.name;
}

static const LevelCase LEVEL_CASES[] = {
    {"as_invoker", level_manifest("level=\"asInvoker\" uiAccess=\"false\""), "asInvoker", false},
    {"require_administrator", level_manifest("level=\"requireAdministrator\" uiAccess=\"false\""),
     "requireAdministrator", false},
    {"highest_available_without_ui_access", level_manifest("level='highestAvailable'"), "highestAvailable", false},
    {"ui_access_first_and_other_case", level_manifest("uiAccess=\"TRUE\" level=\"RequireAdministrator\""),
     "requireAdministrator, uiAccess", false},
    {"a_prefixed_element", HEAD +
                               "<assembly xmlns:v3=\"urn:schemas-microsoft-com:asm.v3\"><v3:trustInfo><v3:security>"
                               "<v3:requestedPrivileges><v3:requestedExecutionLevel level=\"requireAdministrator\"/>"
                               "</v3:requestedPrivileges></v3:security></v3:trustInfo></assembly>",
     "requireAdministrator", false},
    {"none", HEAD + "<assembly/>", "none", false},
    {"an_unknown_level", level_manifest("level=\"root\""), "no level Windows knows (\"root\")", true},
    {"no_level", level_manifest("uiAccess=\"false\""), "no level Windows knows (none)", true},
    {"a_bad_ui_access", level_manifest("level=\"asInvoker\" uiAccess=\"maybe\""), "neither true nor false", true},
    {"malformed", "<assembly>", "is not an application manifest", true},
};

class ExecutionLevelOf : public ::testing::TestWithParam<LevelCase> {};

TEST_P(ExecutionLevelOf, ReadsTheLevelAndUiAccess)
{
    const LevelCase& c = GetParam();
    try {
        std::optional<ExecutionLevel> level = manifest_execution_level(c.manifest, "--exe 'p.exe': its manifest");
        EXPECT_FALSE(c.refused) << "taken";
        EXPECT_EQ(execution_level_text(level), c.level);
    } catch (const PackError& error) {
        EXPECT_TRUE(c.refused) << error.what();
        EXPECT_EQ(std::string(error.what()).rfind("--exe 'p.exe': its manifest", 0), 0u) << error.what();
        EXPECT_NE(std::string(error.what()).find(c.level), std::string::npos) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, ExecutionLevelOf, ::testing::ValuesIn(LEVEL_CASES),
                         [](const ::testing::TestParamInfo<LevelCase>& info) { return info.param.name; });

/* Only the two values change; every other byte stays the kit's. */
TEST(ManifestWithExecutionLevel, ReplacesTheValuesAndNothingElse)
{
    struct {
        std::string kit;
        ExecutionLevel level;
        std::string expected;
    } cases[] = {
        {level_manifest("level=\"asInvoker\" uiAccess=\"false\""), {"requireAdministrator", false},
         level_manifest("level=\"requireAdministrator\" uiAccess=\"false\"")},
        {level_manifest("uiAccess='false'  level='asInvoker'"), {"highestAvailable", true},
         level_manifest("uiAccess='true'  level='highestAvailable'")},
        {level_manifest("level=\"asInvoker\" uiAccess=\"false\""), {"asInvoker", false},
         level_manifest("level=\"asInvoker\" uiAccess=\"false\"")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(manifest_with_execution_level(c.kit, c.level, "kit"), c.expected);
    }
    EXPECT_THROW(manifest_with_execution_level(HEAD + "<assembly/>", {"asInvoker", false}, "kit"), PackError);
    EXPECT_THROW(manifest_with_execution_level(level_manifest("level=\"asInvoker\""), {"asInvoker", false}, "kit"),
                 PackError);
}
