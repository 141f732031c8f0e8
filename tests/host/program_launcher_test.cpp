/* ******************************************************************
 * program_launcher_test.cpp — a program's launcher made against the
 * stand-in kit: the kind, icon group, version resource and texts it
 * takes from the program, the options that override them, and
 * `tolbek-pack info` on the launchers made. The launchers are examined,
 * not run; the Windows suite runs real ones.
 ****************************************************************** */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>

#include "common/image_settings.h"
#include "packer/cli/summary.h"
#include "packer/image/bytes.h"
#include "packer/image/payload_identity.h"
#include "packer/image/pe_layout.h"
#include "packer/pe/pe_view.h"
#include "packer/pe/resources.h"
#include "pe_image.h"
#include "program_image.h"
#include "stand_in_kit.h"
#include "support.h"

// Makes launchers by running the packer's commands on small programs, then takes the resulting
// files apart. The kit, the programs and their payloads are written once per suite, while each
// test gets a new output folder, so it can also check that a refused command left nothing there. A
// launcher is read from two sides: its resource tree, and the settings at the start of its last
// section. Both are compared with what the program, the kit or the options gave. The info tests
// compare the command's printed text instead.
static const unsigned FIXED_VERSION[4] = {7, 6, 5, 4};
static const std::string ICON_ONE = "first icon image bytes";
static const std::string ICON_TWO = "second icon image, a few bytes longer";
static const char OWN_SPLASH_MARKER[] = "own picture of the program";

/* A program with an icon group of two icons and a version resource. */
static std::string face_program(uint16_t subsystem)
{
    return program_image(
        std::vector<Resource>{Resource{RESOURCE_TYPE_ICON, 5, ICON_ONE, 0x407},
                              Resource{RESOURCE_TYPE_ICON, 9, ICON_TWO, 0x407},
                              Resource{RESOURCE_TYPE_GROUP_ICON, 3, icon_group({5, 9}), 0x407},
                              Resource{RESOURCE_TYPE_VERSION, 1,
                                       version_resource({{u"CompanyName", u"Face Co"},
                                                         {u"ProductName", u"Face Product"},
                                                         {u"ProductVersion", u"2.1-beta"}},
                                                        FIXED_VERSION),
                                       0x407}},
        subsystem);
}

/* The resources of `image` by type: the data of each, in directory order. */
static std::vector<std::pair<uint32_t, std::string>> resources_of(const std::string& image, uint32_t type)
{
    // The view reads the bytes of image in place, so image must outlive it. The strings returned
    // are copies. A type that is absent gives an empty list.
    PeView view(reinterpret_cast<const unsigned char*>(image.data()), image.size());
    std::vector<std::pair<uint32_t, std::string>> found;
    for (const PeResource& resource : pe_resources_of_type(view, type)) {
        found.push_back({resource.id, pe_resource_data(view, resource)});
    }
    return found;
}

// Keeps the low byte of each 16-bit unit, which is right for ASCII on a little-endian machine. No
// length is passed, so the text must end with a zero unit.
static std::string text_of(const char16_t* units)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(units);
    std::string text;
    for (size_t i = 0; bytes[i] != 0 || bytes[i + 1] != 0; i += 2) text += (char)bytes[i];
    return text;
}

/* Company, product and version of the launcher's section head, and its
 * flags. */
static std::vector<std::string> head_of(const std::string& exe, uint32_t* flags = nullptr)
{
    PeView view(reinterpret_cast<const unsigned char*>(exe.data()), exe.size());
    // Relies on the launcher's own section being the last one in the file.
    const PeSection& section = view.sections().back();
    ImageSettings settings;
    if (!parse_image_settings(reinterpret_cast<const unsigned char*>(exe.data()) + section.file_offset,
                              section.present_size, &settings)) {
        // An empty list differs from the three texts a test expects, so the caller's comparison
        // fails. flags is left as the caller set it.
        return {};
    }
    if (flags != nullptr) *flags = settings.flags;
    return {text_of(settings.company), text_of(settings.product), text_of(settings.version)};
}

// The override suite derives from this class, so GoogleTest runs the suite setup and teardown for
// both suites. They share the static Scratch, which works because suites run one after another and
// the teardown clears it before the next setup.
class ProgramLauncher : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Scratch = new ScratchFolder();
        make_kit(*Scratch / "kit");
        write_file(*Scratch / "own.png", std::string("\x89PNG\r\n\x1a\n", 8) + OWN_SPLASH_MARKER);
        // Each program is kept as an .exe, for build and for comparison, and as a .bin payload
        // with the program as its first entry, where link --exe finds it. "bare" has no resources
        // to take over.
        for (auto [name, program] : {std::pair<const char*, std::string>{"gui", face_program(PE_SUBSYSTEM_GUI)},
                                     {"console", face_program(PE_SUBSYSTEM_CONSOLE)},
                                     {"bare", program_image(std::vector<Resource>{}, PE_SUBSYSTEM_GUI)}}) {
            write_file(*Scratch / (std::string(name) + ".exe"), program);
            Bytes blob = make_blob(compress_frame(entry_stream({{u"prog.exe", program}, {u"data\\a.txt", "a"}}), 20));
            write_file(*Scratch / (std::string(name) + ".bin"), std::string(blob.begin(), blob.end()));
        }
        Bytes blob = make_blob(compress_frame(entry_stream({{u"app.dll", "dll bytes"}}), 20));
        write_file(*Scratch / "dll.bin", std::string(blob.begin(), blob.end()));
    }
    static void TearDownTestSuite()
    {
        delete Scratch;
        Scratch = nullptr;
    }
    void SetUp() override
    {
        Out = *Scratch / ("out" + std::to_string(Counter++));
        ASSERT_EQ(mkdir(Out.c_str(), 0700), 0);
    }
    /* link --exe around the blob of the program `name`. */
    static PackRun link(const std::string& name, const std::string& output, std::vector<std::string> options = {})
    {
        // For link, --exe takes no file name, since the program comes out of the payload.
        std::vector<std::string> arguments = {"link", "--kit", *Scratch / "kit", "--exe", "--blob",
                                              *Scratch / (name + ".bin"), "-o", output};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return run_pack(arguments);
    }
    // Set only while a suite runs. The table of override cases is built before that, so it cannot
    // hold real paths.
    static ScratchFolder* Scratch;
    static int Counter;
    std::string Out;
};

ScratchFolder* ProgramLauncher::Scratch = nullptr;
int ProgramLauncher::Counter = 0;

/*-*******************************************************
 *  The face taken from the program
 *********************************************************/

TEST_F(ProgramLauncher, TakesTheProgramsIconVersionResourceTextsAndKind)
{
    std::string program = read_file(*Scratch / "gui.exe");
    for (const char* kind : {"gui", "console"}) {
        std::string output = Out + "/" + kind + ".exe";
        PackRun run = link(kind, output);
        ASSERT_EQ(run.status, 0) << run.err;
        std::string expected_kind = std::string(kind) == "gui" ? "GUI launcher" : "console launcher";
        EXPECT_NE(run.out.find("(" + expected_kind + "; company, product and version from the version resource)\n"),
                  std::string::npos)
            << run.out;
        std::string exe = read_file(output);
        std::string source = read_file(*Scratch / (std::string(kind) + ".exe"));
        EXPECT_EQ(get_le(exe, IMAGE_OPTIONAL + PE_OPT_SUBSYSTEM, 2), get_le(source, IMAGE_OPTIONAL + PE_OPT_SUBSYSTEM, 2));
        EXPECT_EQ(resources_of(exe, RESOURCE_TYPE_GROUP_ICON), (std::vector<std::pair<uint32_t, std::string>>{
                                                                  {1, resources_of(source, RESOURCE_TYPE_GROUP_ICON)[0].second}}));
        EXPECT_EQ(resources_of(exe, RESOURCE_TYPE_ICON), resources_of(source, RESOURCE_TYPE_ICON));
        EXPECT_EQ(resources_of(exe, RESOURCE_TYPE_VERSION), resources_of(source, RESOURCE_TYPE_VERSION));
        EXPECT_EQ(resources_of(exe, RESOURCE_TYPE_MANIFEST).size(), 1u) << "the kit's manifest";
        EXPECT_TRUE(resources_of(exe, RESOURCE_TYPE_RCDATA).empty()) << "no picture without --splash";
        uint32_t flags = 0;
        EXPECT_EQ(head_of(exe, &flags), (std::vector<std::string>{"Face Co", "Face Product", "2.1.0.0"}));
        EXPECT_NE(flags & 4u, 0u) << "the program flag";
    }
}

struct OverrideCase {
    const char* name;
    const char* program;
    std::vector<std::string> options;
    uint16_t subsystem;
    bool programs_icon, programs_version, splash;
    std::vector<std::string> texts;
    std::string origins; /* as the summary line says them */
};

static void PrintTo(const OverrideCase& c, std::ostream* os)
{
    *os << c.name;
}

static const std::string FROM_RESOURCE = "company, product and version from the version resource";

static const OverrideCase OVERRIDE_CASES[] = {
    {"icon", "gui", {"--icon", "{kit}/resources/app.ico"}, PE_SUBSYSTEM_GUI, false, true, false,
     {"Face Co", "Face Product", "2.1.0.0"}, FROM_RESOURCE},
    {"company_writes_the_version_resource", "gui", {"--company", "Other Co"}, PE_SUBSYSTEM_GUI, true, false, false,
     {"Other Co", "Face Product", "2.1.0.0"}, "company from --company, product and version from the version resource"},
    {"version_writes_the_version_resource", "gui", {"--version", "3.0.0.1"}, PE_SUBSYSTEM_GUI, true, false, false,
     {"Face Co", "Face Product", "3.0.0.1"}, "company and product from the version resource, version from --version"},
    {"all_texts", "gui", {"--company", "C", "--product", "P", "--version", "1.0.0.0"}, PE_SUBSYSTEM_GUI, true, false,
     false, {"C", "P", "1.0.0.0"}, "company from --company, product from --product, version from --version"},
    {"gui_for_a_console_program", "console", {"--gui"}, PE_SUBSYSTEM_GUI, true, true, false,
     {"Face Co", "Face Product", "2.1.0.0"}, FROM_RESOURCE},
    {"console_for_a_gui_program", "gui", {"--console"}, PE_SUBSYSTEM_CONSOLE, true, true, false,
     {"Face Co", "Face Product", "2.1.0.0"}, FROM_RESOURCE},
    {"own_splash", "gui", {"--splash", "{scratch}/own.png"}, PE_SUBSYSTEM_GUI, true, true, true,
     {"Face Co", "Face Product", "2.1.0.0"}, FROM_RESOURCE},
    {"no_splash_is_the_default", "gui", {"--no-splash"}, PE_SUBSYSTEM_GUI, true, true, false,
     {"Face Co", "Face Product", "2.1.0.0"}, FROM_RESOURCE},
    /* Never the kit's texts for somebody else's program. */
    {"a_program_without_resources_is_named_by_its_file", "bare", {}, PE_SUBSYSTEM_GUI, false, false, false,
     {"prog", "prog", "0.0.0.0"}, "company and product from the file name, version 0.0.0.0 as the program has none"},
    {"a_text_option_for_a_program_without_resources", "bare", {"--company", "Own Co"}, PE_SUBSYSTEM_GUI, false, false,
     false, {"Own Co", "prog", "0.0.0.0"},
     "company from --company, product from the file name, version 0.0.0.0 as the program has none"},
};

class ProgramLauncherOverride : public ProgramLauncher, public ::testing::WithParamInterface<OverrideCase> {};

TEST_P(ProgramLauncherOverride, TakesWhatTheOptionsLeaveToTheProgram)
{
    const OverrideCase& c = GetParam();
    std::vector<std::string> options;
    for (std::string option : c.options) {
        if (option.rfind("{kit}", 0) == 0) option = *Scratch / "kit" + option.substr(5);
        if (option.rfind("{scratch}", 0) == 0) option = Scratch->path + option.substr(9);
        options.push_back(option);
    }
    PackRun run = link(c.program, Out + "/app.exe", options);
    ASSERT_EQ(run.status, 0) << run.err;
    std::string exe = read_file(Out + "/app.exe");
    std::string program = read_file(*Scratch / (std::string(c.program) + ".exe"));
    EXPECT_EQ(get_le(exe, IMAGE_OPTIONAL + PE_OPT_SUBSYSTEM, 2), c.subsystem);
    EXPECT_NE(run.out.find(c.subsystem == PE_SUBSYSTEM_GUI ? "(GUI launcher; " : "(console launcher; "), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("; " + c.origins + ")\n"), std::string::npos) << run.out;
    auto icons = resources_of(exe, RESOURCE_TYPE_ICON);
    if (c.programs_icon) {
        EXPECT_EQ(icons, resources_of(program, RESOURCE_TYPE_ICON));
    } else {
        ASSERT_EQ(icons.size(), 1u);
        EXPECT_EQ(icons[0].second, "tiny icon image bytes") << "the kit's icon";
    }
    auto version = resources_of(exe, RESOURCE_TYPE_VERSION);
    ASSERT_EQ(version.size(), 1u);
    auto programs = resources_of(program, RESOURCE_TYPE_VERSION);
    EXPECT_EQ(!programs.empty() && version[0].second == programs[0].second, c.programs_version);
    if (!c.programs_version) {
        /* Written from the texts: the file's properties show them. */
        for (const std::string& text : c.texts) {
            std::string units;
            for (char ch : text) units += std::string{ch, '\0'};
            EXPECT_NE(version[0].second.find(units), std::string::npos) << text;
        }
    }
    EXPECT_EQ(exe.find(OWN_SPLASH_MARKER) != std::string::npos, c.splash);
    EXPECT_EQ(exe.find(SPLASH_MARKER), std::string::npos) << "never the kit's picture";
    EXPECT_EQ(head_of(exe), c.texts);
}

INSTANTIATE_TEST_SUITE_P(Options, ProgramLauncherOverride, ::testing::ValuesIn(OVERRIDE_CASES),
                         [](const ::testing::TestParamInfo<OverrideCase>& info) { return info.param.name; });

/* build --exe reads the program file, link --exe the payload's first
 * entry: the same program and options give the same launcher. */
TEST_F(ProgramLauncher, BuildAndBlobThenLinkGiveTheSameLauncher)
{
    ASSERT_EQ(mkdir((Out + "/built").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((Out + "/linked").c_str(), 0700), 0);
    write_file(Out + "/files/readme.txt", "read me");
    // No options, a kind with a picture, and a version that forces a new version resource: with
    // two programs, six pairs of launchers, each written over the last.
    for (std::vector<std::string> options :
         {std::vector<std::string>{}, {"--gui", "--splash", Scratch->path + "/own.png"}, {"--version", "5.0.0.0"}}) {
        for (const char* program : {"gui", "console"}) {
            std::string exe = *Scratch / (std::string(program) + ".exe");
            std::vector<std::string> build = {"build", "--kit", *Scratch / "kit", "--exe", exe, "--data",
                                              Out + "/files", "-o", Out + "/built/app.exe"};
            build.insert(build.end(), options.begin(), options.end());
            PackRun built = run_pack(build);
            ASSERT_EQ(built.status, 0) << built.err;
            // blob gets none of the launcher options. They go to link, which has to find the
            // program's face in the payload.
            PackRun blob = run_pack({"blob", "--exe", exe, "--data", Out + "/files", "-o", Out + "/app.bin"});
            ASSERT_EQ(blob.status, 0) << blob.err;
            std::vector<std::string> link = {"link", "--kit", *Scratch / "kit", "--exe", "--blob", Out + "/app.bin",
                                             "-o", Out + "/linked/app.exe"};
            link.insert(link.end(), options.begin(), options.end());
            PackRun linked = run_pack(link);
            ASSERT_EQ(linked.status, 0) << linked.err;
            EXPECT_EQ(read_file(Out + "/built/app.exe"), read_file(Out + "/linked/app.exe"))
                << program << " " << ::testing::PrintToString(options);
            // The two outputs name different paths, so only the tail from the last " (" is
            // compared, which holds the kind.
            EXPECT_EQ(built.out.substr(built.out.rfind(" (")), linked.out.substr(linked.out.rfind(" (")));
        }
    }
}

/* A program the checks refuse gets their line, whatever its resources. */
TEST_F(ProgramLauncher, AProgramOfAnotherMachineIsRefusedByItsMachineNotItsResources)
{
    // Two things are wrong at once: counts in the root table far too large, and the machine number
    // of ARM64. The single error line must name the machine, so that check has to come before the
    // resources are read.
    std::string program = face_program(PE_SUBSYSTEM_GUI);
    put_le(program, PROGRAM_RSRC + 12, 0xFFFFFFFFu, 4);
    put_le(program, IMAGE_FILE_HEADER, 0xAA64, 2);
    write_file(Out + "/arm.exe", program);
    PackRun run = run_pack({"build", "--kit", *Scratch / "kit", "--exe", Out + "/arm.exe", "-o", Out + "/app.exe"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(lines_of(run.err).size(), 1u) << run.err;
    EXPECT_NE(run.err.find("ARM64"), std::string::npos) << run.err;
    // Only the input is left, so neither a launcher nor a temporary file remains.
    EXPECT_EQ(folder_names(Out), std::vector<std::string>{"arm.exe"});
}

TEST_F(ProgramLauncher, ADamagedResourceDirectoryIsRefusedWithOneLineAndNothingWritten)
{
    std::string program = face_program(PE_SUBSYSTEM_GUI);
    put_le(program, PROGRAM_RSRC + 12, 0xFFFFFFFFu, 4); /* counts past the tree's end */
    Bytes blob = make_blob(compress_frame(entry_stream({{u"prog.exe", program}}), 20));
    write_file(Out + "/damaged.bin", std::string(blob.begin(), blob.end()));
    PackRun run = run_pack({"link", "--kit", *Scratch / "kit", "--exe", "--blob", Out + "/damaged.bin", "-o",
                            Out + "/app.exe"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(lines_of(run.err).size(), 1u) << run.err;
    EXPECT_NE(run.err.find("the program 'prog.exe' in --blob"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("resource directory is damaged"), std::string::npos) << run.err;
    EXPECT_EQ(folder_names(Out), std::vector<std::string>{"damaged.bin"});

    /* With every part of the face given, nothing is read from it. */
    run = run_pack({"link", "--kit", *Scratch / "kit", "--exe", "--blob", Out + "/damaged.bin", "--icon",
                    *Scratch / "kit/resources/app.ico", "--manifest", *Scratch / "kit/resources/app.manifest",
                    "--company", "C", "--product", "P", "--version", "1.0.0.0", "-o", Out + "/app.exe"});
    EXPECT_EQ(run.status, 0) << run.err;
}

TEST_F(ProgramLauncher, ADllsLauncherIsAsBeforeAndItsSummaryNamesNoKind)
{
    ASSERT_EQ(mkdir((Out + "/a").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((Out + "/b").c_str(), 0700), 0);
    // Without --exe the payload is taken as a DLL's. Both launchers are called app.exe in separate
    // folders, so the file name cannot make them differ.
    PackRun plain = run_pack({"link", "--kit", *Scratch / "kit", "--blob", *Scratch / "dll.bin", "-o", Out + "/a/app.exe"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out.find("launcher)"), std::string::npos) << plain.out;
    PackRun gui = run_pack({"link", "--kit", *Scratch / "kit", "--gui", "--blob", *Scratch / "dll.bin", "-o",
                            Out + "/b/app.exe"});
    ASSERT_EQ(gui.status, 0) << gui.err;
    std::string a = read_file(Out + "/a/app.exe"), b = read_file(Out + "/b/app.exe");
    EXPECT_EQ(a, b) << "--gui is the default";
    EXPECT_NE(a.find(SPLASH_MARKER), std::string::npos) << "the kit's picture";
    uint32_t flags = 0;
    EXPECT_EQ(head_of(a, &flags), (std::vector<std::string>{"Kit Co", "Kit Product", "1.2.3.4"}));
    // flags would also be 0 if the head had not parsed; the comparison of the texts above rules
    // that out.
    EXPECT_EQ(flags, 0u);
}

/* Two programs without version resources, packed with the README's kept
 * template: each launcher's texts name its own program, so the template
 * gives each its own folder, and neither names the kit. */
TEST_F(ProgramLauncher, TwoProgramsWithoutTextsGetTwoKeptFolders)
{
    std::string bare = read_file(*Scratch / "bare.exe");
    std::vector<std::vector<std::string>> heads;
    for (const char* name : {"alpha.exe", "beta.tool.exe"}) {
        write_file(Out + "/" + name, bare);
        std::string output = Out + "/packed-" + name;
        PackRun run = run_pack({"build", "--kit", *Scratch / "kit", "--exe", Out + "/" + name, "--target-dir",
                                "{CACHE_DIR}\\{COMPANY}\\{PRODUCT}-{VERSION}", "-o", output});
        ASSERT_EQ(run.status, 0) << run.err;
        heads.push_back(head_of(read_file(output)));
        PackRun info = run_pack({"info", output});
        EXPECT_NE(info.out.find("\nfolder: kept\n"), std::string::npos) << info.out;
        EXPECT_EQ(info.out.find("Kit "), std::string::npos) << info.out;
    }
    EXPECT_EQ(heads, (std::vector<std::vector<std::string>>{{"alpha", "alpha", "0.0.0.0"},
                                                            {"beta.tool", "beta.tool", "0.0.0.0"}}));
}

/*-*******************************************************
 *  The manifest
 *********************************************************/

static std::string manifest_asking(const std::string& attributes)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
           "  <dependency><dependentAssembly><assemblyIdentity type=\"win32\" name=\"Vendor.Private\" "
           "version=\"1.0.0.0\"/></dependentAssembly></dependency>\n"
           "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges>\n"
           "    <requestedExecutionLevel " +
           attributes +
           "/>\n"
           "  </requestedPrivileges></security></trustInfo>\n"
           "</assembly>\n";
}

/* The kit's manifest with other values for its level and uiAccess. */
static std::string kit_manifest_asking(const std::string& level, const std::string& ui_access)
{
    std::string text = KIT_MANIFEST_TEXT;
    text.replace(text.find("asInvoker"), 9, level);
    text.replace(text.find("\"false\""), 7, "\"" + ui_access + "\"");
    return text;
}

struct ManifestCase {
    const char* name;
    std::vector<Resource> program_resources;
    std::vector<std::string> options; /* {own} is a manifest file of the test's */
    std::string expected;             /* the launcher's manifest */
    const char* execution_level;      /* info's field */
};

static void PrintTo(const ManifestCase& c, std::ostream* os)
{
    *os << c.name;
}

static const std::string OWN_MANIFEST =
    "<?xml version=\"1.0\"?>\r\n<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">"
    "<application xmlns=\"urn:schemas-microsoft-com:asm.v3\"><windowsSettings>"
    "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2</dpiAwareness>"
    "</windowsSettings></application></assembly>";

static const ManifestCase MANIFEST_CASES[] = {
    {"require_administrator_asks_for_it",
     {{RESOURCE_TYPE_MANIFEST, 1, manifest_asking("level=\"requireAdministrator\" uiAccess=\"false\"")}}, {},
     kit_manifest_asking("requireAdministrator", "false"), "requireAdministrator"},
    {"highest_available_with_ui_access",
     {{RESOURCE_TYPE_MANIFEST, 1, manifest_asking("uiAccess=\"true\" level=\"highestAvailable\"")}}, {},
     kit_manifest_asking("highestAvailable", "true"), "highestAvailable, uiAccess"},
    {"as_invoker_stays_the_kits", {{RESOURCE_TYPE_MANIFEST, 1, manifest_asking("level=\"asInvoker\"")}}, {},
     KIT_MANIFEST_TEXT, "asInvoker"},
    {"a_manifest_without_a_level_leaves_the_kits",
     {{RESOURCE_TYPE_MANIFEST, 1, "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\"/>"}}, {}, KIT_MANIFEST_TEXT,
     "asInvoker"},
    {"a_manifest_of_another_id_is_not_the_programs",
     {{RESOURCE_TYPE_MANIFEST, 2, manifest_asking("level=\"requireAdministrator\"")}}, {}, KIT_MANIFEST_TEXT,
     "asInvoker"},
    {"no_manifest_leaves_the_kits", {}, {}, KIT_MANIFEST_TEXT, "asInvoker"},
    {"the_users_manifest_wins",
     {{RESOURCE_TYPE_MANIFEST, 1, manifest_asking("level=\"requireAdministrator\"")}}, {"--manifest", "{own}"},
     OWN_MANIFEST, "none"},
    {"the_users_manifest_makes_a_damaged_one_unread", {{RESOURCE_TYPE_MANIFEST, 1, "<assembly>"}},
     {"--manifest", "{own}"}, OWN_MANIFEST, "none"},
};

class ProgramManifest : public ProgramLauncher, public ::testing::WithParamInterface<ManifestCase> {};

/* build --exe and blob + link --exe alike: the launcher's manifest and
 * what info says of it. */
TEST_P(ProgramManifest, TakesTheProgramsLevelIntoTheKitsManifestOrTheUsersAsItIs)
{
    const ManifestCase& c = GetParam();
    write_file(Out + "/prog.exe", program_image(c.program_resources, PE_SUBSYSTEM_GUI));
    write_file(Out + "/own.manifest", OWN_MANIFEST);
    std::vector<std::string> options;
    for (const std::string& option : c.options) options.push_back(option == "{own}" ? Out + "/own.manifest" : option);
    ASSERT_EQ(run_pack({"blob", "--exe", Out + "/prog.exe", "-o", Out + "/prog.bin"}).status, 0);
    std::vector<std::vector<std::string>> commands = {
        {"build", "--kit", *Scratch / "kit", "--exe", Out + "/prog.exe", "-o", Out + "/built.exe"},
        {"link", "--kit", *Scratch / "kit", "--exe", "--blob", Out + "/prog.bin", "-o", Out + "/linked.exe"}};
    for (std::vector<std::string> command : commands) {
        std::string output = command.back();
        command.insert(command.end(), options.begin(), options.end());
        PackRun run = run_pack(command);
        ASSERT_EQ(run.status, 0) << command[0] << ": " << run.err;
        auto manifests = resources_of(read_file(output), RESOURCE_TYPE_MANIFEST);
        ASSERT_EQ(manifests.size(), 1u) << command[0];
        EXPECT_EQ(manifests[0], (std::pair<uint32_t, std::string>{1, c.expected})) << command[0];
        PackRun info = run_pack({"info", output});
        EXPECT_NE(info.out.find(std::string("\nexecution-level: ") + c.execution_level + "\n"), std::string::npos)
            << info.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, ProgramManifest, ::testing::ValuesIn(MANIFEST_CASES),
                         [](const ::testing::TestParamInfo<ManifestCase>& info) { return info.param.name; });

/* A manifest that cannot be one: one line, status 1, no output. */
TEST_F(ProgramLauncher, AManifestThatIsNoneIsRefusedWithOneLineAndNothingWritten)
{
    write_file(Out + "/app.dll", pe_file(PeImageShape(), 1000));
    write_file(Out + "/bad.manifest", "<assembly><trustInfo></assembly>");
    write_file(Out + "/root.manifest", "<application/>");
    write_file(Out + "/admin.exe",
               program_image({{RESOURCE_TYPE_MANIFEST, 1, manifest_asking("level=\"administrator\"")}}, PE_SUBSYSTEM_GUI));
    write_file(Out + "/broken.exe", program_image({{RESOURCE_TYPE_MANIFEST, 1, "<assembly"}}, PE_SUBSYSTEM_GUI));
    std::string kit = *Scratch / "kit";
    struct {
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        {{"build", "--kit", kit, "--dll", Out + "/app.dll", "--manifest", Out + "/bad.manifest"},
         "--manifest '{out}/bad.manifest' is not an application manifest: </assembly> closes <trustInfo> (line 1)"},
        {{"link", "--kit", kit, "--blob", *Scratch / "dll.bin", "--manifest", Out + "/root.manifest"},
         "--manifest '{out}/root.manifest' is not an application manifest: its root element is <application>"},
        {{"build", "--kit", kit, "--dll", Out + "/app.dll", "--manifest", Out + "/missing.manifest"}, "missing.manifest"},
        {{"build", "--kit", kit, "--exe", Out + "/admin.exe"},
         "--exe '{out}/admin.exe': its manifest: its requestedExecutionLevel has no level Windows knows"},
        {{"build", "--kit", kit, "--exe", Out + "/broken.exe"},
         "--exe '{out}/broken.exe': its manifest is not an application manifest"},
    };
    std::vector<std::string> before = folder_names(Out);
    for (auto& c : cases) {
        c.arguments.insert(c.arguments.end(), {"-o", Out + "/app.exe"});
        PackRun run = run_pack(c.arguments);
        std::string message = c.message;
        if (message.rfind("{out}", 0) == 0) message.replace(0, 5, Out);
        if (size_t at = message.find("'{out}"); at != std::string::npos) message.replace(at + 1, 5, Out);
        EXPECT_EQ(run.status, 1) << message;
        EXPECT_EQ(run.out, "") << message;
        EXPECT_EQ(lines_of(run.err).size(), 1u) << run.err;
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
        EXPECT_EQ(folder_names(Out), before) << "nothing written: " << message;
    }
}

/* A DLL's launcher carries the user's manifest byte for byte; without the
 * option, the kit's. */
TEST_F(ProgramLauncher, ADllsLauncherCarriesTheUsersManifestByteForByte)
{
    write_file(Out + "/app.dll", pe_file(PeImageShape(), 1000));
    write_file(Out + "/own.manifest", OWN_MANIFEST);
    for (bool own : {false, true}) {
        std::vector<std::string> arguments = {"build", "--kit", *Scratch / "kit", "--dll", Out + "/app.dll", "-o",
                                              Out + "/app.exe"};
        if (own) arguments.insert(arguments.end(), {"--manifest", Out + "/own.manifest"});
        PackRun run = run_pack(arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        auto manifests = resources_of(read_file(Out + "/app.exe"), RESOURCE_TYPE_MANIFEST);
        ASSERT_EQ(manifests.size(), 1u);
        EXPECT_EQ(manifests[0].second, own ? OWN_MANIFEST : std::string(KIT_MANIFEST_TEXT));
    }
}

/*-*******************************************************
 *  The summary line
 *********************************************************/

/* The payload's ratio and the launcher's size apart, and the folder's
 * kind: for build and link, for a DLL and a program. The line's sizes are
 * those of the files written. */
TEST_F(ProgramLauncher, TheSummaryGivesThePayloadAndTheLauncherApart)
{
    write_file(Out + "/files/data.txt", std::string(4000, 'd'));
    std::string kit = *Scratch / "kit";
    struct {
        const char* name;
        std::vector<std::string> arguments;
        const char* payload; /* the line's payload part, "{blob}" for the blob's size */
        const char* tail;    /* what follows "in T s" */
    } cases[] = {
        {"build_dll_per_run", {"build", "--kit", kit, "--dll", "{app.dll}", "--data", Out + "/files"},
         "2 entries, payload {input} -> {blob} \\(\\d+\\.\\d%\\)", "", },
        {"build_program_kept",
         {"build", "--kit", kit, "--exe", *Scratch / "gui.exe", "--target-dir", "{CACHE_DIR}\\{PRODUCT}"},
         "1 entry, payload {input} -> {blob} \\(\\d+\\.\\d%\\)",
         " \\(GUI launcher; company, product and version from the version resource\\)"},
        {"link_dll", {"link", "--kit", kit, "--blob", *Scratch / "dll.bin"}, "payload '[^']*dll.bin' {blob}", ""},
        {"link_program_kept",
         {"link", "--kit", kit, "--exe", "--blob", *Scratch / "bare.bin", "--target-dir", "{CACHE_DIR}\\{PRODUCT}"},
         "payload '[^']*bare.bin' {blob}",
         " \\(GUI launcher; company and product from the file name, version 0.0.0.0 as the program has none\\)"},
    };
    write_file(Out + "/app.dll", pe_file(PeImageShape(), 1000));
    for (auto& c : cases) {
        std::string output = Out + "/" + c.name + ".exe";
        std::vector<std::string> arguments;
        for (const std::string& argument : c.arguments) arguments.push_back(argument == "{app.dll}" ? Out + "/app.dll" : argument);
        arguments.insert(arguments.end(), {"-o", output});
        PackRun run = run_pack(arguments);
        ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
        std::string exe = read_file(output);
        PeView view(reinterpret_cast<const unsigned char*>(exe.data()), exe.size());
        const PeSection& section = view.sections().back();
        ImageSettings settings;
        ASSERT_TRUE(parse_image_settings(reinterpret_cast<const unsigned char*>(exe.data()) + section.file_offset,
                                         section.present_size, &settings));
        uint64_t blob = settings.blob_length;
        std::string payload = c.payload;
        auto place = [&](const std::string& token, const std::string& value) {
            size_t at = payload.find(token);
            if (at != std::string::npos) payload.replace(at, token.size(), value);
        };
        place("{blob}", size_text(blob));
        place("{input}", "[0-9.]+ (bytes|KiB)");
        bool kept = std::string(c.name).find("kept") != std::string::npos;
        std::string expected = "tolbek-pack: wrote '" + output + "': " + payload + ", launcher " +
                               size_text(exe.size() - blob) + (kept ? ", kept folder" : ", per-run folder") +
                               ", in \\d+\\.\\d\\d s" + c.tail + "\n";
        EXPECT_TRUE(std::regex_match(run.out, std::regex(expected))) << c.name << ": " << run.out << expected;
    }
}

/*-*******************************************************
 *  info
 *********************************************************/

static std::string hex64(uint64_t value)
{
    // Sixteen digits and the ending zero. Leading zeros are kept: 0xAB becomes 00000000000000ab.
    char text[17];
    snprintf(text, sizeof(text), "%016llx", (unsigned long long)value);
    return text;
}

TEST_F(ProgramLauncher, InfoPrintsOneFieldPerLine)
{
    std::string blob = read_file(*Scratch / "gui.bin");
    std::string identity =
        hex64(payload_hash(reinterpret_cast<const unsigned char*>(blob.data()), blob.size()));
    std::string size = std::to_string(blob.size());
    struct {
        const char* name;
        std::vector<std::string> options;
        const char* blob_name;
        bool program;
        std::string expected;
    } cases[] = {
        {"program", {}, "gui", true,
         "kind: GUI\nmode: program\nentry: prog.exe\ntemplate: {TEMP}\\Morvane9K_{PID}_{TIME_US}\n"
         "template-source: default\nfolder: per-run\ncompany: Face Co\nproduct: Face Product\nversion: 2.1.0.0\n"
         "payload-identity: " + identity + "\npayload-size: " + size + "\npayload-outside: no\nsigned: no\n"
         "execution-level: asInvoker\n"},
        {"console program, kept folder, outside", {"--target-dir", "{CACHE_DIR}\\App", "--payload-outside"}, "console",
         true,
         "kind: console\nmode: program\nentry: prog.exe\ntemplate: {CACHE_DIR}\\App\n"
         "template-source: chosen\nfolder: kept\ncompany: Face Co\nproduct: Face Product\nversion: 2.1.0.0\n"
         "payload-identity: {console}\npayload-size: {console size}\npayload-outside: yes\nsigned: no\n"
         "execution-level: asInvoker\nkeep-versions: all\n"},
        {"dll, chosen per-run folder", {"--target-dir", "{TEMP}\\app-{PID}", "--console"}, "dll", false,
         "kind: console\nmode: DLL\nentry: app.dll\ntemplate: {TEMP}\\app-{PID}\n"
         "template-source: chosen\nfolder: per-run\ncompany: Kit Co\nproduct: Kit Product\nversion: 1.2.3.4\n"
         "payload-identity: {dll}\npayload-size: {dll size}\npayload-outside: no\nsigned: no\n"
         "execution-level: asInvoker\n"},
    };
    std::string console_blob = read_file(*Scratch / "console.bin");
    std::string dll_blob = read_file(*Scratch / "dll.bin");
    for (auto& c : cases) {
        std::vector<std::string> arguments = {"link", "--kit", *Scratch / "kit", "--blob",
                                              *Scratch / (std::string(c.blob_name) + ".bin"), "-o", Out + "/app.exe"};
        if (c.program) arguments.push_back("--exe");
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        PackRun made = run_pack(arguments);
        ASSERT_EQ(made.status, 0) << c.name << ": " << made.err;
        std::string expected = c.expected;
        auto place = [&](const std::string& token, const std::string& value) {
            size_t at = expected.find(token);
            if (at != std::string::npos) expected.replace(at, token.size(), value);
        };
        place("{console}", hex64(payload_hash(reinterpret_cast<const unsigned char*>(console_blob.data()),
                                              console_blob.size())));
        place("{console size}", std::to_string(console_blob.size()));
        place("{dll}", hex64(payload_hash(reinterpret_cast<const unsigned char*>(dll_blob.data()), dll_blob.size())));
        place("{dll size}", std::to_string(dll_blob.size()));
        PackRun info = run_pack({"info", Out + "/app.exe"});
        EXPECT_EQ(info.status, 0) << c.name << ": " << info.err;
        EXPECT_EQ(info.out, expected) << c.name;
        EXPECT_EQ(info.err, "") << c.name;
    }
}

TEST_F(ProgramLauncher, InfoSaysSignedWhenTheCertificateDirectoryIsThere)
{
    ASSERT_EQ(link("gui", Out + "/app.exe").status, 0);
    std::string exe = read_file(Out + "/app.exe");
    // A directory entry is 8 bytes, place and size. For certificates the place is a file offset,
    // not an RVA.
    size_t certificates = IMAGE_OPTIONAL + PE_OPT_DIRECTORIES + PE_DIRECTORY_CERTIFICATE * 8;
    // Must come before the bytes are appended, since the old file size is the offset where they
    // begin.
    put_le(exe, certificates, exe.size(), 4);
    put_le(exe, certificates + 4, 16, 4);
    // Sixteen zero bytes are no real signature. info says yes because the directory is filled in
    // and does not judge the certificate.
    exe += std::string(16, '\0');
    write_file(Out + "/signed.exe", exe);
    PackRun info = run_pack({"info", Out + "/signed.exe"});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("\nsigned: yes\n"), std::string::npos) << info.out;
}

TEST_F(ProgramLauncher, InfoRefusesWhatIsNoLauncherWithOneLine)
{
    write_file(Out + "/text.txt", "plain text");
    write_file(Out + "/empty", "");
    // gui.exe is a proper PE file without the launcher's section, while gui.bin is a payload with
    // no launcher around it, so their reasons differ. For the missing file only the name is looked
    // for.
    struct {
        std::string path;
        int status;
        const char* message;
    } cases[] = {
        {Out + "/text.txt", 1, "is not a launcher made by tolbek-pack (it is no Windows executable)"},
        {Out + "/empty", 1, "is not a launcher made by tolbek-pack (it is no Windows executable)"},
        {*Scratch / "gui.exe", 1, "is not a launcher made by tolbek-pack (no .tolbek section)"},
        {*Scratch / "gui.bin", 1, "is not a launcher made by tolbek-pack (it is no Windows executable)"},
        {Out + "/missing.exe", 1, "missing.exe"},
    };
    for (const auto& c : cases) {
        PackRun info = run_pack({"info", c.path});
        EXPECT_EQ(info.status, c.status) << c.path;
        EXPECT_EQ(info.out, "") << c.path;
        EXPECT_EQ(lines_of(info.err).size(), 1u) << info.err;
        EXPECT_NE(info.err.find(c.message), std::string::npos) << info.err;
    }
    // Wrong usage gives status 2, a file that is refused gives 1.
    PackRun usage = run_pack({"info"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("info needs a FILE"), std::string::npos) << usage.err;
    usage = run_pack({"info", "a", "b"});
    EXPECT_EQ(usage.status, 2);
}
