/* ******************************************************************
 * pack_checks_test.cpp — the built tolbek-pack checking what it packs:
 * refusals with their exact line and status and nothing left behind,
 * the DLLs it collects with --dll-path, its help pages and its summary.
 ****************************************************************** */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <regex>

#include "pe_image.h"
#include "support.h"

/* Replaces every "{S}" in `text` with the scratch folder. */
static std::string placed(std::string text, const ScratchFolder& scratch)
{
    // The search starts again from the front after each replacement, so the loop ends only because
    // the scratch path itself holds no "{S}". An argument without the mark comes back unchanged.
    for (size_t at; (at = text.find("{S}")) != std::string::npos;) text.replace(at, 3, scratch.path);
    return text;
}

// Places each argument on its own, so the count and the order stay as the table has them and a
// path with blanks is still one argument.
static std::vector<std::string> placed(const std::vector<std::string>& arguments, const ScratchFolder& scratch)
{
    std::vector<std::string> result;
    for (const std::string& argument : arguments) result.push_back(placed(argument, scratch));
    return result;
}

// The default export is the one the packer demands of the --dll file, so a shape made without a
// second argument can serve as an application DLL. DLLs that are only dependencies are given
// another export, which shows that run_code is asked of the application DLL alone.
static PeImageShape importing(std::vector<std::string> imports, std::vector<std::string> exports = {"run_code"})
{
    PeImageShape shape;
    shape.imports = std::move(imports);
    shape.exports = std::move(exports);
    return shape;
}

/*-*******************************************************
 *  Refusals
 *********************************************************/

/* Inputs of every refusal case. */
static void make_refusal_inputs(const ScratchFolder& s)
{
    // The default shape imports KERNEL32.dll and msvcrt.dll, and no row expects either to be
    // reported missing. This is the good input, so a row using it is refused for its other
    // arguments.
    write_file(s / "app.dll", pe_file());
    write_file(s / "text.dll", "just some text\n");
    // The literal is split after \x7f because a hex escape takes every hex digit that follows, and
    // the E of "ELF" is one. The explicit length of 7 counts the bytes of the joined literal.
    write_file(s / "elf.dll", std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(100, '\0'));
    PeImageShape i386;
    i386.machine = 0x14C;
    write_file(s / "x86.dll", pe_file(i386));
    PeImageShape exe;
    // This is the default 0x2022 without the DLL bit 0x2000, which alone turns the same image into
    // a program.
    exe.characteristics = 0x0022;
    write_file(s / "program.exe", pe_file(exe));
    // The import is harmless, so the missing run_code is the only reason left to refuse this file.
    write_file(s / "no_entry.dll", pe_file(importing({"KERNEL32.dll"}, {"something_else"})));
    // The imports are deliberately not in alphabetical order: the expected line names
    // libgcc_s_seh-1.dll before libstdc++-6.dll, so the missing DLLs must come out sorted and not
    // in import order. KERNEL32.dll between them must not be named.
    write_file(s / "cxx.dll", pe_file(importing({"libstdc++-6.dll", "KERNEL32.dll", "libgcc_s_seh-1.dll"})));
    write_file(s / "data/readme.txt", "read me");
    write_file(s / "data/sub/more.txt", "more");
    write_file(s / "outside/kept.txt", "kept");
    // The links come after the writes because the folder data must exist to hold one. Through
    // data/linked, the folder outside becomes part of what --data packs, so an output written to
    // outside would be packed into itself although its path does not begin with data.
    ASSERT_EQ(symlink((s / "outside").c_str(), (s / "data/linked").c_str()), 0);
    // The opposite direction: data_link/out.bin looks as if it were outside data but resolves to
    // data/out.bin.
    ASSERT_EQ(symlink((s / "data").c_str(), (s / "data_link").c_str()), 0);
    ASSERT_EQ(mkdir((s / "folder").c_str(), 0700), 0);
    write_file(s / "old.bin", "old content");
    // Both DLLs that cxx.dll lacks are here, so with --dll-path on this folder the dependencies
    // are complete and only the choice of output can be refused.
    write_file(s / "mingw/libstdc++-6.dll", pe_file(importing({"KERNEL32.dll"}, {"helper"})));
    write_file(s / "mingw/libgcc_s_seh-1.dll", pe_file(importing({"KERNEL32.dll"}, {"helper"})));
    // Starts like a payload but ends wrongly. The file has 3 + 40 = 43 bytes; its last 8 are the
    // trailer and read as 0, while 43 - 8 = 35 bytes stand before them, which gives the two
    // numbers in the expected line.
    write_file(s / "padded.bin", "VRX" + std::string(40, '\0'));
}

// One run of the packer that must fail. Status 1 goes with an input or output that is refused,
// status 2 with a command line that is wrong in itself. The text in `what` is also the test's
// name, so it must be unique and made of letters, digits and underscores.
struct RefusalCase {
    const char* what;
    std::vector<std::string> arguments;
    int status;
    const char* line; /* the whole line on standard error, {S} placed */
};

// GoogleTest finds this by the argument's type and prints the case name; without it a failure
// would show the raw bytes of the struct.
static void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.what;
}

// Where a row has two things wrong, the expected line fixes which check comes first.
// output_is_a_folder passes text.dll, which is no DLL, yet must hear about the folder;
// output_is_the_blob passes an old.bin that is no payload, yet must hear that it would be
// replaced. Rows with links need paths compared after resolving: data/linked/kept.txt and
// outside/kept.txt are one file. one_missing_dependency accepts libgcc in capitals, which leaves a
// single name and so the singular wording.
static const RefusalCase REFUSAL_CASES[] = {
    /* the application DLL */
    {"text_file", {"blob", "--dll", "{S}/text.dll", "-o", "{S}/out.bin"}, 1,
     "tolbek-pack: --dll '{S}/text.dll' is not a Windows DLL: it does not start with \"MZ\""},
    {"elf_file", {"blob", "--dll", "{S}/elf.dll", "-o", "{S}/out.bin"}, 1,
     "tolbek-pack: --dll '{S}/elf.dll' is an ELF file (a Linux binary), not a Windows DLL"},
    {"dll_32_bit", {"blob", "--dll", "{S}/x86.dll", "-o", "{S}/out.bin"}, 1,
     "tolbek-pack: --dll '{S}/x86.dll' is built for i386 (32-bit), not x86-64"},
    {"exe", {"blob", "--dll", "{S}/program.exe", "-o", "{S}/out.bin"}, 1,
     "tolbek-pack: --dll '{S}/program.exe' is a program (EXE), not a DLL; pack a program with --exe"},
    {"no_run_code", {"blob", "--dll", "{S}/no_entry.dll", "-o", "{S}/out.bin"}, 1,
     "tolbek-pack: --dll '{S}/no_entry.dll' does not export run_code"},
    {"missing_dependencies", {"blob", "--dll", "{S}/cxx.dll", "-o", "{S}/out.bin"}, 1,
     "tolbek-pack: DLLs are missing: libgcc_s_seh-1.dll (needed by cxx.dll); libstdc++-6.dll (needed by "
     "cxx.dll); add them with --dll-path DIR, or accept them with --allow-missing NAME"},
    {"one_missing_dependency",
     {"blob", "--dll", "{S}/cxx.dll", "--allow-missing", "LIBGCC_S_SEH-1.DLL", "-o", "{S}/out.bin"}, 1,
     "tolbek-pack: a DLL is missing: libstdc++-6.dll (needed by cxx.dll); add it with --dll-path DIR, or "
     "accept it with --allow-missing NAME"},
    {"dll_path_not_a_folder", {"blob", "--dll", "{S}/cxx.dll", "--dll-path", "{S}/nothere", "-o", "{S}/out.bin"}, 1,
     "tolbek-pack: --dll-path '{S}/nothere' is not a folder"},
    /* the output path, checked first */
    {"output_is_a_folder", {"blob", "--dll", "{S}/text.dll", "-o", "{S}/folder"}, 1,
     "tolbek-pack: -o '{S}/folder' is a folder; name the file to write"},
    {"output_folder_missing", {"blob", "--dll", "{S}/app.dll", "-o", "{S}/nowhere/out.bin"}, 1,
     "tolbek-pack: -o '{S}/nowhere/out.bin': the folder '{S}/nowhere' does not exist"},
    {"output_folder_is_a_file", {"blob", "--dll", "{S}/app.dll", "-o", "{S}/app.dll/out.bin"}, 1,
     "tolbek-pack: -o '{S}/app.dll/out.bin': '{S}/app.dll' is not a folder"},
    {"output_question_mark", {"blob", "--dll", "{S}/app.dll", "-o", "{S}/x?.bin"}, 1,
     "tolbek-pack: -o '{S}/x?.bin' has a character Windows forbids in file names (< > \" / | ? *)"},
    {"output_device_name", {"blob", "--dll", "{S}/app.dll", "-o", "{S}/Con.bin"}, 1,
     "tolbek-pack: -o '{S}/Con.bin' has a name Windows reserves for a device"},
    {"output_trailing_dot", {"blob", "--dll", "{S}/app.dll", "-o", "{S}/out."}, 1,
     "tolbek-pack: -o '{S}/out.' has a name ending in a dot or blank, which Windows drops"},
    {"output_control_character", {"blob", "--dll", "{S}/app.dll", "-o", "{S}/out\t.bin"}, 1,
     "tolbek-pack: -o '{S}/out\t.bin' has a control character in its name"},
    {"output_in_data", {"blob", "--dll", "{S}/app.dll", "--data", "{S}/data", "-o", "{S}/data/out.bin"}, 1,
     "tolbek-pack: -o '{S}/data/out.bin' lies inside --data '{S}/data', so it would be packed into itself; "
     "write it elsewhere"},
    {"output_below_data", {"blob", "--dll", "{S}/app.dll", "--data", "{S}/data", "-o", "{S}/data/sub/out.bin"}, 1,
     "tolbek-pack: -o '{S}/data/sub/out.bin' lies inside --data '{S}/data', so it would be packed into itself; "
     "write it elsewhere"},
    {"output_in_data_through_a_link",
     {"blob", "--dll", "{S}/app.dll", "--data", "{S}/data", "-o", "{S}/data_link/out.bin"}, 1,
     "tolbek-pack: -o '{S}/data_link/out.bin' lies inside --data '{S}/data', so it would be packed into itself; "
     "write it elsewhere"},
    {"output_in_a_folder_data_links_to",
     {"blob", "--dll", "{S}/app.dll", "--data", "{S}/data", "-o", "{S}/outside/out.bin"}, 1,
     "tolbek-pack: -o '{S}/outside/out.bin' lies inside --data '{S}/data', so it would be packed into itself; "
     "write it elsewhere"},
    /* the output is one of the inputs: writing it would replace the input */
    {"output_is_the_dll", {"blob", "--dll", "{S}/app.dll", "-o", "{S}/app.dll"}, 1,
     "tolbek-pack: -o '{S}/app.dll' is the --dll file, so writing it would replace that input; write it elsewhere"},
    {"output_is_the_blob", {"link", "--blob", "{S}/old.bin", "-o", "{S}/old.bin"}, 1,
     "tolbek-pack: -o '{S}/old.bin' is the --blob file, so writing it would replace that input; write it elsewhere"},
    {"output_is_the_icon", {"build", "--dll", "{S}/app.dll", "--icon", "{S}/old.bin", "-o", "{S}/old.bin"}, 1,
     "tolbek-pack: -o '{S}/old.bin' is the --icon file, so writing it would replace that input; write it elsewhere"},
    {"output_is_the_splash_through_a_link",
     {"build", "--dll", "{S}/app.dll", "--splash", "{S}/data/linked/kept.txt", "-o", "{S}/outside/kept.txt"}, 1,
     "tolbek-pack: -o '{S}/outside/kept.txt' is the --splash file, so writing it would replace that input; write "
     "it elsewhere"},
    {"output_is_a_collected_dll",
     {"blob", "--dll", "{S}/cxx.dll", "--dll-path", "{S}/mingw", "-o", "{S}/mingw/libstdc++-6.dll"}, 1,
     "tolbek-pack: -o '{S}/mingw/libstdc++-6.dll' is '{S}/mingw/libstdc++-6.dll', a DLL collected from --dll-path, "
     "so writing it would replace that input; write it elsewhere"},
    /* payloads */
    {"link_text_as_blob", {"link", "--blob", "{S}/text.dll", "-o", "{S}/out.exe"}, 1,
     "tolbek-pack: --blob '{S}/text.dll' is not a payload: it does not start with \"VRX\""},
    {"link_launcherless_pe_as_blob", {"link", "--blob", "{S}/app.dll", "-o", "{S}/out.exe"}, 1,
     "tolbek-pack: --blob '{S}/app.dll' is not a payload: it does not start with \"VRX\""},
    {"link_padded_blob", {"link", "--blob", "{S}/padded.bin", "-o", "{S}/out.exe"}, 1,
     "tolbek-pack: --blob '{S}/padded.bin' is not a payload: its trailer (0) is not the number of bytes before "
     "it (35)"},
    {"link_folder_as_blob", {"link", "--blob", "{S}/folder", "-o", "{S}/out.exe"}, 1,
     "tolbek-pack: --blob '{S}/folder' is not a regular file"},
    {"list_text", {"list", "{S}/text.dll"}, 1,
     "tolbek-pack: '{S}/text.dll' is neither a launcher nor a payload made by tolbek-pack"},
    {"list_dll", {"list", "{S}/app.dll"}, 1,
     "tolbek-pack: '{S}/app.dll' is a Windows executable but not a launcher made by tolbek-pack (no .tolbek "
     "section)"},
    /* the command line */
    {"allow_missing_without_name", {"blob", "--dll", "{S}/app.dll", "-o", "{S}/out.bin", "--allow-missing"}, 2,
     "tolbek-pack: --allow-missing needs a value (see tolbek-pack --help)"},
    {"link_takes_no_dll_path", {"link", "--blob", "{S}/old.bin", "--dll-path", "{S}", "-o", "{S}/out.exe"}, 2,
     "tolbek-pack: link does not take --dll-path (see tolbek-pack --help)"},
};

// Holds no state: each test makes its own scratch folder in its body, so the rows cannot affect
// each other and may run in any order.
class PackRefusal : public ::testing::TestWithParam<RefusalCase> {};

/* The content of every input file of make_refusal_inputs(), by name. */
static std::map<std::string, std::string> file_contents(const ScratchFolder& s)
{
    std::map<std::string, std::string> contents;
    // These are the folders whose files some row names as its output. The empty string stands for
    // the scratch folder itself, and the prefix becomes part of the key, so files of equal name in
    // two folders stay apart.
    for (const char* folder : {"", "mingw/", "outside/"}) {
        for (const std::string& name : folder_names(s / folder)) {
            struct stat info;
            std::string path = s / (folder + name);
            // lstat does not follow links, so data_link is passed over, as are the folders, which
            // read_file could not read as files.
            if (lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) contents[folder + name] = read_file(path);
        }
    }
    return contents;
}

// Compares the scratch folder before and after a refused run, by names and by content. Names show
// a file left behind, such as a half-written output or a temporary one; content shows an input
// that was overwritten in place, which the names would not reveal.
TEST_P(PackRefusal, SaysOneExactLineAndLeavesNothing)
{
    ScratchFolder scratch;
    make_refusal_inputs(scratch);
    // The snapshots must follow make_refusal_inputs(), or the inputs themselves would count as
    // changes, and must precede the run.
    std::vector<std::string> before = folder_names(scratch.path);
    std::vector<std::string> data_before = folder_names(scratch / "data");
    std::map<std::string, std::string> contents_before = file_contents(scratch);
    PackRun run = run_pack(placed(GetParam().arguments, scratch));
    EXPECT_EQ(run.status, GetParam().status);
    // The whole stream is compared, so a second line, a warning or a missing line end fails as
    // well as a wrong word.
    EXPECT_EQ(run.err, placed(GetParam().line, scratch) + "\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(folder_names(scratch.path), before);
    // The rows that write into data would leave their file here, below the level that the first
    // list covers.
    EXPECT_EQ(folder_names(scratch / "data"), data_before);
    // EXPECT_TRUE on the comparison keeps a failure from printing the binary content of every
    // file.
    EXPECT_TRUE(file_contents(scratch) == contents_before);
    // The row that writes to outside/out.bin, a folder reached through data/linked, would show up
    // here.
    EXPECT_EQ(folder_names(scratch / "outside"), std::vector<std::string>{"kept.txt"});
    EXPECT_EQ(read_file(scratch / "old.bin"), "old content");
}

// The generator makes the row's `what` the end of the test name, so a single row can be picked
// with a filter.
INSTANTIATE_TEST_SUITE_P(Table, PackRefusal, ::testing::ValuesIn(REFUSAL_CASES),
                         [](const auto& info) { return std::string(info.param.what); });

/*-*******************************************************
 *  Dependencies
 *********************************************************/

struct CollectionCase {
    // Also the end of the test's name, under the same rules as in RefusalCase.
    const char* what;
    std::function<void(const ScratchFolder&)> make; /* besides app.dll's imports */
    // The imports of app.dll, which the test itself writes with 1000 bytes; that is why listings
    // here begin with "1000\tapp.dll".
    std::vector<std::string> app_imports;
    // Added after the fixed arguments of the blob command, with {S} placed.
    std::vector<std::string> options;
    // Three kinds: text starting with "tolbek-pack: " is the exact error line, other text is the
    // exact listing, and nullptr means a refusal whose wording is left open.
    const char* outcome; /* the listing of the blob, or the error line */
};

static void PrintTo(const CollectionCase& c, std::ostream* os)
{
    *os << c.what;
}

// The size is the DLL's mark: the listing shows sizes, so copies of the same name in different
// folders can be told apart. It must be larger than the bare image, since pe_file() pads but does
// not cut.
static void dll_at(const ScratchFolder& s, const std::string& path, std::vector<std::string> imports, size_t size)
{
    write_file(s / path, pe_file(importing(std::move(imports), {"helper"}), size));
}

static const CollectionCase COLLECTION_CASES[] = {
    {"mingw_runtime_chain",
     [](const ScratchFolder& s) {
         // app.dll names only this one; the other two are found by reading the imports of what was
         // collected. libwinpthread-1.dll is needed by two of them and must still be listed once.
         dll_at(s, "mingw/libstdc++-6.dll", {"libgcc_s_seh-1.dll", "libwinpthread-1.dll", "KERNEL32.dll"}, 3000);
         dll_at(s, "mingw/libgcc_s_seh-1.dll", {"libwinpthread-1.dll", "msvcrt.dll"}, 2000);
         dll_at(s, "mingw/libwinpthread-1.dll", {"KERNEL32.dll"}, 1500);
         // Collecting follows imports and does not take the whole folder, so this file must be
         // missing from the listing. Its text is no PE image and must not cause an error either.
         write_file(s / "mingw/unused.dll", "not needed, not packed");
     },
     {"libstdc++-6.dll", "KERNEL32.dll"}, {"--dll-path", "{S}/mingw"},
     "1000\tapp.dll\n2000\tlibgcc_s_seh-1.dll\n3000\tlibstdc++-6.dll\n1500\tlibwinpthread-1.dll\n"},
    {"found_in_any_case", [](const ScratchFolder& s) { dll_at(s, "dlls/LibFoo.DLL", {}, 2000); },
     {"libfoo.dll"}, {"--dll-path", "{S}/dlls"}, "1000\tapp.dll\n2000\tLibFoo.DLL\n"},
    {"first_folder_wins_and_wrong_machine_is_skipped",
     [](const ScratchFolder& s) {
         PeImageShape i386;
         i386.machine = 0x14C;
         write_file(s / "one/foo.dll", pe_file(i386, 1100));
         write_file(s / "one/bar.dll", "not a DLL at all");
         dll_at(s, "two/foo.dll", {}, 2200);
         dll_at(s, "two/bar.dll", {}, 2300);
         dll_at(s, "three/bar.dll", {}, 3300);
     },
     {"foo.dll", "bar.dll"}, {"--dll-path", "{S}/one", "--dll-path", "{S}/two", "--dll-path", "{S}/three"},
     "1000\tapp.dll\n2300\tbar.dll\n2200\tfoo.dll\n"},
    {"missing_named_with_every_dll_needing_it", [](const ScratchFolder& s) { dll_at(s, "dlls/a.dll", {"b.dll"}, 2000); },
     {"a.dll", "b.dll"}, {"--dll-path", "{S}/dlls"},
     "tolbek-pack: a DLL is missing: b.dll (needed by app.dll, a.dll); add it with --dll-path DIR, or accept it "
     "with --allow-missing NAME"},
    /* what a missing DLL is decides the advice */
    {"directx_sdk_named", [](const ScratchFolder&) {}, {"d3dx9_43.dll", "KERNEL32.dll"}, {},
     "tolbek-pack: a DLL is missing: d3dx9_43.dll (needed by app.dll; the DirectX SDK redistributable, not part "
     "of Windows); add it with --dll-path DIR, or accept it with --allow-missing NAME"},
    {"visual_cpp_runtime_named", [](const ScratchFolder&) {}, {"VCRUNTIME140.dll", "MSVCP140.dll", "KERNEL32.dll"}, {},
     "tolbek-pack: DLLs are missing: MSVCP140.dll (needed by app.dll; the Visual C++ runtime, not part of "
     "Windows); VCRUNTIME140.dll (needed by app.dll; the Visual C++ runtime, not part of Windows); add them with "
     "--dll-path DIR, or accept them with --allow-missing NAME"},
    {"gpu_driver_named", [](const ScratchFolder&) {}, {"vulkan-1.dll"}, {},
     "tolbek-pack: a DLL is missing: vulkan-1.dll (needed by app.dll; a GPU driver's DLL, not part of Windows); "
     "add it with --dll-path DIR, or accept it with --allow-missing NAME"},
    {"edition_dll_is_accepted_not_shipped", [](const ScratchFolder&) {}, {"MFPlat.DLL", "KERNEL32.dll"}, {},
     "tolbek-pack: a DLL is missing: MFPlat.DLL (needed by app.dll; on some Windows editions only); accept it "
     "with --allow-missing NAME where the target machines have it"},
    {"edition_dlls_of_a_collected_dll", [](const ScratchFolder& s) { dll_at(s, "dlls/player.dll", {"evr.dll", "mf.dll"}, 2000); },
     {"player.dll"}, {"--dll-path", "{S}/dlls"},
     "tolbek-pack: DLLs are missing: evr.dll (needed by player.dll; on some Windows editions only); mf.dll "
     "(needed by player.dll; on some Windows editions only); accept them with --allow-missing NAME where the "
     "target machines have them"},
    {"advice_for_each_kind", [](const ScratchFolder&) {}, {"mfplat.dll", "foo.dll", "vulkan-1.dll", "evr.dll"}, {},
     "tolbek-pack: DLLs are missing: evr.dll (needed by app.dll; on some Windows editions only); foo.dll (needed "
     "by app.dll); mfplat.dll (needed by app.dll; on some Windows editions only); vulkan-1.dll (needed by "
     "app.dll; a GPU driver's DLL, not part of Windows); add foo.dll, vulkan-1.dll with --dll-path DIR, or "
     "accept them with --allow-missing NAME; accept evr.dll, mfplat.dll with --allow-missing NAME where the "
     "target machines have them"},
    {"advice_for_one_of_each_kind", [](const ScratchFolder&) {}, {"wmvcore.dll", "d3dx9_43.dll"}, {},
     "tolbek-pack: DLLs are missing: d3dx9_43.dll (needed by app.dll; the DirectX SDK redistributable, not part "
     "of Windows); wmvcore.dll (needed by app.dll; on some Windows editions only); add d3dx9_43.dll with "
     "--dll-path DIR, or accept it with --allow-missing NAME; accept wmvcore.dll with --allow-missing NAME where "
     "the target machines have it"},
    {"edition_dll_allowed", [](const ScratchFolder&) {}, {"mfplat.dll", "KERNEL32.dll"},
     {"--allow-missing", "MFPLAT.dll"}, "1000\tapp.dll\n"},
    {"redistributable_collected", [](const ScratchFolder& s) { dll_at(s, "dlls/d3dx9_43.dll", {"d3d9.dll"}, 2000); },
     {"d3dx9_43.dll"}, {"--dll-path", "{S}/dlls"}, "1000\tapp.dll\n2000\td3dx9_43.dll\n"},
    {"allowed_missing_in_any_case", [](const ScratchFolder&) {}, {"vcruntime140.dll", "KERNEL32.dll"},
     {"--allow-missing", "VCRUNTIME140.DLL"}, "1000\tapp.dll\n"},
    {"allowed_missing_is_not_collected", [](const ScratchFolder& s) { dll_at(s, "dlls/foo.dll", {}, 2000); },
     {"foo.dll"}, {"--allow-missing", "foo.dll", "--dll-path", "{S}/dlls"}, "1000\tapp.dll\n"},
    {"packed_at_the_top_of_data", [](const ScratchFolder& s) { dll_at(s, "data/foo.dll", {}, 2000); },
     {"foo.dll"}, {"--data", "{S}/data"}, "1000\tapp.dll\n2000\tfoo.dll\n"},
    {"packed_in_a_data_subfolder_is_not_beside_the_app",
     [](const ScratchFolder& s) { dll_at(s, "data/lib/foo.dll", {}, 2000); }, {"foo.dll"}, {"--data", "{S}/data"},
     "tolbek-pack: a DLL is missing: foo.dll (needed by app.dll); add it with --dll-path DIR, or accept it with "
     "--allow-missing NAME"},
    {"data_dll_finds_its_neighbour",
     [](const ScratchFolder& s) {
         dll_at(s, "data/plugins/p.dll", {"helper.dll"}, 2000);
         dll_at(s, "data/plugins/helper.dll", {"KERNEL32.dll"}, 2100);
     },
     {}, {"--data", "{S}/data"}, "1000\tapp.dll\n2100\tplugins\\helper.dll\n2000\tplugins\\p.dll\n"},
    {"data_dll_missing_a_dependency", [](const ScratchFolder& s) { dll_at(s, "data/plugins/p.dll", {"gone.dll"}, 2000); },
     {}, {"--data", "{S}/data"},
     "tolbek-pack: a DLL is missing: gone.dll (needed by plugins/p.dll); add it with --dll-path DIR, or accept "
     "it with --allow-missing NAME"},
    {"data_dll_dependency_collected",
     [](const ScratchFolder& s) {
         dll_at(s, "data/plugins/p.dll", {"dep.dll"}, 2000);
         dll_at(s, "dlls/dep.dll", {}, 2500);
     },
     {}, {"--data", "{S}/data", "--dll-path", "{S}/dlls"}, "1000\tapp.dll\n2500\tdep.dll\n2000\tplugins\\p.dll\n"},
    {"data_dll_of_another_machine_is_data",
     [](const ScratchFolder& s) {
         PeImageShape i386 = importing({"nowhere.dll"});
         i386.machine = 0x14C;
         write_file(s / "data/x86/helper.dll", pe_file(i386, 2000));
         write_file(s / "data/notes.dll", "plain text named .dll");
     },
     {}, {"--data", "{S}/data"}, "1000\tapp.dll\n21\tnotes.dll\n2000\tx86\\helper.dll\n"},
    {"dependency_cycle",
     [](const ScratchFolder& s) {
         dll_at(s, "dlls/a.dll", {"b.dll"}, 2000);
         dll_at(s, "dlls/b.dll", {"a.dll"}, 2100);
     },
     {"a.dll"}, {"--dll-path", "{S}/dlls"}, "1000\tapp.dll\n2000\ta.dll\n2100\tb.dll\n"},
    {"collected_name_clashes_with_a_data_folder",
     [](const ScratchFolder& s) {
         write_file(s / "data/foo.dll/readme.txt", "a folder named like the DLL");
         dll_at(s, "dlls/foo.dll", {}, 2000);
     },
     {"foo.dll"}, {"--data", "{S}/data", "--dll-path", "{S}/dlls"}, nullptr},
};

class PackCollection : public ::testing::TestWithParam<CollectionCase> {};

// Packs a blob and, when that should succeed, has the packer list it again, so the check rests on
// what the payload really holds and not on what the packing run reported.
TEST_P(PackCollection, CollectsOrNamesWhatIsMissing)
{
    const CollectionCase& c = GetParam();
    ScratchFolder scratch;
    write_file(scratch / "app.dll", pe_file(importing(c.app_imports), 1000));
    // The output gets a folder of its own, so that finding it empty proves nothing was left after
    // a refusal, whatever inputs the case made.
    ASSERT_EQ(mkdir((scratch / "out").c_str(), 0700), 0);
    c.make(scratch);
    // --quiet leaves out the summary.
    std::vector<std::string> arguments{"blob", "--quiet", "--dll", scratch / "app.dll", "-o", scratch / "out/p.bin"};
    for (const std::string& option : placed(c.options, scratch)) arguments.push_back(option);
    PackRun blob = run_pack(arguments);
    // This must come before placed(), because building a std::string from a null pointer is
    // undefined.
    if (c.outcome == nullptr) {
        /* A refusal whose wording belongs to the name checks. */
        EXPECT_EQ(blob.status, 1);
        // Even without a fixed text the refusal must be one line, not a list of complaints.
        EXPECT_EQ(lines_of(blob.err).size(), 1u) << blob.err;
        EXPECT_TRUE(folder_names(scratch / "out").empty());
        return;
    }
    std::string outcome = placed(c.outcome, scratch);
    // rfind with position 0 matches only at the very start. A listing starts with a size, so it
    // cannot be taken for an error line.
    if (outcome.rfind("tolbek-pack: ", 0) == 0) {
        EXPECT_EQ(blob.status, 1);
        EXPECT_EQ(blob.err, outcome + "\n");
        EXPECT_TRUE(folder_names(scratch / "out").empty());
        return;
    }
    // Stops here on failure, with the packer's message, since there would be no good blob to list.
    ASSERT_EQ(blob.status, 0) << blob.err;
    PackRun list = run_pack({"list", scratch / "out/p.bin"});
    EXPECT_EQ(list.out, outcome);
}

INSTANTIATE_TEST_SUITE_P(Table, PackCollection, ::testing::ValuesIn(COLLECTION_CASES),
                         [](const auto& info) { return std::string(info.param.what); });

/*-*******************************************************
 *  Feedback
 *********************************************************/

static const struct {
    // The full command line after the program name; its first word labels the failures.
    std::vector<std::string> arguments;
    // Pieces of text the page must and must not hold. They are matched literally, so the two
    // blanks in "blob  --dll" count. A short piece covers longer ones: hiding "--dll" from the
    // list page also hides "--dll-path".
    std::vector<std::string> shows, hides;
} HELP_CASES[] = {
    {{"--help"},
     {"tolbek-pack build --dll", "tolbek-pack blob  --dll", "tolbek-pack link  --blob", "tolbek-pack list  FILE",
      "--dll-path DIR", "--allow-missing NAME", "--icon APP.ico", "Exit status"},
     {}},
    {{"build", "--help"},
     {"tolbek-pack build --dll", "--dll-path DIR", "--allow-missing NAME", "--icon APP.ico", "--kit DIR",
      "TOLBEK_KIT", "Exit status"},
     {"tolbek-pack blob ", "tolbek-pack link ", "--blob PAYLOAD.bin"}},
    {{"blob", "-h"},
     {"tolbek-pack blob  --dll", "--dll-path DIR", "--allow-missing NAME", "--level N", "Exit status"},
     {"tolbek-pack build ", "--icon", "--kit", "TOLBEK_KIT"}},
    {{"link", "--blob", "x.bin", "--help"},
     {"tolbek-pack link  --blob", "--blob PAYLOAD.bin", "--icon APP.ico", "TOLBEK_KIT"},
     {"tolbek-pack build ", "--dll-path", "--allow-missing", "--level"}},
    {{"list", "--help"}, {"tolbek-pack list  FILE", "Exit status"}, {"tolbek-pack build ", "--dll", "--icon"}},
};

// Help is a success: status 0, text on standard output and nothing on standard error. The link row
// puts --help after --blob x.bin, a file this test does not make, so help must win before inputs
// are opened.
TEST(PackHelp, EachCommandHasItsOwnPage)
{
    for (const auto& c : HELP_CASES) {
        PackRun run = run_pack(c.arguments);
        std::string shown = c.arguments[0];
        EXPECT_EQ(run.status, 0) << shown;
        EXPECT_EQ(run.err, "") << shown;
        // EXPECT and not ASSERT, so one run reports every piece that is wrong on every page.
        for (const std::string& text : c.shows) EXPECT_NE(run.out.find(text), std::string::npos) << shown << ": " << text;
        for (const std::string& text : c.hides) EXPECT_EQ(run.out.find(text), std::string::npos) << shown << ": " << text;
    }
}

TEST(PackSummary, OneLineUnlessQuiet)
{
    struct SummaryCase {
        const char* what;
        std::vector<std::string> app_imports;
        bool with_dll_path;
        const char* counted; /* the entries and their size, as the line gives them */
    };
    const SummaryCase cases[] = {
        {"the_files_found", {}, false, "3 entries, 1.5 KiB"},
        /* The final entries differ from those the walk found. */
        {"a_dll_collected_after_the_walk", {"foo.dll"}, true, "4 entries, 3.5 KiB"},
    };
    for (const SummaryCase& c : cases) {
        ScratchFolder scratch;
        write_file(scratch / "app.dll", pe_file(importing(c.app_imports), 1000));
        write_file(scratch / "data/a.txt", std::string(536, 'a'));
        write_file(scratch / "data/b.txt", "");
        write_file(scratch / "dlls/foo.dll", pe_file(importing({}), 2048));
        std::vector<std::string> arguments{"blob", "--dll", scratch / "app.dll", "--data", scratch / "data", "-o",
                                           scratch / "p.bin"};
        if (c.with_dll_path) arguments.insert(arguments.end(), {"--dll-path", scratch / "dlls"});
        PackRun run = run_pack(arguments);
        ASSERT_EQ(run.status, 0) << c.what << ": " << run.err;
        EXPECT_EQ(run.err, "") << c.what;
        struct stat info;
        ASSERT_EQ(stat((scratch / "p.bin").c_str(), &info), 0) << c.what;
        std::string expected = "tolbek-pack: wrote '" + scratch / "p.bin" + "': " + c.counted + " -> " +
                               std::to_string(info.st_size) + " bytes \\(\\d+\\.\\d%\\) in \\d+\\.\\d\\d s\n";
        EXPECT_TRUE(std::regex_match(run.out, std::regex(expected))) << c.what << ": " << run.out;

        arguments.push_back("--quiet");
        PackRun quiet = run_pack(arguments);
        ASSERT_EQ(quiet.status, 0) << c.what << ": " << quiet.err;
        EXPECT_EQ(quiet.out + quiet.err, "") << c.what;
    }
}
