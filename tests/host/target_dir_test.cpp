/* ******************************************************************
 * target_dir_test.cpp — the chosen extraction folder: which templates the
 * packer takes, which name a folder that later starts reuse, the payload
 * identity, and the settings records the launcher reads back.
 ****************************************************************** */
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "launcher/image_settings.h"
#include "packer/image/settings.h"
#include "packer/image/payload_identity.h"
#include "packer/image/section.h"
#include "packer/check/target_template.h"
#include "support.h"

/*-*******************************************************
 *  Template checks
 *********************************************************/

TEST(TargetTemplate, TakesAbsoluteTemplatesOfKnownTokens)
{
    struct {
        const char* text;
        bool persistent;
    } cases[] = {
        {DEFAULT_TARGET_TEMPLATE, false},
        {"{TEMP}\\kept", true},
        {"{temp}\\Kept\\{product}-{Version}", true},
        {"{CACHE_DIR}\\{COMPANY}\\{PRODUCT}\\{VERSION}", true},
        {"{HOME}\\.apps\\{PROGRAM_BASE}", true},
        {"{PROGRAM_DIR}\\run", true},
        {"{TEMP}/forward/slashes", true},
        {"{TEMP}\\x_{RANDOM}", false},
        {"{TEMP}\\x_{TIME}", false},
        {"{TEMP}\\x_{time_us}", false},
        {"{TEMP}\\{PID}", false},
        {"C:\\Apps\\{PRODUCT}", true},
        {"d:/apps", true},
        {"\\\\host\\share\\apps", true},
        {"{TEMP}\\{FILE_VERSION}{PRODUCT_VERSION}", true},
        {"{TEMP}\\caf\xc3\xa9", true},
    };
    for (const auto& c : cases) {
        std::optional<std::string> problem = target_template_problem(c.text);
        EXPECT_FALSE(problem.has_value()) << c.text << ": " << problem.value_or("");
        EXPECT_EQ(target_template_is_persistent(c.text), c.persistent) << c.text;
    }
}

TEST(TargetTemplate, RefusesWithAReason)
{
    struct {
        const char* text;
        const char* says;
    } cases[] = {
        {"", "is empty"},
        {"{TEMPDIR}\\x", "unknown token {TEMPDIR}"},
        {"{TEMP}\\{}", "empty token"},
        {"{TEMP}\\{PRODUCT", "not closed"},
        {"{TEMP}\\{PRO{DUCT}", "not closed"},
        {"{TEMP}\\x}", "closes no token"},
        {"relative\\folder", "not an absolute path"},
        {"\\rooted\\without\\drive", "not an absolute path"},
        {"C:relative", "not an absolute path"},
        {"\\\\host", "not an absolute path"},
        {"\\\\host\\\\x", "not an absolute path"},
        {"{PRODUCT}\\x", "not an absolute path"},
        {"{PID}", "not an absolute path"},
        {"{TEMP}", "go on with '\\'"},
        {"{TEMP}x", "go on with '\\'"},
        {"{TEMP}{PRODUCT}", "go on with '\\'"},
        {"{TEMP}\\", "names no folder"},
        {"C:\\", "names no folder"},
        {"{TEMP}\\a\\\\b", "empty path component"},
        {"{TEMP}\\a\\", "empty path component"},
        {"{TEMP}\\..\\x", "'..' path component"},
        {"{TEMP}\\a\\.\\b", "'.' path component"},
        {"{TEMP}\\a:b", "character Windows refuses"},
        {"{TEMP}\\a*b", "character Windows refuses"},
        {"{TEMP}\\a\"b", "character Windows refuses"},
        {"{TEMP}\\a\tb", "control character"},
        {"{TEMP}\\\xff", "not valid UTF-8"},
    };
    for (const auto& c : cases) {
        std::optional<std::string> problem = target_template_problem(c.text);
        ASSERT_TRUE(problem.has_value()) << c.text;
        EXPECT_NE(problem->find(c.says), std::string::npos) << c.text << ": " << *problem;
        EXPECT_EQ(problem->find('\n'), std::string::npos) << c.text;
    }
}

/* The packer refuses a bad template before any work: status 2, one line
 * naming the option and the template, no output. */
TEST(TargetTemplate, TheCommandLineRefusesABadTemplate)
{
    ScratchFolder scratch;
    for (const char* command : {"build", "link"}) {
        std::vector<std::string> arguments = {command, "--target-dir", "kept\\{NOPE}", "-o", scratch / "x.exe"};
        if (std::string(command) == "build") arguments.insert(arguments.end(), {"--dll", scratch / "app.dll"});
        else arguments.insert(arguments.end(), {"--blob", scratch / "app.bin"});
        PackRun run = run_pack(arguments);
        EXPECT_EQ(run.status, 2) << command;
        EXPECT_EQ(run.out, "") << command;
        EXPECT_NE(run.err.find("--target-dir 'kept\\{NOPE}'"), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_FALSE(file_exists(scratch / "x.exe")) << command;
    }
    PackRun blob = run_pack({"blob", "--target-dir", "{TEMP}\\x", "--dll", scratch / "app.dll", "-o", scratch / "x"});
    EXPECT_EQ(blob.status, 2);
    EXPECT_NE(blob.err.find("blob does not take --target-dir"), std::string::npos) << blob.err;
}

/*-*******************************************************
 *  Payload identity
 *********************************************************/

TEST(PayloadIdentity, KnownValuesAndPieceByPiece)
{
    EXPECT_EQ(payload_hash(nullptr, 0), 0xEF46DB3751D8E999ull);
    std::vector<unsigned char> bytes(5000);
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = (unsigned char)(i * 131 + 7);
    for (size_t size : {1u, 3u, 4u, 8u, 31u, 32u, 33u, 64u, 100u, 4999u, 5000u}) {
        uint64_t whole = payload_hash(bytes.data(), size);
        for (size_t piece : {1u, 5u, 31u, 32u, 33u, 1000u}) {
            PayloadHash hash;
            payload_hash_start(&hash);
            for (size_t at = 0; at < size; at += piece) {
                payload_hash_feed(&hash, bytes.data() + at, std::min(piece, size - at));
            }
            EXPECT_EQ(payload_hash_result(&hash), whole) << size << " in pieces of " << piece;
        }
    }
}

TEST(PayloadIdentity, EveryByteCounts)
{
    std::vector<unsigned char> bytes(300, 0x5A);
    uint64_t original = payload_hash(bytes.data(), bytes.size());
    for (size_t at : {0u, 1u, 31u, 32u, 150u, 255u, 256u, 288u, 299u}) {
        std::vector<unsigned char> changed = bytes;
        changed[at] ^= 1;
        EXPECT_NE(payload_hash(changed.data(), changed.size()), original) << "byte " << at;
    }
    EXPECT_NE(payload_hash(bytes.data(), bytes.size() - 1), original) << "one byte shorter";
}

/*-*******************************************************
 *  Settings records
 *********************************************************/

static std::u16string text_of(const char16_t* text)
{
    return text == nullptr ? std::u16string(u"<none>") : std::u16string(text);
}

TEST(TargetSettingsRecords, TheLauncherReadsBackTemplateAndIdentity)
{
    struct {
        std::string target_template;
        std::u16string read;
    } cases[] = {
        {"", u"<none>"},
        {"{TEMP}\\kept", u"{TEMP}\\kept"},
        {"{CACHE_DIR}\\caf\xc3\xa9\\{VERSION}", u"{CACHE_DIR}\\caf\u00e9\\{VERSION}"},
    };
    ProductTexts texts{"Co", "Prod", {1, 2, 3, 4}};
    for (const auto& c : cases) {
        TargetSettings target{c.target_template, 0x0123456789ABCDEFull};
        std::string head = section_head(texts, target, 7);
        EXPECT_EQ(section_head(texts, TargetSettings{c.target_template, 0}, 0).size(), head.size())
            << "the size must not depend on the hash or the length";
        if (c.target_template.empty()) {
            EXPECT_EQ(head, section_head(texts, TargetSettings{}, 7)) << "the default adds nothing";
        }
        std::string section = head + "1234567";
        ImageSettings settings{};
        ASSERT_TRUE(parse_image_settings(reinterpret_cast<const unsigned char*>(section.data()), section.size(), &settings));
        EXPECT_EQ(text_of(settings.target_template), c.read);
        EXPECT_EQ(text_of(settings.company), u"Co");
        if (c.target_template.empty()) {
            EXPECT_EQ(settings.payload_identity, nullptr);
            continue;
        }
        ASSERT_NE(settings.payload_identity, nullptr);
        const unsigned char expected[PACK_PAYLOAD_IDENTITY_SIZE] = {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01,
                                                                    7,    0,    0,    0,    0,    0,    0,    0};
        EXPECT_EQ(memcmp(settings.payload_identity, expected, sizeof(expected)), 0);
    }
}

TEST(TargetSettingsRecords, AnIdentityOfAnotherSizeIsRefused)
{
    std::string section = section_head(ProductTexts{"Co", "Prod", {1, 2, 3, 4}}, TargetSettings{"{TEMP}\\k", 1}, 3) + "abc";
    size_t at = section.find(std::string("\x05\x00\x10\x00", 4));
    ASSERT_NE(at, std::string::npos);
    section[at + 2] = 12;
    ImageSettings settings{};
    EXPECT_FALSE(parse_image_settings(reinterpret_cast<const unsigned char*>(section.data()), section.size(), &settings));
}
