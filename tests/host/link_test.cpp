/* ******************************************************************
 * link_test.cpp — build and link against a small stand-in kit: a
 * hand-made prebuilt launcher image (one code section), tiny pictures.
 * The launchers are examined, not run: the Windows suite runs real
 * ones. Needs no cross tools.
 ****************************************************************** */
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "common/image_settings.h"
#include "packer/image/bytes.h"
#include "packer/image/checksum.h"
#include "packer/image/pe_layout.h"
#include "common/section.h"
#include "packer/pe/launcher_payload.h"
#include "pe_image.h"
#include "stand_in_kit.h"
#include "support.h"

static std::string utf16_bytes(const std::u16string& text)
{
    std::string bytes;
    append_utf16(bytes, text);
    return bytes;
}

// Reads the text byte by byte, low byte first, so neither the alignment of the pointer nor the
// byte order of the host matters. The bytes E9 00 become the unit 0x00E9. Only a unit with both
// bytes zero ends the text, so the caller must pass one that is terminated.
static std::u16string text_at(const char16_t* units)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(units);
    std::u16string text;
    for (size_t i = 0; bytes[i] != 0 || bytes[i + 1] != 0; i += 2) text += (char16_t)(bytes[i] | bytes[i + 1] << 8);
    return text;
}

/*-*******************************************************
 *  The written image, checked against the format
 *********************************************************/

struct SectionView {
    std::string name;
    // Header fields of 4 bytes, held in 64 bits so that sums such as RVA plus size cannot wrap in
    // the checks.
    uint64_t virtual_size, rva, raw_size, raw_pointer, characteristics;
};

// Reads the section table at the fixed offset IMAGE_TABLE, taking the number of entries from the
// file header. The order is that of the table, on which the callers rely: code first, then
// resources, then the payload section.
static std::vector<SectionView> sections_of(const std::string& exe)
{
    std::vector<SectionView> sections;
    uint64_t count = get_le(exe, IMAGE_FILE_HEADER + PE_FILE_SECTION_COUNT, 2);
    for (uint64_t i = 0; i < count; i++) {
        size_t at = IMAGE_TABLE + i * PE_SECTION_HEADER_SIZE;
        // A section name fills up to 8 bytes and has no terminating zero when it uses all of them,
        // hence the bounded strnlen.
        sections.push_back(SectionView{std::string(exe.c_str() + at, strnlen(exe.c_str() + at, 8)),
                                       get_le(exe, at + PE_SECTION_VIRTUAL_SIZE, 4), get_le(exe, at + PE_SECTION_RVA, 4),
                                       get_le(exe, at + PE_SECTION_RAW_SIZE, 4),
                                       get_le(exe, at + PE_SECTION_RAW_POINTER, 4),
                                       get_le(exe, at + PE_SECTION_CHARACTERISTICS, 4)});
    }
    return sections;
}

/* Checks everything the loader and signing tools rely on; returns the
 * .rsrc section's content. */
static std::string check_image(const std::string& exe)
{
    std::string prebuilt = stand_in_image();
    EXPECT_GE(exe.size(), (size_t)0x2000) << "cut short";
    // EXPECT only records a failure and goes on, and ASSERT cannot be used in a function that
    // returns a value. The explicit return keeps the reads at fixed offsets below from running
    // past a short file; the same pattern guards the section indexes further down.
    if (exe.size() < 0x2000) return "";
    EXPECT_EQ(exe.substr(IMAGE_CODE, 0x1000), prebuilt.substr(IMAGE_CODE, 0x1000)) << "code changed";
    std::vector<SectionView> sections = sections_of(exe);
    EXPECT_EQ(sections.size(), 3u);
    if (sections.size() != 3u) return "";
    EXPECT_EQ(sections[1].name, ".rsrc");
    EXPECT_EQ(sections[2].name, ".tolbek");
    // Starts at 1 because each added section is compared with the one before it, and section 0 is
    // the kit's own code.
    for (size_t i = 1; i < 3; i++) {
        const SectionView& s = sections[i];
        EXPECT_EQ(s.characteristics, PE_SECTION_READ_ONLY_DATA) << s.name;
        EXPECT_EQ(s.rva % 0x1000, 0u) << s.name;
        EXPECT_EQ(s.raw_pointer % 0x1000, 0u) << s.name;
        EXPECT_EQ(s.raw_size, align_up(s.virtual_size, 0x1000)) << s.name;
        // In memory a section follows the virtual size of its predecessor, rounded up; in the file
        // it follows the raw size, which is already a multiple of 0x1000. For .rsrc both come to
        // 0x2000: 0x1000 + 23 rounded up, and 0x1000 + 0x1000.
        EXPECT_EQ(s.rva, align_up(sections[i - 1].rva + sections[i - 1].virtual_size, 0x1000)) << s.name;
        EXPECT_EQ(s.raw_pointer, sections[i - 1].raw_pointer + sections[i - 1].raw_size) << s.name;
    }
    EXPECT_EQ(exe.size(), sections[2].raw_pointer + sections[2].raw_size) << "nothing after the last section";
    // Adding the raw size works here because it equals the virtual size rounded up to the section
    // alignment, as the loop has checked.
    EXPECT_EQ(get_le(exe, IMAGE_OPTIONAL + PE_OPT_IMAGE_SIZE, 4), sections[2].rva + sections[2].raw_size);
    EXPECT_EQ(get_le(exe, IMAGE_OPTIONAL + PE_OPT_INITIALIZED_DATA, 4),
              0x200 + sections[1].raw_size + sections[2].raw_size);
    size_t directories = IMAGE_OPTIONAL + PE_OPT_DIRECTORIES;
    // A directory entry is 8 bytes: a 4-byte RVA and then a 4-byte size. The size is the unpadded
    // one, so the zeros that fill up the section do not count as resources.
    EXPECT_EQ(get_le(exe, directories + PE_DIRECTORY_RESOURCE * 8, 4), sections[1].rva);
    EXPECT_EQ(get_le(exe, directories + PE_DIRECTORY_RESOURCE * 8 + 4, 4), sections[1].virtual_size);
    // One 8-byte read covers both the address and the size of the entry, so either being set fails
    // the check.
    EXPECT_EQ(get_le(exe, directories + PE_DIRECTORY_CERTIFICATE * 8, 8), 0u) << "no certificates";

    PeChecksum checksum;
    // The checksum is taken over a file that contains it, so the position of the field has to be
    // known before any bytes are fed; otherwise the stored value would be summed into the result
    // it is compared with.
    checksum.field_offset = IMAGE_OPTIONAL + PE_OPT_CHECKSUM;
    checksum_feed(&checksum, reinterpret_cast<const unsigned char*>(exe.data()), exe.size());
    EXPECT_EQ(get_le(exe, checksum.field_offset, 4), checksum_result(&checksum)) << "header checksum";
    // Cut at the virtual size, so searches in the result see the resources without the padding
    // after them.
    return exe.substr(sections[1].raw_pointer, sections[1].virtual_size);
}

/* The texts of the launcher's own section, as the launcher reads them. */
static std::vector<std::u16string> section_texts(const std::string& exe)
{
    std::vector<SectionView> sections = sections_of(exe);
    // The launcher's own section is the last one in the table, wherever the blob itself lies.
    const SectionView& section = sections.back();
    ImageSettings settings;
    const unsigned char* start = reinterpret_cast<const unsigned char*>(exe.data()) + section.raw_pointer;
    // A section that does not parse gives an empty list. That never equals the three texts the
    // callers expect, so the failure surfaces in their comparison.
    if (!parse_image_settings(start, section.virtual_size, &settings)) return {};
    // text_at copies the texts into strings of their own, so the result does not depend on the
    // launcher's bytes staying in memory.
    return {text_at(settings.company), text_at(settings.product), text_at(settings.version)};
}

/*-*******************************************************
 *  Fixture
 *********************************************************/

class LinkWithKit : public ::testing::Test {
protected:
    // Runs once per suite, not per test, so the kit and the application files are shared and tests
    // must not change them. LauncherKind inherits this and gets a folder of its own, since
    // googletest treats it as a separate suite.
    static void SetUpTestSuite()
    {
        Scratch = new ScratchFolder();
        make_kit(*Scratch / "kit");
        write_file(*Scratch / "app/App.dll", pe_file(PeImageShape(), 1024));
        // These sizes and names reappear in the expected listings: 1024 for App.dll, 200000 for
        // the helper and 7 for the text \"read me\". Changing an input here means changing those
        // lines too.
        write_file(*Scratch / "app/data/lib/helper.dll", sample_data(200000, 11));
        write_file(*Scratch / "app/data/readme.txt", "read me");
    }
    static void TearDownTestSuite()
    {
        delete Scratch;
        Scratch = nullptr;
    }
    // Each test gets an empty output folder under a fresh number, so a check of the folder's
    // complete contents sees only what that test wrote.
    void SetUp() override
    {
        /* Blanks, quotes and backslashes in every path. */
        Out = *Scratch / ("out \"q\" \\ " + std::to_string(Counter++));
        ASSERT_EQ(mkdir(Out.c_str(), 0700), 0);
    }
    // The output path has to stay the last element: SearchPathDllsSetsItsFlagAndNothingElse reads
    // and replaces it through back(). The level matches the one given to the `blob` command in
    // tests that compare the two blobs byte for byte.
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
 *  Launchers
 *********************************************************/

TEST_F(LinkWithKit, BuildGivesAWellFormedLauncherListingAsItsBlob)
{
    std::vector<std::string> arguments = build_arguments(Out + "/App.exe");
    arguments.insert(arguments.end(), {"--company", "Caf\xc3\xa9 \"Q\" \\ Co", "--version", "02.0.7.1"});
    PackRun build = run_pack(arguments);
    ASSERT_EQ(build.status, 0) << build.err;
    // Same inputs and same level as the build above, so the blob written alone can be compared
    // with the one inside the launcher.
    PackRun blob = run_pack({"blob", "--dll", *Scratch / "app/App.dll", "--data", *Scratch / "app/data", "--level",
                             "3", "-o", Out + "/payload.bin"});
    ASSERT_EQ(blob.status, 0) << blob.err;

    PackRun from_exe = run_pack({"list", Out + "/App.exe"});
    PackRun from_blob = run_pack({"list", Out + "/payload.bin"});
    EXPECT_EQ(from_exe.status, 0) << from_exe.err;
    EXPECT_EQ(from_exe.out, from_blob.out);
    // One line per entry: size, tab, path. Paths are relative to the --data folder and use
    // backslashes, although the inputs were given with forward slashes.
    EXPECT_EQ(from_exe.out, "1024\tApp.dll\n200000\tlib\\helper.dll\n7\treadme.txt\n");

    std::string exe = read_file(Out + "/App.exe");
    std::string resources = check_image(exe);
    /* The launcher's texts and the version resource's, from one setting. */
    std::vector<std::u16string> texts = {u"Caf\u00e9 \"Q\" \\ Co", u"Kit Product", u"2.0.7.1"};
    EXPECT_EQ(section_texts(exe), texts);
    for (const std::u16string& text : texts) {
        EXPECT_NE(resources.find(utf16_bytes(text)), std::string::npos) << "version resource";
    }
    EXPECT_NE(resources.find(utf16_bytes(u"App.exe")), std::string::npos) << "original file name";
    EXPECT_NE(resources.find(SPLASH_MARKER), std::string::npos) << "default splash";
    EXPECT_NE(resources.find("tiny icon image bytes"), std::string::npos) << "default icon";
    EXPECT_NE(resources.find("manifestVersion"), std::string::npos) << "manifest";
    /* The blob is the one `blob` writes, in place. */
    BlobPlace place = find_blob_in_executable(reinterpret_cast<const unsigned char*>(exe.data()), exe.size());
    // Compared inside EXPECT_TRUE instead of with EXPECT_EQ, so a mismatch does not print both
    // binary blobs. Other comparisons of whole launchers do the same.
    EXPECT_TRUE(exe.substr(place.offset, place.length) == read_file(Out + "/payload.bin"));
    /* Only the launcher remains, and it is executable. */
    EXPECT_EQ(folder_names(Out), (std::vector<std::string>{"App.exe", "payload.bin"}));
    struct stat info;
    ASSERT_EQ(stat((Out + "/App.exe").c_str(), &info), 0);
    EXPECT_NE(info.st_mode & S_IXUSR, 0u);
}

/* Checks a launcher whose blob lies outside its image, as the loader,
 * signing tools and the launcher see it; returns the blob. */
static std::string check_outside_image(const std::string& exe)
{
    std::vector<SectionView> sections = sections_of(exe);
    EXPECT_EQ(sections.size(), 3u);
    if (sections.size() != 3u) return "";
    const SectionView& section = sections[2];
    // Only the part the section maps. The offsets read from it are relative to the start of the
    // section, not of the file.
    std::string head = exe.substr(section.raw_pointer, section.virtual_size);
    EXPECT_EQ(head.compare(0, 8, "TOLBEKPL"), 0);
    // The head stores the blob's length as 8 bytes at offset 8 and its position as 4 bytes at
    // offset 20. The position plus the section's raw pointer gives the place in the file, which
    // find_blob_in_executable must arrive at as well.
    uint64_t length = get_le(head, 8, 8);
    uint64_t blob_at = get_le(head, 20, 4);
    EXPECT_EQ(get_le(head, 24, 4), 1u) << "the outside flag";
    EXPECT_EQ(section.virtual_size, blob_at) << "the section maps the head alone";
    EXPECT_EQ(section.raw_size, align_up(section.virtual_size, 0x1000));
    // The end of the blob is rounded up to the file alignment. Here the file reaches beyond the
    // section's raw data, whereas check_image requires the two to end together.
    EXPECT_EQ(exe.size(), section.raw_pointer + align_up(blob_at + length, 0x1000)) << "the blob ends the file";
    // Image size and initialized data count the head alone. This is what keeps a large blob from
    // pushing the image to its limit.
    EXPECT_EQ(get_le(exe, IMAGE_OPTIONAL + PE_OPT_IMAGE_SIZE, 4), section.rva + section.raw_size);
    EXPECT_EQ(get_le(exe, IMAGE_OPTIONAL + PE_OPT_INITIALIZED_DATA, 4),
              0x200 + sections[1].raw_size + section.raw_size);
    PeChecksum checksum;
    checksum.field_offset = IMAGE_OPTIONAL + PE_OPT_CHECKSUM;
    checksum_feed(&checksum, reinterpret_cast<const unsigned char*>(exe.data()), exe.size());
    // The checksum still covers the whole file, including the blob that no section accounts for.
    EXPECT_EQ(get_le(exe, checksum.field_offset, 4), checksum_result(&checksum)) << "header checksum";
    BlobPlace place = find_blob_in_executable(reinterpret_cast<const unsigned char*>(exe.data()), exe.size());
    EXPECT_EQ(place.offset, section.raw_pointer + blob_at);
    EXPECT_EQ(place.length, length);
    return exe.substr(place.offset, place.length);
}

/* Limits set small through the tests build's variable (image/limits.h):
 * a blob that would take the image to its limit goes outside it, as
 * --payload-outside puts any blob; a launcher file past its limit is
 * refused with the limit's one line, status 1, and leaves nothing; at
 * both limits exactly the launcher is the one written without them. */
TEST_F(LinkWithKit, ThePayloadGoesOutsideTheImageAtItsLimitAndTheFileLimitRefuses)
{
    /* The file name is in the version resource: the same in every case. */
    ASSERT_EQ(mkdir((Out + "/free").c_str(), 0700), 0);
    // Built without limits to learn the natural image and file sizes. The cases below derive their
    // limits from these two numbers, so they stay exactly on the boundary when the kit or the
    // inputs change.
    ASSERT_EQ(run_pack(build_arguments(Out + "/free/App.exe")).status, 0);
    std::string free_exe = read_file(Out + "/free/App.exe");
    uint64_t image_size = get_le(free_exe, IMAGE_OPTIONAL + PE_OPT_IMAGE_SIZE, 4);
    uint64_t file_size = free_exe.size();
    ASSERT_EQ(run_pack({"blob", "--dll", *Scratch / "app/App.dll", "--data", *Scratch / "app/data", "--level", "3",
                        "-o", Out + "/payload.bin"})
                  .status,
              0);
    // Each refused case sets the file limit to file_size - 1, so a single expected message serves
    // them all.
    const std::string file_line = "tolbek-pack: the payload is too large: a launcher file holds at most " +
                                  std::to_string(file_size - 1) + " bytes, so that a signature appended to it lies "
                                  "below 4 GiB";
    enum Outcome { INSIDE, OUTSIDE, REFUSED };
    // 1 TiB, well beyond anything built here, so a case that passes it tests the other limit
    // alone.
    const uint64_t far = 1ull << 40;
    struct {
        const char* what;
        const char* command;
        bool asked_outside;
        // The two limits treat equality differently. An image of exactly image_limit bytes already
        // goes outside, so staying inside needs image_size + 1. A file of exactly file_limit bytes
        // is still accepted, and refusal begins at file_size - 1.
        uint64_t image_limit, file_limit;
        Outcome outcome;
    } cases[] = {
        {"build, image at its limit", "build", false, image_size, far, OUTSIDE},
        {"link, image at its limit", "link", false, image_size, far, OUTSIDE},
        {"build, outside when asked", "build", true, far, far, OUTSIDE},
        {"link, outside when asked", "link", true, far, far, OUTSIDE},
        {"build, file one past its limit", "build", false, far, file_size - 1, REFUSED},
        {"link, file one past its limit", "link", false, far, file_size - 1, REFUSED},
        {"build, outside and the file one past its limit", "build", true, far, file_size - 1, REFUSED},
        {"build, at both limits", "build", false, image_size + 1, file_size, INSIDE},
        {"link, at both limits", "link", false, image_size + 1, file_size, INSIDE},
    };
    // Keeps the first launcher whose blob went outside. Later ones must equal it, whether they
    // came from build or link and whether the limit or the option moved the blob.
    std::string first_outside;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string folder = Out + "/" + test_name(c.what);
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        std::vector<std::string> arguments = build_arguments(folder + "/App.exe");
        // The link cases replace the whole argument list, reusing the blob made above; only the
        // output path stays the same. The option is appended afterwards so that it applies to both
        // commands.
        if (std::string(c.command) == "link") {
            arguments = {"link", "--kit", *Scratch / "kit", "--blob", Out + "/payload.bin", "-o", folder + "/App.exe"};
        }
        if (c.asked_outside) arguments.push_back("--payload-outside");
        // The second argument sets the variable for this one run, as \"image_limit file_limit\" in
        // decimal, so no limit leaks into the next case.
        PackRun run = run_pack(arguments, {"TOLBEK_PACK_TEST_LIMITS=" + std::to_string(c.image_limit) + " " +
                                           std::to_string(c.file_limit)});
        if (c.outcome == REFUSED) {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, file_line + "\n");
            EXPECT_TRUE(folder_names(folder).empty()) << "no output, no temporary";
            continue;
        }
        ASSERT_EQ(run.status, 0) << run.err;
        std::string exe = read_file(folder + "/App.exe");
        if (c.outcome == INSIDE) {
            EXPECT_TRUE(exe == free_exe) << "the launcher written without limits";
            continue;
        }
        EXPECT_TRUE(check_outside_image(exe) == read_file(Out + "/payload.bin")) << "the blob `blob` writes";
        // Taking the blob out of the image must not change the length of the file. This is also
        // why one value of file_size serves as the boundary for both kinds of launcher.
        EXPECT_EQ(exe.size(), file_size);
        EXPECT_TRUE(exe.substr(0, 0x2000) != free_exe.substr(0, 0x2000)) << "headers";
        /* Outside by its size or when asked: one launcher. */
        if (first_outside.empty()) first_outside = exe;
        EXPECT_TRUE(exe == first_outside);
        // Checks the outside position through the packer's own reader too: the listing must come
        // out as it does for a blob inside the image.
        PackRun list = run_pack({"list", folder + "/App.exe"});
        EXPECT_EQ(list.out, "1024\tApp.dll\n200000\tlib\\helper.dll\n7\treadme.txt\n") << list.err;
    }
}

TEST_F(LinkWithKit, NoSplashLeavesThePictureOut)
{
    std::vector<std::string> arguments = build_arguments(Out + "/App.exe");
    arguments.push_back("--no-splash");
    PackRun build = run_pack(arguments);
    ASSERT_EQ(build.status, 0) << build.err;
    std::string exe = read_file(Out + "/App.exe");
    check_image(exe);
    // Searches the whole launcher, not just its resources, so a picture left in any section would
    // be found.
    EXPECT_EQ(exe.find(SPLASH_MARKER), std::string::npos);
}

// Identical bytes mean that neither the time of the build nor the output folder finds its way into
// a launcher.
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
     * which only decoding finds. The launcher carries it as it is. */
    Bytes frame = compress_frame(entry_stream({{u"app.dll", sample_data(100000, 3)}}), 20);
    // The frame is cut before it is wrapped. Cutting the finished blob instead would take away its
    // trailer, and the damage would no longer be one that only decoding finds.
    frame.resize(frame.size() / 2);
    Bytes bytes = make_blob(frame);
    std::string blob(bytes.begin(), bytes.end());
    write_file(Out + "/damaged.bin", blob);
    PackRun link = run_pack({"link", "--kit", *Scratch / "kit", "--blob", Out + "/damaged.bin", "-o",
                             Out + "/App.exe"});
    ASSERT_EQ(link.status, 0) << link.err;
    std::string exe = read_file(Out + "/App.exe");
    check_image(exe);
    BlobPlace place = find_blob_in_executable(reinterpret_cast<const unsigned char*>(exe.data()), exe.size());
    EXPECT_TRUE(exe.substr(place.offset, place.length) == blob);
    PackRun list = run_pack({"list", Out + "/App.exe"});
    // The damage comes to light here, where the entries have to be decoded, although link accepted
    // the same bytes.
    EXPECT_EQ(list.status, 1);
}

/* The kind of launcher and its picture, as the options choose them: the
 * subsystem of the written image says which kit image it came from. */
struct KindCase {
    const char* name;
    // \"{own}\" and \"{kit}\" stand for paths that are not known when this table is initialized;
    // the test replaces them once its folders exist.
    std::vector<std::string> options;
    uint64_t subsystem;
    // The rows show that a GUI launcher takes the kit's picture by default and a console launcher
    // takes none, unless --splash names one, even if that is the kit's own.
    const char* splash; /* the picture's marker in the resources, or NULL */
};

static const char OWN_SPLASH_MARKER[] = "own picture of the application";

static const KindCase KIND_CASES[] = {
    {"gui_takes_the_kits_picture", {}, PE_SUBSYSTEM_GUI, SPLASH_MARKER},
    {"gui_no_splash", {"--no-splash"}, PE_SUBSYSTEM_GUI, nullptr},
    {"gui_own_splash", {"--splash", "{own}"}, PE_SUBSYSTEM_GUI, OWN_SPLASH_MARKER},
    {"console_has_no_picture", {"--console"}, PE_SUBSYSTEM_CONSOLE, nullptr},
    {"console_no_splash_is_the_same", {"--console", "--no-splash"}, PE_SUBSYSTEM_CONSOLE, nullptr},
    {"console_own_splash", {"--console", "--splash", "{own}"}, PE_SUBSYSTEM_CONSOLE, OWN_SPLASH_MARKER},
    {"console_kits_splash_by_name", {"--splash", "{kit}", "--console"}, PE_SUBSYSTEM_CONSOLE, SPLASH_MARKER},
};

// googletest calls this to describe the parameter in its output. Without it the raw bytes of the
// struct, pointers included, would be printed.
static void PrintTo(const KindCase& c, std::ostream* os)
{
    *os << c.name;
}

class LauncherKind : public LinkWithKit, public ::testing::WithParamInterface<KindCase> {};

TEST_P(LauncherKind, BuildAndLinkTakeTheImageAndPictureTheOptionsChoose)
{
    const KindCase& c = GetParam();
    write_file(Out + "/own.png", std::string("\x89PNG\r\n\x1a\n", 8) + OWN_SPLASH_MARKER);
    std::vector<std::string> options;
    for (const std::string& option : c.options) {
        if (option == "{own}") options.push_back(Out + "/own.png");
        else if (option == "{kit}") options.push_back(*Scratch / "kit/resources/splash.png");
        else options.push_back(option);
    }
    // The payload is a single DLL because only the launcher's kind, picture and texts are examined
    // here.
    PackRun blob = run_pack({"blob", "--dll", *Scratch / "app/App.dll", "-o", Out + "/payload.bin"});
    ASSERT_EQ(blob.status, 0) << blob.err;
    std::vector<std::vector<std::string>> commands = {
        build_arguments(Out + "/built.exe"),
        {"link", "--kit", *Scratch / "kit", "--blob", Out + "/payload.bin", "-o", Out + "/linked.exe"}};
    // Iterates by value, so the options are added to a copy and the table of commands stays as it
    // was.
    for (std::vector<std::string> arguments : commands) {
        arguments.insert(arguments.end(), options.begin(), options.end());
        PackRun run = run_pack(arguments);
        ASSERT_EQ(run.status, 0) << arguments[0] << ": " << run.err;
    }
    for (const char* name : {"/built.exe", "/linked.exe"}) {
        std::string exe = read_file(Out + name);
        std::string resources = check_image(exe);
        EXPECT_EQ(get_le(exe, IMAGE_OPTIONAL + PE_OPT_SUBSYSTEM, 2), c.subsystem) << name;
        // Looks for both pictures in every launcher, so a case fails when the wanted one is absent
        // and also when the other one came along.
        for (const char* marker : {SPLASH_MARKER, OWN_SPLASH_MARKER}) {
            // Compares the text, since equal pointers cannot be relied on, and tests for NULL
            // first because a std::string must not be built from it.
            bool wanted = c.splash != nullptr && std::string(c.splash) == marker;
            EXPECT_EQ(resources.find(marker) != std::string::npos, wanted) << name << ": " << marker;
        }
        EXPECT_EQ(section_texts(exe), (std::vector<std::u16string>{u"Kit Co", u"Kit Product", u"1.2.3.4"})) << name;
    }
}

// The case names become part of the test names, so they must be unique and consist of letters,
// digits and underscores, as googletest requires.
INSTANTIATE_TEST_SUITE_P(Options, LauncherKind, ::testing::ValuesIn(KIND_CASES),
                         [](const ::testing::TestParamInfo<KindCase>& info) { return info.param.name; });

/* --search-path-dlls sets one bit of the section's flags field and
 * changes nothing else but the checksum; without it the field stays 0, as
 * in launchers made before the option. */
TEST_F(LinkWithKit, SearchPathDllsSetsItsFlagAndNothingElse)
{
    /* The same file name in two folders: the name is in the resources. */
    ASSERT_EQ(mkdir((Out + "/plain").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((Out + "/path").c_str(), 0700), 0);
    PackRun blob = run_pack({"blob", "--dll", *Scratch / "app/App.dll", "-o", Out + "/payload.bin"});
    ASSERT_EQ(blob.status, 0) << blob.err;
    std::vector<std::vector<std::string>> commands = {
        build_arguments(Out + "/plain/built.exe"),
        {"link", "--kit", *Scratch / "kit", "--blob", Out + "/payload.bin", "-o", Out + "/plain/linked.exe"}};
    for (const std::vector<std::string>& plain_arguments : commands) {
        std::string plain_output = plain_arguments.back();
        std::vector<std::string> arguments = plain_arguments;
        // Keeps the file name and changes only the folder: \".../plain/built.exe\" becomes
        // \".../path/built.exe\". A different name would alter the version resource and break the
        // byte comparison below.
        arguments.back() = Out + "/path/" + plain_output.substr(plain_output.rfind('/') + 1);
        // Inserted right after the command word, so the output path is still the last element when
        // it is read back below.
        arguments.insert(arguments.begin() + 1, "--search-path-dlls");
        PackRun plain = run_pack(plain_arguments);
        PackRun with_option = run_pack(arguments);
        ASSERT_EQ(plain.status, 0) << plain.err;
        ASSERT_EQ(with_option.status, 0) << with_option.err;

        std::string without = read_file(plain_output);
        std::string with = read_file(arguments.back());
        check_image(with);
        // ASSERT, because the loop below indexes both launchers up to the length of one of them.
        ASSERT_EQ(with.size(), without.size()) << plain_arguments[0];
        // Taken by value: sections_of returns a temporary, and a reference into it would dangle
        // after this line.
        const SectionView section = sections_of(with).back();
        size_t flags = section.raw_pointer + PACK_SECTION_FLAGS_OFFSET;
        size_t checksum = IMAGE_OPTIONAL + PE_OPT_CHECKSUM;
        EXPECT_EQ(get_le(without, flags, 4), 0u) << plain_arguments[0];
        EXPECT_EQ(get_le(with, flags, 4), (uint64_t)PACK_SECTION_FLAG_SEARCH_PATH_DLLS) << plain_arguments[0];
        for (size_t at = 0; at < with.size(); at++) {
            // Skips the two 4-byte fields that may differ. The checksum has to, since it covers
            // the flags.
            if ((at >= flags && at < flags + 4) || (at >= checksum && at < checksum + 4)) continue;
            // ASSERT stops at the first differing byte; with EXPECT, a shifted section would
            // produce a message for nearly every byte after it.
            ASSERT_EQ(with[at], without[at]) << plain_arguments[0] << ": byte " << at;
        }

        /* The launcher reads the bit back. */
        for (const auto& [exe, expected] : {std::pair<std::string, uint32_t>{with, PACK_SECTION_FLAG_SEARCH_PATH_DLLS},
                                            std::pair<std::string, uint32_t>{without, 0u}}) {
            ImageSettings settings;
            const unsigned char* start = reinterpret_cast<const unsigned char*>(exe.data()) + section.raw_pointer;
            // The section found in one launcher also locates it in the other, as the loop above
            // has shown the two to be equal outside the flags and the checksum.
            ASSERT_TRUE(parse_image_settings(start, section.virtual_size, &settings));
            EXPECT_EQ(settings.flags, expected) << plain_arguments[0];
        }
    }
}

TEST_F(LinkWithKit, ProgramModeSetsItsFlagInBuildAndLinkAlike)
{
    // The characteristics set here have the value stand_in_image uses for an executable, and the
    // export list is emptied, which together make the test file a program and not a DLL.
    PeImageShape program;
    program.characteristics = 0x0022;
    program.exports.clear();
    write_file(Out + "/in/Tool.exe", pe_file(program, 2048));
    PackRun blob = run_pack({"blob", "--exe", Out + "/in/Tool.exe", "--quiet", "-o", Out + "/in/payload.bin"});
    ASSERT_EQ(blob.status, 0) << blob.err;
    PackRun built = run_pack({"build", "--kit", *Scratch / "kit", "--exe", Out + "/in/Tool.exe", "--quiet", "-o",
                              Out + "/built.exe"});
    ASSERT_EQ(built.status, 0) << built.err;
    // For link, --exe takes no path: the program is already inside the blob, and the option only
    // says how the launcher is to treat it. For blob and build the same option names the file.
    PackRun linked = run_pack({"link", "--kit", *Scratch / "kit", "--blob", Out + "/in/payload.bin", "--exe",
                               "--quiet", "-o", Out + "/linked.exe"});
    ASSERT_EQ(linked.status, 0) << linked.err;
    for (const char* name : {"/built.exe", "/linked.exe"}) {
        std::string exe = read_file(Out + name);
        check_image(exe);
        const SectionView section = sections_of(exe).back();
        ImageSettings settings;
        const unsigned char* start = reinterpret_cast<const unsigned char*>(exe.data()) + section.raw_pointer;
        ASSERT_TRUE(parse_image_settings(start, section.virtual_size, &settings)) << name;
        // Equality, not a bit test, so the other options given here must leave no flag behind.
        EXPECT_EQ(settings.flags, (uint32_t)PACK_SECTION_FLAG_PROGRAM) << name;
        PackRun list = run_pack({"list", Out + name});
        EXPECT_EQ(list.out, "2048\tTool.exe\n") << name;
    }
}

/*-*******************************************************
 *  Refusals
 *********************************************************/

TEST(KitImage, ADamagedOrForeignImageIsRefusedNamingIt)
{
    // Applies one change to a fresh, valid image, so each case below is wrong in a single respect
    // and the message must name that one.
    auto doctor = [](std::function<void(std::string&)> change) {
        std::string image = stand_in_image();
        change(image);
        return image;
    };
    size_t directories = IMAGE_OPTIONAL + PE_OPT_DIRECTORIES;
    struct {
        const char* what;
        // Some cases sit on a boundary. Header room of IMAGE_TABLE + 60 holds the present 40-byte
        // entry but not two more, which need 120 bytes in all. A raw pointer of 0xFFFFF000 plus
        // the raw size 0x1000 is 2^32, which would wrap to 0 in 32-bit arithmetic and pass for a
        // section inside the file.
        std::string image;
        // A piece of the expected reason. Two different damages may share one, so `what` tells the
        // cases apart in a failure.
        const char* says;
    } cases[] = {
        {"an empty file", "", "no MZ header"},
        {"a text file", "not an image at all", "no MZ header"},
        {"cut in the headers", stand_in_image().substr(0, 0x100), "cut short"},
        {"cut in its section", stand_in_image().substr(0, 0x1800), "outside the file"},
        {"data after its section", stand_in_image() + "overlay", "data follows"},
        {"no PE signature", doctor([](std::string& i) { i[IMAGE_PE] = 'X'; }), "no PE signature"},
        {"for 32-bit x86", doctor([](std::string& i) { put_le(i, IMAGE_FILE_HEADER, 0x14C, 2); }), "x86-64"},
        {"a PE32 header", doctor([](std::string& i) { put_le(i, IMAGE_OPTIONAL, 0x10B, 2); }), "64-bit"},
        {"a driver", doctor([](std::string& i) { put_le(i, IMAGE_OPTIONAL + PE_OPT_SUBSYSTEM, 1, 2); }),
         "Windows program"},
        {"file alignment 0x200",
         doctor([](std::string& i) { put_le(i, IMAGE_OPTIONAL + PE_OPT_FILE_ALIGNMENT, 0x200, 4); }), "aligned"},
        {"too few directories",
         doctor([](std::string& i) { put_le(i, IMAGE_OPTIONAL + PE_OPT_DIRECTORY_COUNT, 2, 4); }), "directories"},
        {"resources already",
         doctor([&](std::string& i) { put_le(i, directories + PE_DIRECTORY_RESOURCE * 8, 0x1000, 4); }),
         "resources"},
        {"signed", doctor([&](std::string& i) { put_le(i, directories + PE_DIRECTORY_CERTIFICATE * 8 + 4, 8, 4); }),
         "signed"},
        {"a payload section already", doctor([](std::string& i) { memcpy(&i[IMAGE_TABLE], ".tolbek", 7); }),
         "payload section"},
        {"symbols", doctor([](std::string& i) { put_le(i, IMAGE_FILE_HEADER + PE_FILE_SYMBOL_TABLE, 0x1800, 4); }),
         "symbols"},
        {"a full section table",
         doctor([](std::string& i) { put_le(i, IMAGE_OPTIONAL + PE_OPT_HEADERS_SIZE, IMAGE_TABLE + 60, 4); }),
         "room"},
        {"a wrong SizeOfImage", doctor([](std::string& i) { put_le(i, IMAGE_OPTIONAL + PE_OPT_IMAGE_SIZE, 0x3000, 4); }),
         "SizeOfImage"},
        {"a section beyond the file",
         doctor([](std::string& i) { put_le(i, IMAGE_TABLE + PE_SECTION_RAW_POINTER, 0xFFFFF000u, 4); }),
         "outside the file"},
    };
    ScratchFolder scratch;
    write_file(scratch / "app.dll", pe_file());
    Bytes blob = make_blob(compress_frame(entry_stream({{u"app.dll", sample_data(1000, 5)}}), 3));
    write_file(scratch / "payload.bin", std::string(blob.begin(), blob.end()));
    ASSERT_EQ(mkdir((scratch / "out").c_str(), 0700), 0);
    for (const auto& c : cases) {
        // Rewrites the same kit folder for each case. Only the GUI image is changed; the console
        // image stays valid and must not be what the message names.
        make_kit(scratch / "kit", c.image);
        for (const char* command : {"build", "link"}) {
            std::vector<std::string> arguments = {command, "--kit", scratch / "kit", "-o", scratch / "out/a.exe"};
            std::vector<std::string> input = command == std::string("build")
                                                 ? std::vector<std::string>{"--dll", scratch / "app.dll"}
                                                 : std::vector<std::string>{"--blob", scratch / "payload.bin"};
            arguments.insert(arguments.end(), input.begin(), input.end());
            PackRun run = run_pack(arguments);
            EXPECT_EQ(run.status, 1) << c.what;
            EXPECT_EQ(lines_of(run.err).size(), 1u) << c.what << ": " << run.err;
            // rfind with position 0 matches only at the start of the text, so this is a prefix
            // test: the message must open with the path of the offending image.
            EXPECT_EQ(run.err.rfind("tolbek-pack: the kit's launcher image '" + scratch / "kit/launcher-gui.exe" +
                                        "' is damaged or foreign: ",
                                    0),
                      0u)
                << run.err;
            EXPECT_NE(run.err.find(c.says), std::string::npos) << c.what << ": " << run.err;
            EXPECT_TRUE(folder_names(scratch / "out").empty()) << c.what;
        }
    }
}

/* build refuses what it cannot pack before anything is written: nothing
 * appears in the output folder, and --data is left as it was. */
TEST(LinkFailure, BuildRefusesItsInputsBeforeAnyToolRuns)
{
    ScratchFolder scratch;
    make_kit(scratch / "kit");
    PeImageShape exe;
    exe.characteristics = 0x0022;
    write_file(scratch / "program.exe", pe_file(exe));
    PeImageShape needs;
    // This DLL is not among the files written here, so the packer must report it together with the
    // file that imports it.
    needs.imports = {"libstdc++-6.dll"};
    write_file(scratch / "needs.dll", pe_file(needs));
    write_file(scratch / "app.dll", pe_file());
    write_file(scratch / "data/readme.txt", "read me");
    ASSERT_EQ(mkdir((scratch / "out").c_str(), 0700), 0);
    struct {
        std::vector<std::string> arguments;
        // The complete expected line, compared exactly, so that the advice at its end is tested as
        // well.
        std::string line;
    } cases[] = {
        {{"--dll", scratch / "program.exe", "-o", scratch / "out/a.exe"},
         "tolbek-pack: --dll '" + scratch / "program.exe" +
             "' is a program (EXE), not a DLL; pack a program with --exe"},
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
        PackRun run = run_pack(arguments);
        EXPECT_EQ(run.status, 1) << c.line;
        EXPECT_EQ(run.err, c.line + "\n");
        EXPECT_TRUE(folder_names(scratch / "out").empty()) << c.line;
        // Matters most for the case whose output path lies inside --data: neither the launcher nor
        // a temporary file may have been left there.
        EXPECT_EQ(folder_names(scratch / "data"), std::vector<std::string>{"readme.txt"}) << c.line;
    }
    /* The same kit and folders take accepted inputs, so the refusals above
     * came from the inputs alone. */
    PackRun accepted = run_pack({"build", "--kit", scratch / "kit", "--dll", scratch / "app.dll", "-o",
                                 scratch / "out/a.exe"});
    EXPECT_EQ(accepted.status, 0) << accepted.err;
    EXPECT_TRUE(file_exists(scratch / "out/a.exe"));
}

/* {COMPANY} and {PRODUCT} are known once the kit is read: a kept folder's
 * template that their texts, from the options or the kit, turn into a
 * well-known folder is refused like a bad template, before any output. */
TEST(LinkFailure, ProductTextsThatMakeAWellKnownFolderAreRefused)
{
    ScratchFolder scratch;
    make_kit(scratch / "kit");
    make_kit(scratch / "appdata kit");
    // Replaces the settings make_kit has just written, so the well-known folder comes from the
    // kit's texts with no option given.
    write_file(scratch / "appdata kit/kit.conf", "company=AppData\nproduct=Roaming\nversion=1.2.3.4\n");
    write_file(scratch / "app.dll", pe_file());
    ASSERT_EQ(mkdir((scratch / "out").c_str(), 0700), 0);
    // The backslashes separate Windows path parts. With AppData and Local this names
    // AppData\\Local itself and is refused. With AppData and Acme it is a folder below a
    // well-known one and is accepted. A product of \".\" adds nothing, so Documents\\. counts as
    // Documents.
    const std::string folder = "{HOME}\\{COMPANY}\\{PRODUCT}";
    struct {
        const char* kit;
        std::vector<std::string> options;
        const char* says; /* NULL: accepted */
    } cases[] = {
        {"kit", {}, nullptr},
        {"kit", {"--company", "AppData", "--product", "Local"},
         "names the folder AppData\\Local itself with {COMPANY} 'AppData' and {PRODUCT} 'Local'"},
        {"kit", {"--company", "Documents", "--product", "."},
         "names the folder Documents itself with {COMPANY} 'Documents' and {PRODUCT} '.'"},
        {"appdata kit", {}, "names the folder AppData\\Roaming itself with {COMPANY} 'AppData' and {PRODUCT} 'Roaming'"},
        {"appdata kit", {"--product", "Acme"}, nullptr},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments{"build", "--kit", scratch / c.kit, "--dll", scratch / "app.dll",
                                           "--target-dir", folder, "-o", scratch / "out/a.exe"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        PackRun run = run_pack(arguments);
        if (c.says == nullptr) {
            EXPECT_EQ(run.status, 0) << c.kit << ": " << run.err;
            EXPECT_TRUE(file_exists(scratch / "out/a.exe")) << c.kit;
            // Removes the accepted launcher, because a later refusal is checked by the output
            // folder being empty.
            ASSERT_EQ(unlink((scratch / "out/a.exe").c_str()), 0);
            continue;
        }
        // Status 2, unlike the 1 of refused input files: the fault lies in what the options amount
        // to, and the message points to --help.
        EXPECT_EQ(run.status, 2) << c.says;
        EXPECT_EQ(run.err, "tolbek-pack: --target-dir '" + folder + "' " + c.says +
                               "; choose a folder of the application's own below it, such as '" + folder +
                               "\\<name>' (see tolbek-pack --help)\n");
        EXPECT_TRUE(folder_names(scratch / "out").empty()) << c.says;
    }
}

TEST(LinkFailure, PicturesOfTheWrongKindAreRefused)
{
    ScratchFolder scratch;
    make_kit(scratch / "kit");
    write_file(scratch / "app.dll", pe_file());
    write_file(scratch / "not.png", "GIF89a");
    // 30 of the icon's 43 bytes: the header and the entry are whole, but the entry claims 21 bytes
    // from offset 22 and only 8 are there. The refusal must therefore come from the entry's range
    // and not from the header.
    write_file(scratch / "cut.ico", tiny_icon().substr(0, 30));
    struct {
        const char* option;
        const char* file;
        const char* says;
    } cases[] = {{"--splash", "not.png", "is not a PNG file"},
                 {"--icon", "not.png", "is not an ICO file"},
                 {"--icon", "cut.ico", "is not an ICO file: image 1 lies outside the file"}};
    for (const auto& c : cases) {
        PackRun run = run_pack({"build", "--kit", scratch / "kit", "--dll", scratch / "app.dll", c.option,
                                scratch / c.file, "-o", scratch / "a.exe"});
        EXPECT_EQ(run.status, 1) << c.option;
        EXPECT_EQ(lines_of(run.err).size(), 1u) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_FALSE(file_exists(scratch / "a.exe"));
    }
}

/* Each kind needs only its own image: the console image missing or of the
 * wrong subsystem stops --console and leaves GUI launchers alone. */
TEST(KitImage, EachKindNeedsOnlyItsOwnImageWithItsSubsystem)
{
    struct {
        const char* what;
        std::string gui, console; /* "" leaves the file out */
        bool console_option;
        // A console image in place of the GUI one must be refused by its subsystem although it is
        // well formed otherwise, and the reverse holds too.
        const char* says; /* NULL: success */
    } cases[] = {
        {"no console image, console wanted", stand_in_image(), "", true, "(launcher-console.exe missing)"},
        {"no console image, GUI wanted", stand_in_image(), "", false, nullptr},
        {"no GUI image, console wanted", "", console_stand_in_image(), true, nullptr},
        {"no GUI image, GUI wanted", "", console_stand_in_image(), false, "(launcher-gui.exe missing)"},
        {"a GUI image as the console one", stand_in_image(), stand_in_image(), true,
         "launcher-console.exe' is damaged or foreign: not a console program"},
        {"a console image as the GUI one", console_stand_in_image(), console_stand_in_image(), false,
         "launcher-gui.exe' is damaged or foreign: not a GUI program"},
    };
    for (const auto& c : cases) {
        // A new folder for every case, so an image file or a launcher from the case before cannot
        // influence this one.
        ScratchFolder scratch;
        write_file(scratch / "app.dll", pe_file());
        ASSERT_EQ(mkdir((scratch / "out").c_str(), 0700), 0);
        make_kit(scratch / "kit", c.gui, c.console);
        for (const char* image : {"launcher-gui.exe", "launcher-console.exe"}) {
            std::string path = scratch / (std::string("kit/") + image);
            // make_kit has written an empty file for each image given as \"\". It is removed here
            // because an empty file would be refused as damaged, for want of an MZ header, and not
            // reported as missing.
            if (read_file(path).empty()) {
                ASSERT_EQ(unlink(path.c_str()), 0);
            }
        }
        std::vector<std::string> arguments = {"build", "--kit", scratch / "kit", "--dll", scratch / "app.dll",
                                              "-o", scratch / "out/a.exe"};
        if (c.console_option) arguments.push_back("--console");
        PackRun run = run_pack(arguments);
        if (c.says == nullptr) {
            EXPECT_EQ(run.status, 0) << c.what << ": " << run.err;
            // Exactly one name in the folder: the launcher was written and no temporary file
            // stayed beside it.
            EXPECT_EQ(folder_names(scratch / "out"), std::vector<std::string>{"a.exe"}) << c.what;
            continue;
        }
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_EQ(lines_of(run.err).size(), 1u) << c.what << ": " << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.what << ": " << run.err;
        EXPECT_TRUE(folder_names(scratch / "out").empty()) << c.what;
    }
}
