/* ******************************************************************
 * settings_test.cpp — the inputs of a link: version numbers, product
 * texts, kit.conf, and how they are quoted into the generated sources.
 ****************************************************************** */
#include <gtest/gtest.h>

#include "packer/assembly.h"
#include "packer/error.h"
#include "packer/kit.h"
#include "packer/product.h"
#include "packer/resources.h"

/*-*******************************************************
 *  Version and texts
 *********************************************************/

TEST(Version, ReadsFourPartsEachUpTo65535)
{
    struct {
        const char* text;
        bool ok;
        const char* canonical;
    } cases[] = {
        {"1.0.0.0", true, "1.0.0.0"},      {"65535.65535.65535.65535", true, "65535.65535.65535.65535"},
        {"01.002.3.4", true, "1.2.3.4"},   {"1.2.3", false, ""},   {"1.2.3.4.5", false, ""},
        {"1.2.3.65536", false, ""},        {"1..3.4", false, ""},  {"1.2.3.4 ", false, ""},
        {"-1.2.3.4", false, ""},           {"a.b.c.d", false, ""}, {"", false, ""},
        {"99999999999999999999.0.0.0", false, ""},
    };
    for (const auto& c : cases) {
        unsigned version[4];
        EXPECT_EQ(parse_version(c.text, version), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(version_text(version), c.canonical);
        }
    }
}

TEST(ProductText, RefusesControlsAndBrokenUtf8)
{
    for (const char* fine : {"", "Tolbek", "Morvane.9K", "Caf\xc3\xa9 \"Q\" \\ & <x>"}) {
        EXPECT_EQ(product_text_problem(fine), nullptr) << fine;
    }
    for (const char* bad : {"two\nlines", "tab\t", "del\x7f", "\xff"}) {
        EXPECT_NE(product_text_problem(bad), nullptr) << testing::PrintToString(std::string(bad));
    }
}

/*-*******************************************************
 *  kit.conf
 *********************************************************/

TEST(KitConf, ReadsKeysAndLibraries)
{
    Kit kit;
    parse_kit_conf("# made by the build\r\ncompany=A=B Co\nproduct=P\nversion=1.2.3.4\nsystem_libs=user32  gdi32\nother=x\n",
                   &kit);
    EXPECT_EQ(kit.company, "A=B Co");
    EXPECT_EQ(kit.product, "P");
    EXPECT_EQ(kit.version, "1.2.3.4");
    EXPECT_EQ(kit.system_libs, (std::vector<std::string>{"user32", "gdi32"}));
}

TEST(KitConf, RefusesIncompleteOrOddFiles)
{
    const char* const bad[] = {
        "product=P\nversion=1.0.0.0\n",                                   /* no company */
        "company=C\nproduct=P\n",                                         /* no version */
        "company=C\nproduct=P\nversion=1.0.0.0\njunk line\n",
        "company=C\nproduct=P\nversion=1.0.0.0\nsystem_libs=user32 -Wl,--evil\n",
        "company=C\nproduct=P\nversion=1.0.0.0\nsystem_libs=a;b\n",
    };
    for (const char* text : bad) {
        Kit kit;
        EXPECT_THROW(parse_kit_conf(text, &kit), PackError) << text;
    }
}

/*-*******************************************************
 *  Quoting into generated sources
 *********************************************************/

TEST(Quoting, ResourceStringsDoubleQuotesAndBackslashes)
{
    EXPECT_EQ(rc_string("plain"), "\"plain\"");
    EXPECT_EQ(rc_string("say \"hi\""), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(rc_string("C:\\x"), "\"C:\\\\x\"");
}

TEST(Quoting, AssemblerStringsEscapeEverythingButSafeBytes)
{
    EXPECT_EQ(gas_string("/a/b-c_d.bin"), "\"/a/b-c_d.bin\"");
    EXPECT_EQ(gas_string("a \"b\"\\"), "\"a\\040\\042b\\042\\134\"");
    EXPECT_EQ(gas_string("\xc3\xa9"), "\"\\303\\251\"");
}

TEST(ResourceScript, HoldsTheTextsAndTheSplashOnlyWhenAsked)
{
    ProductTexts texts{"Co \"Q\"", "Prod", {1, 2, 3, 4}};
    std::string with = resource_script(texts, "app.exe", true);
    std::string without = resource_script(texts, "app.exe", false);
    EXPECT_NE(with.find("28 RCDATA \"splash.png\""), std::string::npos);
    EXPECT_EQ(without.find("RCDATA"), std::string::npos);
    EXPECT_NE(with.find("FILEVERSION 1,2,3,4\n"), std::string::npos);
    EXPECT_NE(with.find("VALUE \"CompanyName\", \"Co \"\"Q\"\"\""), std::string::npos);
    EXPECT_NE(with.find("VALUE \"ProductVersion\", \"1.2.3.4\""), std::string::npos);
    EXPECT_NE(with.find("VALUE \"OriginalFilename\", \"app.exe\""), std::string::npos);
}

TEST(PayloadAssembly, DefinesTheLaunchersSymbols)
{
    ProductTexts texts{"A", "\xc3\xa9", {1, 0, 0, 0}};
    std::string source = payload_assembly("/w/payload.bin", 1234, texts);
    for (const char* symbol : {"tolbek_payload_start:", "tolbek_payload_length:", "tolbek_company_name:",
                               "tolbek_product_name:", "tolbek_version_text:"}) {
        EXPECT_NE(source.find(symbol), std::string::npos) << symbol;
    }
    EXPECT_NE(source.find(".quad 1234\n"), std::string::npos);
    EXPECT_NE(source.find("tolbek_product_name:\n\t.short 233,0\n"), std::string::npos);
    EXPECT_NE(source.find("tolbek_version_text:\n\t.short 49,46,48,46,48,46,48,0\n"), std::string::npos);
}
