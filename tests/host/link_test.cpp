/* ******************************************************************
 * link_test.cpp — build and link against a small stand-in kit: an entry
 * point that uses every symbol the packer defines, empty libraries, tiny
 * pictures. Needs the cross compiler and windres (skipped without them),
 * not Wine: the launchers are examined, not run. Tool failures are
 * checked with stand-in tools and need neither.
 ****************************************************************** */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "pe_image.h"
#include "support.h"

static const char CROSS_COMPILER[] = "x86_64-w64-mingw32-g++-posix";
static const char CROSS_WINDRES[] = "x86_64-w64-mingw32-windres";
static const char SPLASH_MARKER[] = "stand-in splash picture";

/*-*******************************************************
 *  The stand-in kit
 *********************************************************/

/* Declared without windows.h, which would take most of the test's time
 * to compile. */
static const char ENTRY_POINT[] =
    "extern \"C\" const unsigned char tolbek_payload_start[];\n"
    "extern \"C\" const unsigned long long tolbek_payload_length;\n"
    "extern \"C\" const wchar_t tolbek_company_name[], tolbek_product_name[], tolbek_version_text[];\n"
    "struct HINSTANCE__;\n"
    "extern \"C\" int wWinMain(HINSTANCE__*, HINSTANCE__*, wchar_t*, int)\n"
    "{\n"
    "    return (int)(tolbek_payload_start[0] + tolbek_payload_length + tolbek_company_name[0] +\n"
    "                 tolbek_product_name[0] + tolbek_version_text[0]);\n"
    "}\n";

/* An ICO with one 1x1 entry; windres copies the image bytes unchecked. */
static std::string tiny_icon(void)
{
    std::string icon("\0\0\1\0\1\0", 6);
    std::string image = "tiny icon image bytes";
    std::string entry("\1\1\0\0\1\0\x20\0", 8);
    for (uint32_t value : {(uint32_t)image.size(), 22u}) {
        for (int i = 0; i < 4; i++) entry += (char)(value >> (8 * i));
    }
    return icon + entry + image;
}

/* Lays out a kit in `folder`; the entry point is compiled only when
 * `compile`, else it is a placeholder (for runs that fail before linking). */
static void make_kit(const std::string& folder, bool compile)
{
    write_file(folder + "/kit.conf", "company=Kit Co\nproduct=Kit Product\nversion=1.2.3.4\nsystem_libs=user32\n");
    write_file(folder + "/lib/liblauncher_core.a", "!<arch>\n");
    write_file(folder + "/lib/libzstd.a", "!<arch>\n");
    write_file(folder + "/resources/app.manifest",
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\"/>\n");
    write_file(folder + "/resources/app.ico", tiny_icon());
    write_file(folder + "/resources/splash.png", std::string("\x89PNG\r\n\x1a\n", 8) + SPLASH_MARKER);
    if (!compile) {
        write_file(folder + "/lib/launcher_main.o", "placeholder");
        return;
    }
    write_file(folder + "/main.cpp", ENTRY_POINT);
    std::string command = std::string(CROSS_COMPILER) + " -municode -c '" + folder + "/main.cpp' -o '" + folder +
                          "/lib/launcher_main.o'";
    ASSERT_EQ(system(command.c_str()), 0) << command;
}

/* Whether `haystack` holds `text` as UTF-16LE. */
static bool holds_utf16(const std::string& haystack, const std::u16string& text)
{
    std::string bytes;
    for (char16_t unit : text) {
        bytes += (char)(unit & 0xFF);
        bytes += (char)(unit >> 8);
    }
    return haystack.find(bytes) != std::string::npos;
}

class LinkWithKit : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!on_path(CROSS_COMPILER) || !on_path(CROSS_WINDRES)) return;
        Scratch = new ScratchFolder();
        make_kit(*Scratch / "kit", true);
        write_file(*Scratch / "app/App.dll", pe_file(PeImageShape(), 1024));
        write_file(*Scratch / "app/data/lib/helper.dll", sample_data(200000, 11));
        write_file(*Scratch / "app/data/readme.txt", "read me");
    }
    static void TearDownTestSuite()
    {
        delete Scratch;
        Scratch = nullptr;
    }
    void SetUp() override
    {
        if (Scratch == nullptr) GTEST_SKIP() << "no " << CROSS_COMPILER << " or " << CROSS_WINDRES;
        /* Blanks, quotes and backslashes in every path the tools see. */
        Out = *Scratch / ("out \"q\" \\ " + std::to_string(Counter++));
        ASSERT_EQ(mkdir(Out.c_str(), 0700), 0);
    }
    static std::vector<std::string> build_arguments(const std::string& output)
    {
        return {"build", "--kit", *Scratch / "kit", "--dll", *Scratch / "app/App.dll", "--data",
                *Scratch / "app/data", "--level", "3", "-o", output};
    }
    static ScratchFolder* Scratch;
    static int Counter;
    std::string Out;
};

ScratchFolder* LinkWithKit::Scratch = nullptr;
int LinkWithKit::Counter = 0;

/*-*******************************************************
 *  Links
 *********************************************************/

TEST_F(LinkWithKit, BuildGivesALauncherListingAsItsBlob)
{
    std::vector<std::string> arguments = build_arguments(Out + "/App.exe");
    arguments.insert(arguments.end(), {"--company", "Caf\xc3\xa9 \"Q\" \\ Co", "--version", "2.0.7.1"});
    PackRun build = run_pack(arguments);
    ASSERT_EQ(build.status, 0) << build.err;
    PackRun blob = run_pack({"blob", "--dll", *Scratch / "app/App.dll", "--data", *Scratch / "app/data", "-o",
                             Out + "/payload.bin"});
    ASSERT_EQ(blob.status, 0) << blob.err;

    PackRun from_exe = run_pack({"list", Out + "/App.exe"});
    PackRun from_blob = run_pack({"list", Out + "/payload.bin"});
    EXPECT_EQ(from_exe.status, 0) << from_exe.err;
    EXPECT_EQ(from_exe.out, from_blob.out);
    EXPECT_EQ(from_exe.out, "1024\tApp.dll\n200000\tlib\\helper.dll\n7\treadme.txt\n");

    std::string exe = read_file(Out + "/App.exe");
    EXPECT_TRUE(holds_utf16(exe, u"Caf\u00e9 \"Q\" \\ Co")) << "company text";
    EXPECT_TRUE(holds_utf16(exe, u"Kit Product")) << "product from kit.conf";
    EXPECT_TRUE(holds_utf16(exe, u"2.0.7.1")) << "version text";
    EXPECT_TRUE(holds_utf16(exe, u"App.exe")) << "original file name";
    EXPECT_NE(exe.find(SPLASH_MARKER), std::string::npos) << "default splash";
    /* Only the launcher remains: no work folder, no temporary. */
    EXPECT_EQ(folder_names(Out), (std::vector<std::string>{"App.exe", "payload.bin"}));
}

TEST_F(LinkWithKit, NoSplashLeavesThePictureOut)
{
    std::vector<std::string> arguments = build_arguments(Out + "/App.exe");
    arguments.push_back("--no-splash");
    PackRun build = run_pack(arguments);
    ASSERT_EQ(build.status, 0) << build.err;
    EXPECT_EQ(read_file(Out + "/App.exe").find(SPLASH_MARKER), std::string::npos);
}

TEST_F(LinkWithKit, SameInputsGiveTheSameLauncher)
{
    /* The same file name in two folders: the name is in the resources. */
    ASSERT_EQ(mkdir((Out + "/one").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((Out + "/two").c_str(), 0700), 0);
    ASSERT_EQ(run_pack(build_arguments(Out + "/one/App.exe")).status, 0);
    ASSERT_EQ(run_pack(build_arguments(Out + "/two/App.exe")).status, 0);
    EXPECT_TRUE(read_file(Out + "/one/App.exe") == read_file(Out + "/two/App.exe"));
}

TEST_F(LinkWithKit, LinkTakesADamagedBlobAsItIs)
{
    /* Magic, frame header and trailer are right; the frame is cut short,
     * which only decoding finds. */
    Bytes frame = compress_frame(entry_stream({{u"app.dll", sample_data(100000, 3)}}), 20);
    frame.resize(frame.size() / 2);
    Bytes blob = make_blob(frame);
    write_file(Out + "/damaged.bin", std::string(blob.begin(), blob.end()));
    PackRun link = run_pack({"link", "--kit", *Scratch / "kit", "--blob", Out + "/damaged.bin", "-o",
                             Out + "/App.exe"});
    ASSERT_EQ(link.status, 0) << link.err;
    PackRun list = run_pack({"list", Out + "/App.exe"});
    EXPECT_EQ(list.status, 1);
    EXPECT_EQ(list.err, "tolbek-pack: Error, couldn't decode attached data.\n");
}

/*-*******************************************************
 *  Failures (no cross tools needed)
 *********************************************************/

TEST(LinkFailure, AFailingToolShowsItsOutputThenOneLine)
{
    ScratchFolder scratch;
    make_kit(scratch / "kit", false);
    write_file(scratch / "app.dll", pe_file());
    write_file(scratch / "windres", "#!/bin/sh\necho 'first complaint' >&2\necho 'second complaint'\nexit 3\n");
    ASSERT_EQ(chmod((scratch / "windres").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((scratch / "out").c_str(), 0700), 0);
    PackRun run = run_pack({"build", "--kit", scratch / "kit", "--dll", scratch / "app.dll", "-o", scratch / "out/a.exe"},
                           {"TOLBEK_WINDRES=" + scratch / "windres"});
    EXPECT_EQ(run.status, 1);
    std::vector<std::string> lines = lines_of(run.err);
    ASSERT_EQ(lines.size(), 3u) << run.err;
    EXPECT_EQ(lines[0], "first complaint");
    EXPECT_EQ(lines[1], "second complaint");
    EXPECT_EQ(lines[2], "tolbek-pack: compiling the resources failed: " + scratch / "windres" +
                            " exited with status 3");
    EXPECT_TRUE(folder_names(scratch / "out").empty());
}

TEST(LinkFailure, AMissingToolIsNamed)
{
    ScratchFolder scratch;
    make_kit(scratch / "kit", false);
    write_file(scratch / "app.dll", pe_file());
    PackRun run = run_pack({"build", "--kit", scratch / "kit", "--dll", scratch / "app.dll", "-o", scratch / "a.exe"},
                           {"TOLBEK_WINDRES=no-such-windres-anywhere"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(lines_of(run.err).size(), 1u) << run.err;
    EXPECT_NE(run.err.find("cannot run no-such-windres-anywhere"), std::string::npos) << run.err;
    EXPECT_FALSE(file_exists(scratch / "a.exe"));
}

/* build refuses what it cannot pack before any tool runs: the stand-in
 * windres would leave a mark. */
TEST(LinkFailure, BuildRefusesItsInputsBeforeAnyToolRuns)
{
    ScratchFolder scratch;
    make_kit(scratch / "kit", false);
    write_file(scratch / "windres", "#!/bin/sh\ntouch \"$(dirname \"$0\")/windres-ran\"\nexit 1\n");
    ASSERT_EQ(chmod((scratch / "windres").c_str(), 0700), 0);
    PeImageShape exe;
    exe.characteristics = 0x0022;
    write_file(scratch / "program.exe", pe_file(exe));
    PeImageShape needs;
    needs.imports = {"libstdc++-6.dll"};
    write_file(scratch / "needs.dll", pe_file(needs));
    write_file(scratch / "app.dll", pe_file());
    write_file(scratch / "data/readme.txt", "read me");
    ASSERT_EQ(mkdir((scratch / "out").c_str(), 0700), 0);
    struct {
        std::vector<std::string> arguments;
        std::string line;
    } cases[] = {
        {{"--dll", scratch / "program.exe", "-o", scratch / "out/a.exe"},
         "tolbek-pack: --dll '" + scratch / "program.exe" + "' is a program (EXE), not a DLL"},
        {{"--dll", scratch / "needs.dll", "-o", scratch / "out/a.exe"},
         "tolbek-pack: a DLL is missing: libstdc++-6.dll (needed by needs.dll); add it with --dll-path DIR, or "
         "accept it with --allow-missing NAME"},
        {{"--dll", scratch / "app.dll", "--data", scratch / "data", "-o", scratch / "data/a.exe"},
         "tolbek-pack: -o '" + scratch / "data/a.exe" + "' lies inside --data '" + scratch / "data" +
             "', so it would be packed into itself; write it elsewhere"},
        {{"--dll", scratch / "app.dll", "-o", scratch / "out/a|b.exe"},
         "tolbek-pack: -o '" + scratch / "out/a|b.exe" +
             "' has a character Windows forbids in file names (< > \" / | ? *)"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments{"build", "--kit", scratch / "kit"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        PackRun run = run_pack(arguments, {"TOLBEK_WINDRES=" + scratch / "windres"});
        EXPECT_EQ(run.status, 1) << c.line;
        EXPECT_EQ(run.err, c.line + "\n");
        EXPECT_FALSE(file_exists(scratch / "windres-ran")) << c.line;
        EXPECT_TRUE(folder_names(scratch / "out").empty()) << c.line;
        EXPECT_EQ(folder_names(scratch / "data"), std::vector<std::string>{"readme.txt"}) << c.line;
    }
    /* Accepted inputs do reach the tool, so the mark is a true witness. */
    PackRun accepted = run_pack({"build", "--kit", scratch / "kit", "--dll", scratch / "app.dll", "-o",
                                 scratch / "out/a.exe"},
                                {"TOLBEK_WINDRES=" + scratch / "windres"});
    EXPECT_EQ(accepted.status, 1);
    EXPECT_TRUE(file_exists(scratch / "windres-ran"));
}

TEST(LinkFailure, PicturesOfTheWrongKindAreRefused)
{
    ScratchFolder scratch;
    make_kit(scratch / "kit", false);
    write_file(scratch / "app.dll", pe_file());
    write_file(scratch / "not.png", "GIF89a");
    struct {
        const char* option;
        const char* says;
    } cases[] = {{"--splash", "is not a PNG file"}, {"--icon", "is not an ICO file"}};
    for (const auto& c : cases) {
        PackRun run = run_pack({"build", "--kit", scratch / "kit", "--dll", scratch / "app.dll", c.option,
                                scratch / "not.png", "-o", scratch / "a.exe"});
        EXPECT_EQ(run.status, 1) << c.option;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
}
