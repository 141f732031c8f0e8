/* ******************************************************************
 * target_dir_test.cpp — the chosen extraction folder: which templates the
 * packer takes, which name a folder that later starts reuse, the payload
 * identity, and the settings records the launcher reads back.
 ****************************************************************** */
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "common/image_settings.h"
#include "packer/image/settings.h"
#include "packer/image/payload_identity.h"
#include "common/section.h"
#include "packer/check/target_template.h"
#include "support.h"

/*-*******************************************************
 *  Template checks
 *********************************************************/

TEST(TargetTemplate, TakesAbsoluteTemplatesOfKnownTokens)
{
    struct {
        const char* text;
        bool kept;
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
        EXPECT_EQ(target_template_is_kept(c.text), c.kept) << c.text;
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
 *  Well-known folders
 *********************************************************/

/* A kept folder is the launcher's own to repair, so it must not be a
 * folder the system or the user keeps other things in. */
struct KnownFolderCase {
    const char* text;
    const char* says;
};

static const KnownFolderCase REFUSED_KEPT_FOLDERS[] = {
    /* The profile and its folders. */
    {"{HOME}\\Documents", "names the folder Documents itself"},
    {"{HOME}\\Desktop", "names the folder Desktop itself"},
    {"{HOME}\\Downloads", "names the folder Downloads itself"},
    {"{HOME}\\Pictures", "names the folder Pictures itself"},
    {"{HOME}\\Music", "names the folder Music itself"},
    {"{HOME}\\Videos", "names the folder Videos itself"},
    {"{HOME}\\Favorites", "names the folder Favorites itself"},
    {"{HOME}\\OneDrive\\Documents", "names the folder OneDrive\\Documents itself"},
    {"{HOME}\\AppData", "names the folder AppData itself"},
    {"{HOME}\\AppData\\Local", "names the folder AppData\\Local itself"},
    {"{HOME}\\AppData\\LocalLow", "names the folder AppData\\LocalLow itself"},
    {"{HOME}\\AppData\\Roaming", "names the folder AppData\\Roaming itself"},
    {"{HOME}\\AppData\\Local\\Temp", "names the temporary folder itself"},
    {"{CACHE_DIR}\\Temp", "names the temporary folder itself"},
    /* The system's own folders there. */
    {"{CACHE_DIR}\\Microsoft", "names the folder AppData\\Local\\Microsoft itself"},
    {"{CACHE_DIR}\\Programs", "names the folder AppData\\Local\\Programs itself"},
    {"{HOME}\\AppData\\Roaming\\Microsoft", "names the folder AppData\\Roaming\\Microsoft itself"},
    /* Written as Windows reads it all the same: any case, '/', trailing
     * dots and blanks, short names, the old junction names. */
    {"{home}/DOCUMENTS", "names the folder Documents itself"},
    {"{HOME}\\Documents.", "names the folder Documents itself"},
    {"{HOME}\\Documents. .", "names the folder Documents itself"},
    {"{HOME}\\DOCUME~1", "names the folder Documents itself"},
    {"{HOME}\\DOCUM~12", "names the folder Documents itself"},
    {"{HOME}\\DO3F2A~1", "names the folder Do"}, /* cuments or wnloads */
    {"{HOME}\\appdat~1\\locall~1", "names the folder AppData\\LocalLow itself"},
    {"{HOME}\\My Documents", "names the folder Documents itself"},
    {"{HOME}\\Application Data", "names the folder AppData\\Roaming itself"},
    {"{HOME}\\Local Settings\\Temp", "names the temporary folder itself"},
    {"{Cache_Dir}\\TEMP ", "names the temporary folder itself"},
    /* The system drive's folders, on any drive, and profiles there. */
    {"C:\\Users", "names the folder Users itself"},
    {"C:\\Users\\Public", "names a profile in Users itself"},
    {"c:\\users\\default", "names a profile in Users itself"},
    {"D:\\Users\\someone\\Documents", "names the folder Documents itself"},
    {"C:\\Documents and Settings", "names the folder Users itself"},
    {"C:\\Windows", "names the folder Windows itself"},
    {"C:\\WINDOWS\\system32", "names the folder Windows\\System32 itself"},
    {"C:\\Windows\\Temp", "names the system's temporary folder itself"},
    {"C:\\ProgramData", "names the folder ProgramData itself"},
    {"C:\\ProgramData\\Microsoft", "names the folder ProgramData\\Microsoft itself"},
    {"C:\\Program Files", "names the folder Program Files itself"},
    {"C:\\Program Files (x86)", "names the folder Program Files (x86) itself"},
    {"C:\\PROGRA~2", "names the folder Program"}, /* Files, Files (x86) or Data */
    {"C:/program files", "names the folder Program Files itself"},
    /* Device paths and administrative shares lead to the same folders. */
    {"\\\\?\\C:\\Windows", "names the folder Windows itself"},
    {"\\\\.\\c:\\ProgramData", "names the folder ProgramData itself"},
    {"\\\\host\\C$\\Windows", "names the folder Windows itself"},
    {"\\\\?\\UNC\\host\\share", "names the root of a share itself"},
    {"\\\\?\\UNC\\host\\c$\\Windows", "names the folder Windows itself"},
    /* Roots alone, and ways up or to the same folder, are refused as
     * templates already. */
    {"{HOME}", "go on with '\\'"},
    {"{TEMP}", "go on with '\\'"},
    {"{CACHE_DIR}", "go on with '\\'"},
    {"{PROGRAM_DIR}", "go on with '\\'"},
    {"{HOME}\\", "names no folder"},
    {"C:\\", "names no folder"},
    {"\\\\host\\share\\", "names no folder"},
    {"{CACHE_DIR}\\..", "'..' path component"},
    {"{HOME}\\Documents\\App\\..", "'..' path component"},
    {"{HOME}\\Documents\\.", "'.' path component"},
    {"{HOME}\\Documents\\...", "'...' path component"},
    {"{HOME}\\Documents\\ ", "' ' path component"},
    {"{HOME}\\Documents\\", "empty path component"},
    {"{HOME}\\\\Documents", "empty path component"},
};

/* Near misses: folders below a well-known one, or of another name. */
static const char* const ACCEPTED_KEPT_FOLDERS[] = {
    "{HOME}\\Documents\\App",
    "{CACHE_DIR}\\Acme\\App",
    "C:\\Tools\\App",
    "{HOME}\\Documentsx",
    "{HOME}\\xDocuments",
    "{HOME}\\Documents x",
    "{HOME}\\Docs~1",
    "{HOME}\\DOCUME~1x",
    "{HOME}\\DOCU~1",
    "{HOME}\\D~1",
    "{HOME}\\DO3F2A~2",
    "{HOME}\\DOCUMEN~1",
    "{HOME}\\AppData\\Local\\Acme",
    "{CACHE_DIR}\\Microsoft\\Acme",
    "{CACHE_DIR}\\Programs\\Acme",
    "{HOME}\\AppData\\Locals",
    "{CACHE_DIR}\\Temp\\App",
    "{TEMP}\\App",
    "{HOME}\\{PRODUCT}",
    "{HOME}\\Documents{VERSION}",
    "{PROGRAM_DIR}\\data",
    "C:\\Users\\Public\\Acme",
    "C:\\Windows2",
    "C:\\Program Files\\Acme\\App",
    "C:\\ProgramData\\Acme",
    "\\\\host\\share\\Windows",
    "\\\\host\\share\\App",
};

TEST(KeptFolderTemplate, RefusesAWellKnownFolderItself)
{
    for (const auto& c : REFUSED_KEPT_FOLDERS) {
        std::optional<std::string> problem = target_template_problem(c.text);
        ASSERT_TRUE(problem.has_value()) << c.text;
        EXPECT_NE(problem->find(c.says), std::string::npos) << c.text << ": " << *problem;
        EXPECT_EQ(problem->find('\n'), std::string::npos) << c.text;
        if (problem->find(" itself") != std::string::npos) {
            EXPECT_NE(problem->find("such as '" + std::string(c.text) + "\\<name>'"), std::string::npos) << *problem;
        }
    }
}

TEST(KeptFolderTemplate, TakesFoldersBelowOrBesideThem)
{
    for (const char* text : ACCEPTED_KEPT_FOLDERS) {
        std::optional<std::string> problem = target_template_problem(text);
        EXPECT_FALSE(problem.has_value()) << text << ": " << problem.value_or("");
    }
    /* A new folder for every start is never one of them. */
    for (const char* text : {"{HOME}\\Documents\\{PID}", "{CACHE_DIR}\\Temp{RANDOM}", "C:\\Windows\\x_{TIME}"}) {
        std::optional<std::string> problem = target_template_problem(text);
        EXPECT_FALSE(problem.has_value()) << text << ": " << problem.value_or("");
    }
}

/* {COMPANY} and {PRODUCT} expand to their texts as they are: a text can
 * name a well-known folder, hold a '\' or go up with "..". */
TEST(KeptFolderTemplate, ComparesWithTheProductTexts)
{
    struct {
        const char* text;
        TemplateTexts texts;
        const char* says; /* NULL: accepted */
    } cases[] = {
        {"{CACHE_DIR}\\{COMPANY}", {"Temp", "App"}, "names the temporary folder itself with {COMPANY} 'Temp'"},
        {"{HOME}\\{PRODUCT}", {"Acme", "documents"}, "names the folder Documents itself with {PRODUCT} 'documents'"},
        {"{HOME}\\{COMPANY}\\{PRODUCT}", {"AppData", "Local"},
         "names the folder AppData\\Local itself with {COMPANY} 'AppData' and {PRODUCT} 'Local'"},
        {"{HOME}\\{COMPANY}", {"AppData\\Roaming", "App"}, "names the folder AppData\\Roaming itself"},
        {"{CACHE_DIR}\\{COMPANY}", {"..", "App"}, "names the folder AppData itself with {COMPANY} '..'"},
        {"{CACHE_DIR}\\{PRODUCT}\\{COMPANY}", {"..", "Acme"}, "names the folder AppData\\Local itself"},
        {"{HOME}\\{COMPANY}", {"..", "App"}, "goes above its root folder with {COMPANY} '..'"},
        {"C:\\{COMPANY}", {"Acme\\..\\..", "App"}, "goes above its root folder"},
        {"C:\\{PRODUCT}", {"Acme", "Windows."}, "names the folder Windows itself"},
        {"{CACHE_DIR}\\{COMPANY}\\{PRODUCT}", {"Temp", "App"}, nullptr},
        {"{HOME}\\{PRODUCT}", {"Acme", "Documents2"}, nullptr},
        {"{CACHE_DIR}\\{COMPANY}", {"Acme\\App", "App"}, nullptr},
        {"{CACHE_DIR}\\{COMPANY}_{PID}", {"Temp", "App"}, nullptr},
        {"{CACHE_DIR}\\{COMPANY}{PRODUCT}", {"Te", "mp"}, "names the temporary folder itself"},
    };
    for (const auto& c : cases) {
        std::optional<std::string> problem = target_template_problem(c.text, &c.texts);
        if (c.says == nullptr) {
            EXPECT_FALSE(problem.has_value()) << c.text << ": " << problem.value_or("");
            continue;
        }
        ASSERT_TRUE(problem.has_value()) << c.text << " with " << c.texts.company << ", " << c.texts.product;
        EXPECT_NE(problem->find(c.says), std::string::npos) << c.text << ": " << *problem;
        /* Without the texts the same template is taken. */
        EXPECT_FALSE(target_template_problem(c.text).has_value()) << c.text;
    }
}

/* build and link refuse such a template before any work: status 2, the
 * one line naming the template and why, no output. The near misses pass
 * the template check and stop later, at the missing kit or input. */
TEST(KeptFolderTemplate, TheCommandLineRefusesAWellKnownFolder)
{
    ScratchFolder scratch;
    for (const char* command : {"build", "link"}) {
        std::vector<std::string> inputs = {"--dll", scratch / "app.dll"};
        if (std::string(command) == "link") inputs = {"--blob", scratch / "app.bin"};
        for (const auto& c : REFUSED_KEPT_FOLDERS) {
            std::vector<std::string> arguments = {command, "--target-dir", c.text, "-o", scratch / "x.exe"};
            arguments.insert(arguments.end(), inputs.begin(), inputs.end());
            PackRun run = run_pack(arguments);
            EXPECT_EQ(run.status, 2) << command << " " << c.text;
            EXPECT_EQ(run.out, "") << c.text;
            ASSERT_EQ(lines_of(run.err).size(), 1u) << run.err;
            EXPECT_EQ(run.err.rfind("tolbek-pack: --target-dir '" + std::string(c.text) + "' ", 0), 0u) << run.err;
            EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
            EXPECT_FALSE(file_exists(scratch / "x.exe")) << c.text;
        }
        for (const char* text : ACCEPTED_KEPT_FOLDERS) {
            std::vector<std::string> arguments = {command, "--target-dir", text, "-o", scratch / "x.exe"};
            arguments.insert(arguments.end(), inputs.begin(), inputs.end());
            PackRun run = run_pack(arguments);
            EXPECT_EQ(run.status, 1) << command << " " << text << ": " << run.err;
            ASSERT_EQ(lines_of(run.err).size(), 1u) << run.err;
            EXPECT_EQ(run.err.find("--target-dir"), std::string::npos) << run.err;
            EXPECT_FALSE(file_exists(scratch / "x.exe")) << text;
        }
    }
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

/* The number of versions to keep travels with a kept folder's template:
 * the launcher reads back what was packed, 0 when nothing was. */
TEST(TargetSettingsRecords, TheLauncherReadsBackTheVersionsToKeep)
{
    const uint32_t counts[] = {0, 1, 2, 9999};
    ProductTexts texts{"Co", "Prod", {1, 2, 3, 4}};
    for (uint32_t keep : counts) {
        TargetSettings target{"{TEMP}\\app-{VERSION}", 1, keep};
        std::string section = section_head(texts, target, 3) + "abc";
        ImageSettings settings{};
        ASSERT_TRUE(parse_image_settings(reinterpret_cast<const unsigned char*>(section.data()), section.size(), &settings))
            << keep;
        EXPECT_EQ(settings.keep_versions, keep);
        ASSERT_NE(settings.payload_identity, nullptr) << keep;
    }
    TargetSettings no_template{"", 1, 5};
    EXPECT_EQ(section_head(texts, no_template, 3), section_head(texts, TargetSettings{}, 3))
        << "versions to keep without a template";
}

TEST(TargetSettingsRecords, AVersionsToKeepRecordOfAnotherSizeOrOfZeroIsRefused)
{
    struct {
        const char* name;
        size_t size_byte;  /* the value at the record's size field */
        uint32_t value;
    } cases[] = {
        {"two_bytes", 2, 3},
        {"eight_bytes", 8, 3},
        {"zero_versions", 4, 0},
    };
    for (const auto& c : cases) {
        std::string section =
            section_head(ProductTexts{"Co", "Prod", {1, 2, 3, 4}}, TargetSettings{"{TEMP}\\k-{VERSION}", 1, 3}, 3) +
            "abc";
        size_t at = section.find(std::string("\x06\x00\x04\x00\x03\x00\x00\x00", 8));
        ASSERT_NE(at, std::string::npos) << c.name;
        section[at + 2] = (char)c.size_byte;
        section[at + 4] = (char)c.value;
        ImageSettings settings{};
        EXPECT_FALSE(parse_image_settings(reinterpret_cast<const unsigned char*>(section.data()), section.size(),
                                          &settings))
            << c.name;
    }
}
