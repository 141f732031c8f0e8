/* ******************************************************************
 * names_test.cpp — entry names: UTF conversion, case folding, the
 * component rules, clashes, and the walk of a real folder that applies
 * them.
 ****************************************************************** */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "packer/payload/names.h"
#include "packer/payload/tree.h"
#include "packer/support/error.h"
#include "packer/support/utf.h"
#include "common/marker.h"
#include "support.h"

/*-*******************************************************
 *  UTF-8 and case
 *********************************************************/

TEST(Utf, WellFormedTextRoundTrips)
{
    // The samples cover each UTF-8 sequence length from one to four bytes, the empty string, and
    // U+10FFFF (F4 8F BF BF), the highest code point there is. Comparing the text after a trip
    // both ways catches an error in either direction, unless both converters make matching ones.
    for (std::string text : {"", "plain", "caf\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80 x", "\xf4\x8f\xbf\xbf"}) {
        std::u16string wide;
        ASSERT_TRUE(utf8_to_utf16(text, wide)) << text;
        EXPECT_EQ(utf16_to_utf8(wide), text);
    }
}

TEST(Utf, MalformedTextIsRefused)
{
    // Apart from the labelled cases: FF can't occur in UTF-8 at all, 80 is a continuation byte
    // with no lead, C3 is a lead with nothing after it, and the last string breaks off inside a
    // three-byte sequence after good text. Both overlong forms would decode to 0x2F, the slash, so
    // a lenient decoder would produce a path separator that a byte search never saw.
    const char* const malformed[] = {
        "\xff", "\x80", "\xc3", "\xc0\xaf" /* overlong */, "\xe0\x80\xaf" /* overlong */,
        "\xed\xa0\x80" /* encoded surrogate */, "\xf4\x90\x80\x80" /* above U+10FFFF */, "ok\xe2\x82",
    };
    for (const char* text : malformed) {
        std::u16string wide;
        // PrintToString escapes the bytes, so a failure message stays readable although the text
        // isn't valid UTF-8.
        EXPECT_FALSE(utf8_to_utf16(text, wide)) << testing::PrintToString(std::string(text));
    }
}

TEST(Utf, LoneSurrogatesListAsReplacementCharacters)
{
    // The expected literal is split before "b" because a hex escape takes every hex digit that
    // follows, and b is one. D800 is a high surrogate and the "b" after it can't complete a pair,
    // so it becomes U+FFFD (EF BF BD) and its neighbours survive.
    EXPECT_EQ(utf16_to_utf8(std::u16string(u"a") + (char16_t)0xD800 + u"b"), "a\xef\xbf\xbd" "b");
}

TEST(Utf, FoldingMatchesCaseVariantsOnly)
{
    EXPECT_EQ(fold_case(u"ReadMe.TXT"), fold_case(u"README.txt"));
    EXPECT_EQ(fold_case(u"\u00e9t\u00e9"), fold_case(u"\u00c9T\u00c9"));     /* Latin-1 */
    EXPECT_EQ(fold_case(u"\u0444\u0430\u0439\u043b"), fold_case(u"\u0424\u0410\u0419\u041b")); /* Cyrillic */
    EXPECT_NE(fold_case(u"a"), fold_case(u"b"));
    // Folding evens out case only; a letter with an accent stays distinct from the bare one.
    EXPECT_NE(fold_case(u"e"), fold_case(u"\u00e9"));
    // This character takes two UTF-16 code units, and folding unit by unit must leave both halves
    // as they are.
    EXPECT_EQ(fold_case(u"\U0001F600"), u"\U0001F600");
}

/*-*******************************************************
 *  Rules
 *********************************************************/

TEST(NameRules, ComponentsWindowsCannotCreateAreRefused)
{
    // component_problem returns a reason, or null for a usable name. Device names are refused in
    // any case and with any extension, even a double one such as "lpt9.log.gz". A trailing dot or
    // space is refused as well, since Windows drops it and the file would land under another name.
    const char* const refused[] = {"", ".", "..", "...", "a:b", "a\\b", "a\x01", "tab\there", "q?", "s*", "p|q",
                                   "<x", "x>", "say\"hi\"", "a/b", "end.", "end ", "CON", "nul.txt", "Com1",
                                   "lpt9.log.gz", "aux"};
    for (const char* component : refused) {
        EXPECT_NE(component_problem(component), nullptr) << testing::PrintToString(std::string(component));
    }
    // Near misses that a prefix or substring test would wrongly refuse: "CONFIG" merely starts
    // with a device name, "com10" has one digit too many, "lpt" has none, and "x.nul" carries the
    // device name as its extension.
    for (const char* component : {"app.dll", ".hidden", "with space", " lead", "caf\xc3\xa9", "a~1",
                                  "#%&'()+,;=@[]^`{}", "CONFIG", "com10", "lpt", "nul_x", "x.nul"}) {
        EXPECT_EQ(component_problem(component), nullptr) << component;
    }
}

TEST(NameRules, ClashesAreFoundBetweenFilesAndAgainstFolders)
{
    // Each case needs at least two files, because the checks below index files[0] and files[1]
    // directly.
    struct ClashCase {
        std::vector<NamedFile> files;
        bool clash;
    };
    // Each file pairs the UTF-16 name with backslashes, which is compared, with the UTF-8 spelling
    // used in messages. In the last case "a\b\c" needs a folder "a\b", while "A\B" is a file of
    // the same folded name. The "lib" pair appears in both orders so that the result can't depend
    // on which file comes first.
    const ClashCase cases[] = {
        {{{u"a.txt", "a.txt"}, {u"b.txt", "b.txt"}}, false},
        {{{u"Readme", "Readme"}, {u"README", "README"}}, true},
        {{{u"lib\\x", "lib/x"}, {u"LIB\\y", "LIB/y"}}, false}, /* folders merge */
        {{{u"lib", "lib"}, {u"LIB\\y", "LIB/y"}}, true},        /* file where a folder must be */
        {{{u"lib\\y", "lib/y"}, {u"Lib", "Lib"}}, true},
        {{{u"\u00e9", "\xc3\xa9"}, {u"\u00c9", "\xc3\x89"}}, true},
        {{{u"a\\b\\c", "a/b/c"}, {u"A\\B", "A/B"}}, true},
    };
    for (const ClashCase& c : cases) {
        std::string message = find_name_clash(c.files);
        EXPECT_EQ(!message.empty(), c.clash) << c.files[0].shown << " / " << c.files[1].shown;
        if (c.clash) {
            // Both spellings must appear as given, not folded, so that the user can find the two
            // files.
            EXPECT_NE(message.find(c.files[0].shown), std::string::npos) << message;
            EXPECT_NE(message.find(c.files[1].shown), std::string::npos) << message;
        }
    }
}

/*-*******************************************************
 *  The walk of a real folder
 *********************************************************/

/* Collects app.dll and data/ in `scratch`; returns the failure message,
 * or "" when the walk succeeded. */
static std::string walk_failure(const ScratchFolder& scratch)
{
    // Only PackError counts as a refusal. Any other exception passes through and fails the calling
    // test.
    try {
        collect_entries(scratch / "app.dll", scratch / "data");
        return "";
    } catch (const PackError& error) {
        return error.what();
    }
}

struct RefusedTree {
    const char* what;
    // A plain function pointer, so the lambdas in the table can't capture anything; all they need
    // comes in through the scratch folder.
    void (*make)(const ScratchFolder&);
    const char* named;  /* part of the message: the offending file */
};

// Each row adds its fault to a tree that otherwise packs without complaint. The rows that differ
// only in case need a host file system that tells such names apart. An ASSERT inside a lambda
// leaves just that lambda, but the walk then finds nothing wrong and the empty message fails the
// test.
static const RefusedTree REFUSED_TREES[] = {
    {"a colon", [](const ScratchFolder& s) { write_file(s / "data/sub/a:b", "x"); }, "sub/a:b"},
    {"a backslash", [](const ScratchFolder& s) { write_file(s / "data/a\\b", "x"); }, "a\\b"},
    {"a question mark", [](const ScratchFolder& s) { write_file(s / "data/why?", "x"); }, "why?"},
    {"a control character", [](const ScratchFolder& s) { write_file(s / "data/bell\a", "x"); }, "bell\a"},
    {"a name that is not UTF-8", [](const ScratchFolder& s) { write_file(s / "data/latin\xe9.txt", "x"); },
     "latin\xe9.txt"},
    {"a path over 1023 code units",
     [](const ScratchFolder& s) {
         // Five folders of 250 units, five separators and "f" make 1256 units. Each component
         // stays within the usual 255-byte limit of the host, so only the total length is at
         // fault.
         std::string d(250, 'd');
         write_file(s / ("data/" + d + "/" + d + "/" + d + "/" + d + "/" + d + "/f"), "x");
     },
     "dddd/dddd"},
    {"names equal but for case",
     [](const ScratchFolder& s) { write_file(s / "data/Readme", "1"); write_file(s / "data/README", "2"); },
     "README"},
    {"a data file clashing with the DLL", [](const ScratchFolder& s) { write_file(s / "data/APP.DLL", "x"); },
     "APP.DLL"},
    {"a file where a folder is needed",
     [](const ScratchFolder& s) { write_file(s / "data/lib", "x"); write_file(s / "data/LIB/y", "y"); }, "LIB/y"},
    {"a broken symbolic link",
     [](const ScratchFolder& s) { ASSERT_EQ(symlink("nowhere", (s / "data/gone").c_str()), 0); }, "gone"},
    {"a symbolic link looping back",
     [](const ScratchFolder& s) { write_file(s / "data/sub/f", "x"); ASSERT_EQ(symlink("..", (s / "data/sub/up").c_str()), 0); },
     "sub/up"},
    {"a FIFO", [](const ScratchFolder& s) { ASSERT_EQ(mkfifo((s / "data/pipe").c_str(), 0600), 0); }, "pipe"},
    {"the launcher's marker name", [](const ScratchFolder& s) { write_file(s / "data/.tolbek-extracted", "x"); },
     ".tolbek-extracted"},
    {"the launcher's marker name in capitals",
     [](const ScratchFolder& s) { write_file(s / "data/.TOLBEK-Extracted", "x"); }, ".TOLBEK-Extracted"},
};

// GoogleTest finds this overload by argument lookup and prints the row's description instead of
// the raw bytes of the struct.
static void PrintTo(const RefusedTree& c, std::ostream* os) { *os << c.what; }

class TreeRefusal : public ::testing::TestWithParam<RefusedTree> {};

TEST_P(TreeRefusal, NamesTheOffendingFile)
{
    ScratchFolder scratch;
    write_file(scratch / "app.dll", "MZ");
    write_file(scratch / "data/fine.txt", "ok");
    GetParam().make(scratch);
    std::string message = walk_failure(scratch);
    ASSERT_FALSE(message.empty()) << GetParam().what;
    EXPECT_NE(message.find(GetParam().named), std::string::npos) << message;
    // The report has to stay on a single line, whatever the offending name contains.
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
}

// GoogleTest accepts only unique names of letters, digits and underscores, so test_name has to
// convert the descriptions, and these must remain distinct afterwards.
INSTANTIATE_TEST_SUITE_P(Table, TreeRefusal, ::testing::ValuesIn(REFUSED_TREES),
                         [](const auto& info) { return test_name(info.param.what); });

TEST(TreeWalk, FollowsSymbolicLinksUnderTheLinksName)
{
    ScratchFolder scratch;
    write_file(scratch / "app.dll", "MZ");
    write_file(scratch / "elsewhere/lib/real.txt", "content");
    write_file(scratch / "data/keep", "k");
    ASSERT_EQ(symlink((scratch / "elsewhere/lib/real.txt").c_str(), (scratch / "data/file-link").c_str()), 0);
    ASSERT_EQ(symlink((scratch / "elsewhere/lib").c_str(), (scratch / "data/dir-link").c_str()), 0);
    std::vector<Entry> entries = collect_entries(scratch / "app.dll", scratch / "data");
    // The DLL comes first, then the data files in sorted order. The link targets lie outside
    // data/, so "real.txt" can be reached only through "dir-link".
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_TRUE(entries[1].name == u"dir-link\\real.txt");
    EXPECT_TRUE(entries[2].name == u"file-link");
    // Seven is the length of "content": the size is the target's, not that of the link itself.
    EXPECT_EQ(entries[2].size, 7u);
    EXPECT_TRUE(entries[3].name == u"keep");
}

TEST(TreeWalk, TheDllIsNamedByItsFileNameAndEmptyFoldersVanish)
{
    ScratchFolder scratch;
    write_file(scratch / "build/out/My App.dll", "MZ");
    ASSERT_EQ(mkdir((scratch / "build/empty").c_str(), 0700), 0);
    std::vector<Entry> entries = collect_entries(scratch / "build/out/My App.dll", scratch / "build");
    // "build/empty" adds no entry, as the payload lists files only. The DLL appears twice: once
    // under its bare file name, and once as a data file whose name relative to build/ is
    // different.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0].name == u"My App.dll");
    EXPECT_TRUE(entries[1].name == u"out\\My App.dll");
}

TEST(TreeWalk, TheDllInsideTheDataFolderIsPackedOnce)
{
    ScratchFolder scratch;
    write_file(scratch / "dist/App.dll", "MZ");
    write_file(scratch / "dist/bin/App.dll", "MZ other");
    std::vector<Entry> entries = collect_entries(scratch / "dist/App.dll", scratch / "dist");
    // At the top of the data folder the DLL would get the same payload name it already has, so
    // it's left out there instead of being reported as a clash. The other App.dll sits in a
    // subfolder, has a name of its own and stays.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0].name == u"App.dll");
    EXPECT_TRUE(entries[1].name == u"bin\\App.dll");
}

/* Only the top of the extraction folder holds the launcher's marker, and
 * the packer's name is the launcher's. */
TEST(TreeWalk, TheMarkerNameIsReservedAtTheTopOnly)
{
    ScratchFolder scratch;
    write_file(scratch / "app.dll", "MZ");
    write_file(scratch / "data/sub/.tolbek-extracted", "x");
    write_file(scratch / "data/.tolbek-extracted.txt", "x");
    EXPECT_EQ(collect_entries(scratch / "app.dll", scratch / "data").size(), 3u);
    std::wstring launcher_name = MARKER_FILE_NAME_WIDE;
    EXPECT_TRUE(std::u16string(launcher_name.begin(), launcher_name.end()) == RESERVED_TOP_LEVEL_NAME);
}

TEST(TreeWalk, ANameOfExactly1023CodeUnitsIsAccepted)
{
    ScratchFolder scratch;
    write_file(scratch / "app.dll", "MZ");
    std::string part(255, 'p');
    /* 3 * 255 + 251 + 3 code units and 4 separators. */
    std::string name = part + "/" + part + "/" + part + "/" + part.substr(0, 251) + "/abc";
    write_file(scratch / ("data/" + name), "x");
    std::vector<Entry> entries = collect_entries(scratch / "app.dll", scratch / "data");
    ASSERT_EQ(entries.size(), 2u);
    // The limit applies to the whole name including separators: 765 + 251 + 3 + 4 = 1023.
    EXPECT_EQ(entries[1].name.size(), 1023u);
}

/* The walk hands each entry on as it finds it, so it must find them in
 * payload order: sorted by UTF-16 code units of the full name. Folder
 * names here sort differently by themselves than with the backslash that
 * follows them ("a" against "a.txt", "a-", "a_b"), and U+10000 (a
 * surrogate pair, 0xD800...) sorts before U+FF01 in UTF-16 but after it
 * in UTF-8. */
TEST(TreeWalk, FindsTheEntriesInPayloadOrder)
{
    ScratchFolder scratch;
    write_file(scratch / "app.dll", "MZ");
    // By code unit the "a" group must come out as "a b", "a-\x", "a.txt", "a0", "a\x", "a\y\z",
    // "a_b", "ab\c". "a0" shows which separator is compared: 0 (0x30) sorts before the backslash
    // (0x5C) but after the slash (0x2F). The names under z/ repeat the test one level down.
    const char* files[] = {"a/x", "a/y/z", "a.txt", "a-/x", "a_b", "a b", "Q", "B/c", "ab/c", "a0",
                           "\xef\xbc\x81/f", "\xf0\x90\x80\x80", "\xf0\x90\x80\x80.d/g", "z/a/b/c", "z/a.b", "z/a-"};
    for (const char* file : files) write_file(scratch / ("data/" + std::string(file)), file);
    std::vector<std::u16string> handed_on;
    std::vector<Entry> entries = collect_entries(scratch / "app.dll", scratch / "data",
                                                 [&](const Entry& entry) { handed_on.push_back(entry.name); });
    ASSERT_EQ(entries.size(), 1 + sizeof(files) / sizeof(files[0]));
    std::vector<std::u16string> names;
    for (const Entry& entry : entries) names.push_back(entry.name);
    // The callback must see every entry, the DLL included, in the same order as the returned list.
    EXPECT_TRUE(handed_on == names);
    // The DLL is left out of the comparison because it leads the list regardless of its name;
    // sorted among the others, "app.dll" would come after "B\c" and "Q". std::sort compares
    // char16_t values, which is the payload order itself.
    std::vector<std::u16string> sorted(names.begin() + 1, names.end());
    std::sort(sorted.begin(), sorted.end());
    EXPECT_TRUE(std::vector<std::u16string>(names.begin() + 1, names.end()) == sorted);
}
