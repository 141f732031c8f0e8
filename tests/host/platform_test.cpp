/* ******************************************************************
 * platform_test.cpp — the packer's platform layer, on the platform it is
 * built for: the host tests run it on Linux, packer_platform_tests runs
 * it under Wine. Paths with blanks and non-ASCII letters throughout, since
 * the Windows side converts every UTF-8 path at the system call.
 ****************************************************************** */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "packer/platform/file_mapping.h"
#include "packer/platform/file_status.h"
#include "packer/platform/folder_listing.h"
#include "packer/platform/native_file.h"
#include "packer/platform/paths.h"
#include "packer/platform/removal.h"
#include "packer/platform/unique_files.h"
#include "packer/platform/upcase.h"
#include "packer/support/error.h"
#include "packer/support/output.h"

namespace fs = std::filesystem;

/* A fresh folder below the system's temporary folder, whose own name is
 * not ASCII; removed with its content. */
struct PlatformScratch {
    std::string path; /* UTF-8 */
    PlatformScratch()
    {
        static int serial = 0;
        fs::path base = fs::temp_directory_path() /
                        fs::u8path("tolbek plätform " + std::to_string(++serial) + "-" +
                                   std::to_string((unsigned long long)fs::file_time_type::clock::now().time_since_epoch().count()));
        fs::create_directories(base);
        path = base.u8string();
    }
    ~PlatformScratch()
    {
        std::error_code ignored;
        fs::remove_all(fs::u8path(path), ignored);
    }
    std::string operator/(const std::string& name) const { return path + PATH_SEPARATOR + name; }
};

static void write_file(const std::string& path, const std::string& content)
{
    NativeFileCloser file{native_create_new(path, path)};
    native_write_all(file.file, content.data(), content.size(), path);
    native_finish_written(&file.file, path);
}

static std::string read_file(const std::string& path)
{
    NativeFileCloser file{native_open_read(path, path)};
    std::string content;
    char piece[7]; /* small, so a read that stops early shows */
    while (size_t got = native_read_some(file.file, piece, sizeof(piece), path)) content.append(piece, got);
    return content;
}

static bool exists(const std::string& path) { return fs::exists(fs::u8path(path)); }

/*-*******************************************************
 *  Paths
 *********************************************************/

struct PathCase {
    const char* path;
    const char* folder;
    const char* name;
};

TEST(PlatformPaths, FolderAndNameOfEveryForm)
{
    const PathCase cases[] = {
        {"a/b", "a", "b"},
        {"b", ".", "b"},
        {"/b", "/", "b"},
        {"/x/y/zé.exe", "/x/y", "zé.exe"},
        {"a b/c d", "a b", "c d"},
#ifdef _WIN32
        {"C:\\a\\b.exe", "C:\\a", "b.exe"},
        {"C:\\b.exe", "C:\\", "b.exe"},
        {"C:b.exe", "C:", "b.exe"},
        {"C:/a/b.exe", "C:/a", "b.exe"},
        {"a/b\\c", "a/b", "c"},
        {"a\\b/c", "a\\b", "c"},
        {"\\\\server\\share\\f", "\\\\server\\share", "f"},
#else
        {"a\\b", ".", "a\\b"},
#endif
    };
    for (const PathCase& c : cases) {
        EXPECT_EQ(folder_of(c.path), c.folder) << c.path;
        EXPECT_EQ(final_component(c.path), c.name) << c.path;
    }
}

TEST(PlatformPaths, AbsolutePathKeepsTheNameAndLeadsToTheSameFile)
{
    PlatformScratch scratch;
    std::string file = scratch / "änder.txt";
    write_file(file, "x");
    fs::path previous = fs::current_path();
    fs::current_path(fs::u8path(scratch.path));
    std::string absolute = absolute_path("änder.txt");
    fs::current_path(previous);
    EXPECT_EQ(final_component(absolute), "änder.txt");
    EXPECT_TRUE(same_file(absolute, file)) << absolute;
}

TEST(PlatformPaths, ExecutablePathIsThisProgram)
{
    std::string self = executable_path();
    EXPECT_TRUE(exists(self)) << self;
    FileStatus status = file_status(self, self);
    EXPECT_EQ(status.kind, FILE_KIND_REGULAR);
}

/*-*******************************************************
 *  Files
 *********************************************************/

TEST(PlatformFiles, WrittenBytesReadBackUnchanged)
{
    PlatformScratch scratch;
    std::string content("line\r\nnext\n\x1a\0end", 16);
    write_file(scratch / "bytes é.bin", content);
    EXPECT_EQ(read_file(scratch / "bytes é.bin"), content);
}

TEST(PlatformFiles, CreateNewRefusesAnExistingFile)
{
    PlatformScratch scratch;
    write_file(scratch / "taken.txt", "first");
    EXPECT_THROW(native_create_new(scratch / "taken.txt", "taken.txt"), PackError);
    EXPECT_EQ(read_file(scratch / "taken.txt"), "first");
}

struct StatusCase {
    const char* name;
    FileKind kind;
    uint64_t size;
};

TEST(PlatformFiles, StatusOfEachKind)
{
    PlatformScratch scratch;
    write_file(scratch / "three é.txt", "abc");
    write_file(scratch / "empty.txt", "");
    fs::create_directory(fs::u8path(scratch / "földer"));
    const StatusCase cases[] = {
        {"three é.txt", FILE_KIND_REGULAR, 3},
        {"empty.txt", FILE_KIND_REGULAR, 0},
        {"földer", FILE_KIND_FOLDER, 0},
    };
    for (const StatusCase& c : cases) {
        FileStatus status = file_status(scratch / c.name, c.name);
        EXPECT_EQ(status.kind, c.kind) << c.name;
        if (c.kind == FILE_KIND_REGULAR) {
            EXPECT_EQ(status.size, c.size) << c.name;
        }
    }
    try {
        file_status(scratch / "missing", "missing");
        ADD_FAILURE() << "no failure for a missing file";
    } catch (const PackError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("cannot read 'missing': ", 0), 0u) << error.what();
    }
}

TEST(PlatformFiles, IdentityTellsFilesApart)
{
    PlatformScratch scratch;
    write_file(scratch / "one", "1");
    write_file(scratch / "two", "2");
    fs::create_directory(fs::u8path(scratch / "sub"));
    std::string roundabout = scratch.path + PATH_SEPARATOR + "sub" + PATH_SEPARATOR + ".." + PATH_SEPARATOR + "one";
    EXPECT_TRUE(same_file(scratch / "one", roundabout));
    EXPECT_FALSE(same_file(scratch / "one", scratch / "two"));
    EXPECT_FALSE(same_file(scratch / "one", scratch / "missing"));
    EXPECT_FALSE(file_status(scratch / "one", "one").identity == file_status(scratch / "sub", "sub").identity);
}

TEST(PlatformFiles, FolderMembersAreTheNamesAsCreated)
{
    PlatformScratch scratch;
    std::vector<std::string> names = {"plain.txt", "blank name.txt", "résumé.txt", "日本語.txt", "sub földer"};
    for (const std::string& name : names) {
        if (name == "sub földer") fs::create_directory(fs::u8path(scratch / name));
        else write_file(scratch / name, name);
    }
    std::vector<std::string> members = folder_members(scratch.path, "scratch");
    std::sort(members.begin(), members.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(members, names);
    EXPECT_THROW(folder_members(scratch / "missing", "missing"), PackError);
}

TEST(PlatformFiles, MappingShowsTheWholeFile)
{
    PlatformScratch scratch;
    std::string content(100000, '\0');
    for (size_t i = 0; i < content.size(); i++) content[i] = (char)(i * 7);
    write_file(scratch / "mäpped.bin", content);
    write_file(scratch / "empty.bin", "");
    {
        FileMapping mapping;
        map_whole_file(scratch / "mäpped.bin", &mapping);
        ASSERT_EQ(mapping.size, content.size());
        EXPECT_EQ(std::string((const char*)mapping.data, mapping.size), content);
    }
    {
        FileMapping mapping;
        map_whole_file(scratch / "empty.bin", &mapping);
        EXPECT_EQ(mapping.size, 0u);
        EXPECT_EQ(mapping.data, nullptr);
    }
    fs::create_directory(fs::u8path(scratch / "földer"));
    FileMapping folder;
    EXPECT_THROW(map_whole_file(scratch / "földer", &folder), PackError);
    FileMapping missing;
    EXPECT_THROW(map_whole_file(scratch / "missing", &missing), PackError);
}

/*-*******************************************************
 *  Outputs
 *********************************************************/

TEST(PlatformOutput, CommitReplacesAnExistingOutputAndLeavesNothingElse)
{
    PlatformScratch scratch;
    std::string output = scratch / "Ausgabe ö.exe";
    write_file(output, "old content, longer than the new");
    PendingFile pending = pending_create(output);
    EXPECT_EQ(folder_of(pending.temp_path), scratch.path);
    native_write_all(pending.file, "new", 3, output);
    pending_commit(&pending, true);
    EXPECT_EQ(read_file(output), "new");
    EXPECT_EQ(folder_members(scratch.path, "scratch"), std::vector<std::string>{"Ausgabe ö.exe"});
}

TEST(PlatformOutput, DiscardRemovesTheTemporaryAndKeepsTheOldOutput)
{
    PlatformScratch scratch;
    std::string output = scratch / "Ausgabe ö.exe";
    write_file(output, "old");
    PendingFile pending = pending_create(output);
    native_write_all(pending.file, "partial", 7, output);
    pending_discard(&pending);
    EXPECT_EQ(read_file(output), "old");
    EXPECT_EQ(folder_members(scratch.path, "scratch"), std::vector<std::string>{"Ausgabe ö.exe"});
}

/* A launcher image is read back through the pending file's own handle
 * for its header checksum, so that handle must read as well as write. */
TEST(PlatformOutput, ThePendingFileReadsBackWhatWasWritten)
{
    PlatformScratch scratch;
    std::string output = scratch / "out.exe";
    PendingFile pending = pending_create(output);
    native_write_all(pending.file, "written", 7, output);
    native_seek(pending.file, 0, output);
    char back[8] = {0};
    EXPECT_EQ(native_read_some(pending.file, back, sizeof(back), output), 7u);
    EXPECT_STREQ(back, "written");
    pending_discard(&pending);
}

TEST(PlatformOutput, UniqueNamesDoNotRepeat)
{
    PlatformScratch scratch;
    std::vector<std::string> paths;
    for (int i = 0; i < 20; i++) {
        CreatedFile created = create_unique_file(scratch / ".stem-", "stem");
        native_close(&created.file);
        paths.push_back(created.path);
        paths.push_back(create_unique_folder(scratch / ".stem-", "stem"));
    }
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(std::unique(paths.begin(), paths.end()), paths.end());
    EXPECT_EQ(folder_members(scratch.path, "scratch").size(), paths.size());
}

TEST(PlatformOutput, RemovalTakesFilesAndEmptyFolders)
{
    PlatformScratch scratch;
    write_file(scratch / "wëg.txt", "x");
    fs::create_directory(fs::u8path(scratch / "lëer"));
    remove_file_now((scratch / "wëg.txt").c_str());
    remove_folder_now((scratch / "lëer").c_str());
    EXPECT_FALSE(exists(scratch / "wëg.txt"));
    EXPECT_FALSE(exists(scratch / "lëer"));
}

/*-*******************************************************
 *  Names
 *********************************************************/

struct UpcaseCase {
    char16_t lower;
    char16_t upper;
};

TEST(PlatformUpcase, SimpleUppercaseOfTheBasicPlane)
{
    const UpcaseCase cases[] = {
        {u'\u00E9', u'\u00C9'}, /* é */
        {u'\u00FF', u'\u0178'}, /* ÿ, whose uppercase is outside Latin-1 */
        {u'\u03C3', u'\u03A3'}, /* σ */
        {u'\u0444', u'\u0424'}, /* ф */
        {u'\u00C9', u'\u00C9'}, /* already uppercase */
        {u'\u00DF', u'\u00DF'}, /* ß: no one-unit uppercase */
        {u'\u65E5', u'\u65E5'}, /* no case */
    };
    for (const UpcaseCase& c : cases) EXPECT_EQ((int)upcase_unit(c.lower), (int)c.upper) << (int)c.lower;
}
