/* ******************************************************************
 * cli_test.cpp — the built tolbek-pack as scripts see it: exit statuses,
 * one-line errors, outputs that appear whole or not at all, and the
 * round trip blob -> list.
 ****************************************************************** */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pe_image.h"
#include "support.h"

/* Replaces every "{S}" in `arguments` with the scratch folder. */
static std::vector<std::string> in_scratch(const std::vector<std::string>& arguments, const ScratchFolder& scratch)
{
    // Other brace tokens in the failure table, such as {TEMP} and {VERSION}, pass through
    // untouched, because the packer has to see them itself.
    std::vector<std::string> placed;
    for (std::string argument : arguments) {
        // The search starts again from the front after a replacement, so an argument holding "{S}"
        // twice gets both replaced. This ends only as long as the scratch path does not contain
        // "{S}" itself.
        for (size_t at; (at = argument.find("{S}")) != std::string::npos;) argument.replace(at, 3, scratch.path);
        placed.push_back(argument);
    }
    return placed;
}

/* A scratch folder holding app.dll, data/ and a good blob good.bin. */
static void make_inputs(const ScratchFolder& scratch)
{
    write_file(scratch / "app.dll", pe_file());
    write_file(scratch / "data/sub/x.txt", "x");
    // The host's file system takes a colon in a name, the packer does not. The file sits in a
    // folder of its own, so that just the case passing bad/ as --data meets it.
    write_file(scratch / "bad/a:b", "colon");
    // The content begins with the three bytes a real blob begins with, so `list` gets as far as
    // decoding it. app.dll lacks them and is turned down earlier with "not a launcher".
    write_file(scratch / "damaged.bin", "VRX not a frame at all");
    // One failing case names this file as its output, and CliFailure reads it back afterwards to
    // see that a failed run leaves an existing output alone.
    write_file(scratch / "old.bin", "old content");
    // A folder where an output file should go, for the case that writes to "{S}/folder". A failed
    // ASSERT here leaves make_inputs only; the calling test goes on.
    ASSERT_EQ(mkdir((scratch / "folder").c_str(), 0700), 0);
    // The good blob comes from the packer under test, so if a plain `blob` run breaks, the cases
    // fail here first, with that run's own error text. The list, link and info cases need it as
    // input.
    PackRun run = run_pack(in_scratch({"blob", "--dll", "{S}/app.dll", "-o", "{S}/good.bin"}, scratch));
    ASSERT_EQ(run.status, 0) << run.err;
}

/*-*******************************************************
 *  Failures
 *********************************************************/

struct FailureCase {
    // Kept with the "{S}" marks in place, since the scratch folder exists only once the test body
    // runs.
    std::vector<std::string> arguments;
    int status;
    // This text is searched for in the line and is also used to build the test's name.
    const char* says; /* part of the one line */
};

// Rows with status 2 are refused for the command line itself. Rows with status 1 fail on what the
// arguments lead to, such as a missing file, a damaged blob or an absent kit, and also on an
// output name that is not UTF-8. The row's position goes into the test's name, so a row put in the
// middle renames the tests after it.
static const FailureCase FAILURE_CASES[] = {
    {{}, 2, "no command"},
    {{"frob"}, 2, "unknown command 'frob'"},
    {{"build", "-o", "{S}/x.exe"}, 2, "needs --dll"},
    {{"blob", "--dll", "{S}/app.dll"}, 2, "needs -o"},
    {{"link", "-o", "{S}/x.exe"}, 2, "needs --blob"},
    {{"list"}, 2, "needs a FILE"},
    {{"list", "{S}/good.bin", "{S}/good.bin"}, 2, "unexpected argument"},
    {{"blob", "--dll"}, 2, "--dll needs a value"},
    {{"blob", "--dll", "{S}/app.dll", "--dll", "{S}/app.dll", "-o", "{S}/x"}, 2, "given twice"},
    {{"blob", "--bogus", "-o", "{S}/x"}, 2, "unknown option --bogus"},
    {{"blob", "--icon", "i.ico", "--dll", "{S}/app.dll", "-o", "{S}/x"}, 2, "blob does not take --icon"},
    {{"list", "--dll", "{S}/app.dll", "{S}/good.bin"}, 2, "list does not take --dll"},
    {{"blob", "--dll", "{S}/app.dll", "--level", "0", "-o", "{S}/x"}, 2, "--level"},
    {{"blob", "--dll", "{S}/app.dll", "--level", "23", "-o", "{S}/x"}, 2, "--level"},
    {{"blob", "--dll", "{S}/app.dll", "--level=nine", "-o", "{S}/x"}, 2, "--level"},
    {{"blob", "--dll", "{S}/app.dll", "--threads", "0", "-o", "{S}/x"}, 2, "--threads"},
    {{"build", "--dll", "{S}/app.dll", "--splash", "s.png", "--no-splash", "-o", "{S}/x"}, 2, "exclude"},
    /* --console: a kind of launcher, so only for the commands that write one. */
    {{"blob", "--dll", "{S}/app.dll", "--console", "-o", "{S}/x"}, 2, "blob does not take --console"},
    {{"list", "--console", "{S}/good.bin"}, 2, "list does not take --console"},
    {{"build", "--console", "--dll", "{S}/app.dll", "--console", "-o", "{S}/x"}, 2, "--console given twice"},
    {{"link", "--blob", "{S}/good.bin", "--console=yes", "-o", "{S}/x"}, 2, "--console takes no value"},
    {{"build", "--dll", "{S}/app.dll", "--console", "--splash", "s.png", "--no-splash", "-o", "{S}/x"}, 2,
     "exclude"},
    {{"link", "--blob", "{S}/good.bin", "--console", "--kit", "{S}/nokit", "-o", "{S}/x.exe"}, 1,
     "launcher-console.exe missing"},
    /* --search-path-dlls: a setting of the launcher, so only for the commands that write one. */
    {{"blob", "--dll", "{S}/app.dll", "--search-path-dlls", "-o", "{S}/x"}, 2, "blob does not take --search-path-dlls"},
    {{"build", "--search-path-dlls", "--dll", "{S}/app.dll", "--search-path-dlls", "-o", "{S}/x"}, 2,
     "--search-path-dlls given twice"},
    {{"link", "--blob", "{S}/good.bin", "--search-path-dlls=1", "-o", "{S}/x"}, 2, "--search-path-dlls takes no value"},
    /* --exe: a program instead of the DLL in build and blob; a bare flag in link. */
    {{"build", "--dll", "{S}/app.dll", "--exe", "{S}/app.dll", "-o", "{S}/x"}, 2, "--dll and --exe exclude each other"},
    {{"blob", "--exe", "{S}/app.dll", "--dll", "{S}/app.dll", "-o", "{S}/x"}, 2, "--dll and --exe exclude each other"},
    {{"blob", "-o", "{S}/x"}, 2, "blob needs --dll or --exe"},
    {{"blob", "--exe", "-o", "{S}/x"}, 2, "unexpected argument"},
    {{"link", "--blob", "{S}/good.bin", "--exe=yes", "-o", "{S}/x"}, 2, "--exe takes no value"},
    {{"link", "--blob", "{S}/good.bin", "--exe", "--exe", "-o", "{S}/x"}, 2, "--exe given twice"},
    {{"list", "--exe", "{S}/good.bin"}, 2, "list does not take --exe"},
    {{"build", "--exe", "{S}/app.dll", "--search-path-dlls", "-o", "{S}/x"}, 2,
     "--search-path-dlls and --exe exclude each other"},
    {{"link", "--blob", "{S}/good.bin", "--exe", "--search-path-dlls", "-o", "{S}/x"}, 2,
     "--search-path-dlls and --exe exclude each other"},
    /* --gui: the other kind of launcher, beside --console. */
    {{"blob", "--exe", "{S}/app.dll", "--gui", "-o", "{S}/x"}, 2, "blob does not take --gui"},
    {{"build", "--exe", "{S}/app.dll", "--gui", "--console", "-o", "{S}/x"}, 2,
     "--console and --gui exclude each other"},
    {{"link", "--blob", "{S}/good.bin", "--gui=1", "-o", "{S}/x"}, 2, "--gui takes no value"},
    {{"build", "--dll", "{S}/app.dll", "--version", "1.2.3", "-o", "{S}/x"}, 2, "A.B.C.D"},
    {{"build", "--dll", "{S}/app.dll", "--company", "two\nlines", "-o", "{S}/x"}, 2, "--company"},
    {{"--version", "extra"}, 2, "takes no arguments"},
    {{"blob", "--dll", "{S}/missing.dll", "-o", "{S}/x"}, 1, "missing.dll"},
    {{"blob", "--dll", "{S}/app.dll", "--data", "{S}/bad", "-o", "{S}/old.bin"}, 1, "'a:b' has a colon"},
    {{"blob", "--dll", "{S}/app.dll", "--data", "{S}/app.dll", "-o", "{S}/x"}, 1, "is not a folder"},
    {{"blob", "--dll", "{S}/app.dll", "-o", "{S}/folder"}, 1, "folder"},
    {{"list", "{S}/missing.bin"}, 1, "missing.bin"},
    {{"list", "{S}/damaged.bin"}, 1, "couldn't decode attached data"},
    {{"list", "{S}/app.dll"}, 1, "not a launcher"},
    {{"build", "--dll", "{S}/app.dll", "--kit", "{S}/nokit", "-o", "{S}/x.exe"}, 1, "no launcher kit"},
    {{"link", "--blob", "{S}/good.bin", "--kit", "{S}/nokit", "-o", "{S}/x.exe"}, 1, "no launcher kit"},
    {{"link", "--blob", "{S}/good.bin", "-o", "{S}/bad\xff.exe"}, 1, "is not valid UTF-8"},
    /* --keep-versions: a number from 1, for build and link, with a kept
     * folder whose version token stands in its last name only. */
    {{"build", "--dll", "{S}/app.dll", "--keep-versions", "2", "-o", "{S}/x.exe"}, 2,
     "--keep-versions needs --target-dir with a kept folder's template"},
    {{"link", "--blob", "{S}/good.bin", "--target-dir", "{TEMP}\\app_{PID}", "--keep-versions", "2", "-o",
      "{S}/x.exe"},
     2, "--keep-versions needs --target-dir with a kept folder's template"},
    {{"build", "--dll", "{S}/app.dll", "--target-dir", "{TEMP}\\{RANDOM}\\app-{VERSION}", "--keep-versions", "2",
      "-o", "{S}/x.exe"},
     2, "--keep-versions needs --target-dir with a kept folder's template"},
    {{"build", "--dll", "{S}/app.dll", "--target-dir", "{TEMP}\\{VERSION}\\app", "--keep-versions", "2", "-o",
      "{S}/x.exe"},
     2, "--keep-versions needs {VERSION} in the last folder name"},
    {{"link", "--blob", "{S}/good.bin", "--target-dir", "{TEMP}/v{file_version}/app-{VERSION}", "--keep-versions",
      "2", "-o", "{S}/x.exe"},
     2, "--keep-versions needs {file_version} in the last folder name"},
    {{"build", "--dll", "{S}/app.dll", "--target-dir", "{TEMP}\\app-{VERSION}", "--keep-versions", "0", "-o",
      "{S}/x.exe"},
     2, "--keep-versions wants a whole number from 1"},
    {{"build", "--dll", "{S}/app.dll", "--target-dir", "{TEMP}\\app-{VERSION}", "--keep-versions=two", "-o",
      "{S}/x.exe"},
     2, "--keep-versions wants a whole number from 1"},
    {{"link", "--blob", "{S}/good.bin", "--target-dir", "{TEMP}\\app-{VERSION}", "--keep-versions", "2",
      "--keep-versions", "3", "-o", "{S}/x.exe"},
     2, "--keep-versions given twice"},
    {{"blob", "--dll", "{S}/app.dll", "--keep-versions", "2", "-o", "{S}/x"}, 2, "blob does not take --keep-versions"},
    {{"list", "--keep-versions", "2", "{S}/good.bin"}, 2, "list does not take --keep-versions"},
    /* info: one launcher, and nothing but a launcher. */
    {{"info"}, 2, "info needs a FILE"},
    {{"info", "{S}/good.bin", "{S}/app.dll"}, 2, "unexpected argument"},
    {{"info", "--exe", "{S}/good.bin"}, 2, "info does not take --exe"},
    {{"info", "{S}/good.bin"}, 1, "is not a launcher made by tolbek-pack (it is no Windows executable)"},
    {{"info", "{S}/app.dll"}, 1, "is not a launcher made by tolbek-pack (no .tolbek section)"},
    {{"info", "{S}/missing.exe"}, 1, "missing.exe"},
};

// GoogleTest finds this overload by the parameter's type and uses it to describe a failing case;
// without it the struct would be shown as raw bytes. The arguments appear with "{S}" unreplaced.
static void PrintTo(const FailureCase& c, std::ostream* os)
{
    for (const std::string& argument : c.arguments) *os << argument << ' ';
}

// The fixture holds no state: the test body makes a fresh scratch folder for its case, so cases
// cannot see each other's files and may run in any order.
class CliFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(CliFailure, ExitsWithItsStatusAndOneLine)
{
    ScratchFolder scratch;
    make_inputs(scratch);
    // Taken after make_inputs, so good.bin and the other inputs belong to the expected state and
    // any difference later comes from the run under test.
    std::vector<std::string> before = folder_names(scratch.path);
    PackRun run = run_pack(in_scratch(GetParam().arguments, scratch));
    EXPECT_EQ(run.status, GetParam().status) << run.err;
    std::vector<std::string> lines = lines_of(run.err);
    // An ASSERT, because the checks below index lines[0], which does not exist when the packer
    // printed nothing.
    ASSERT_EQ(lines.size(), 1u) << run.err;
    // rfind with position 0 can match at the very start only, which makes it a prefix test.
    EXPECT_EQ(lines[0].rfind("tolbek-pack: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(GetParam().says), std::string::npos) << lines[0];
    /* Nothing new or half-written is left, and no output was replaced. */
    EXPECT_EQ(folder_names(scratch.path), before);
    // Comparing names cannot show that a file was overwritten in place, so the content is compared
    // too. This matters for the row whose output is old.bin: its bad --data folder must be noticed
    // before the old file is replaced.
    EXPECT_EQ(read_file(scratch / "old.bin"), "old content");
}

// The index keeps the names unique, which GoogleTest requires: several rows share one text, for
// example "--level" and "exclude".
INSTANTIATE_TEST_SUITE_P(Table, CliFailure, ::testing::ValuesIn(FAILURE_CASES), [](const auto& info) {
    return "Case" + std::to_string(info.index) + "_" + test_name(info.param.says);
});

/*-*******************************************************
 *  Successes
 *********************************************************/

TEST(Cli, HelpAndVersionSucceedOnStandardOutput)
{
    for (std::vector<std::string> arguments : {std::vector<std::string>{"--help"}, {"-h"}, {"help"},
                                                {"build", "--help"}}) {
        PackRun run = run_pack(arguments);
        EXPECT_EQ(run.status, 0) << arguments[0];
        EXPECT_NE(run.out.find("tolbek-pack build --dll APP.dll"), std::string::npos);
        EXPECT_EQ(run.err, "");
    }
    /* info's page names every field it prints; the program's lists it. */
    PackRun info = run_pack({"info", "--help"});
    EXPECT_EQ(info.status, 0);
    for (const char* field : {"kind ", "mode ", "entry ", "template ", "template-source ", "folder ", "company, product, version",
                              "payload-identity ", "payload-size ", "payload-outside ", "signed ", "execution-level ", "keep-versions ",
                              "folder-path "}) {
        EXPECT_NE(info.out.find(std::string("\n  ") + field), std::string::npos) << field;
    }
    EXPECT_NE(run_pack({"--help"}).out.find("  tolbek-pack info  FILE\n"), std::string::npos);
    PackRun build = run_pack({"build", "--help"});
    for (const char* option : {"--exe PROGRAM.exe", "--gui ", "--console "}) {
        EXPECT_NE(build.out.find(option), std::string::npos) << option;
    }
    PackRun version = run_pack({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("tolbek-pack ", 0), 0u);
}

TEST(Cli, BlobThenListShowsEverySizeAndName)
{
    ScratchFolder scratch;
    // The 1000 asks for a file of that many bytes, the size the list must show for app.dll below.
    write_file(scratch / "in/app.dll", pe_file(PeImageShape(), 1000));
    write_file(scratch / "in/data/\xc3\xa9t\xc3\xa9/r\xc3\xa9sum\xc3\xa9.txt", "12345");
    // An empty file still has to become an entry: it is listed with size 0, not dropped.
    write_file(scratch / "in/data/Z", "");
    // The data folder is given as --data=VALUE and the other options as two arguments, so one run
    // covers both spellings.
    PackRun blob = run_pack(in_scratch({"blob", "--dll", "{S}/in/app.dll", "--data={S}/in/data", "--level", "1",
                                        "--threads", "2", "--quiet", "-o", "{S}/out.bin"}, scratch));
    ASSERT_EQ(blob.status, 0) << blob.err;
    EXPECT_EQ(blob.out + blob.err, "") << "no progress when not on a terminal, no summary when quiet";
    PackRun list = run_pack({"list", scratch / "out.bin"});
    EXPECT_EQ(list.status, 0) << list.err;
    // A line is size, tab, name. The folder separator comes out as a backslash although the input
    // path had a slash, and the size counts bytes of content: "12345" gives 5. The order is part
    // of the expectation: the DLL first, then Z, then the accented folder.
    EXPECT_EQ(list.out, "1000\tapp.dll\n0\tZ\n5\t\xc3\xa9t\xc3\xa9\\r\xc3\xa9sum\xc3\xa9.txt\n");
    struct stat info;
    ASSERT_EQ(stat((scratch / "out.bin").c_str(), &info), 0);
    // Group and others must get what an ordinary newly created file gets: with a umask of 022,
    // 0066 & ~0022 is 0044. An output left with the private mode of a temporary file would give 0
    // and fail. The umask can be read only by setting it, so the lambda sets 0 and puts the old
    // value back at once.
    EXPECT_EQ(info.st_mode & 0077, 0066 & ~[] { mode_t m = umask(0); umask(m); return m; }());
}

TEST(Cli, BlobReplacesAnOldOutputWhole)
{
    ScratchFolder scratch;
    write_file(scratch / "app.dll", pe_file());
    write_file(scratch / "out.bin", "previous");
    PackRun run = run_pack({"blob", "--dll", scratch / "app.dll", "-o", scratch / "out.bin"});
    ASSERT_EQ(run.status, 0) << run.err;
    // "previous" does not begin with these bytes, so a match shows that the old content was really
    // replaced.
    EXPECT_EQ(read_file(scratch / "out.bin").substr(0, 3), "VRX");
    // The exact list also shows that no temporary file stays beside a successful output.
    EXPECT_EQ(folder_names(scratch.path), (std::vector<std::string>{"app.dll", "out.bin"}));
}

/*-*******************************************************
 *  Stopped runs
 *********************************************************/

struct StopCase {
    // Used as the test's name as well, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    int signal_number;
    int status;        /* the exit status, or -1 when the signal ends it */
    // Compared as a whole, so an empty text demands silence from a run that a signal ends.
    const char* line;  /* standard error */
};

static void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

/* A stop from outside ends the packer as the signal would, a bus error
 * (what reading a mapped input that another program cut short raises)
 * with one line and status 1; either way the temporary output goes and
 * the old output stays. */
static const StopCase STOP_CASES[] = {
    {"interrupt", SIGINT, -1, ""},
    {"termination", SIGTERM, -1, ""},
    {"hangup", SIGHUP, -1, ""},
    {"bus_error", SIGBUS, 1, "tolbek-pack: a file was cut short while it was being read; nothing was written\n"},
};

class PackStopped : public ::testing::TestWithParam<StopCase> {};

TEST_P(PackStopped, LeavesNoTemporaryAndTheOldOutput)
{
    const StopCase& c = GetParam();
    ScratchFolder scratch;
    write_file(scratch / "app.dll", pe_file());
    /* Level 19 takes seconds on this: the signal comes long before the end. */
    write_file(scratch / "data/large.bin", sample_data(16u << 20, 5));
    // The output has a folder to itself, with the inputs elsewhere. A second name appearing in
    // out/ can then only be the packer's temporary.
    write_file(scratch / "out/old.bin", "old content");
    bool temporary_seen = false;
    PackRun run = run_pack({"blob", "--quiet", "--level", "19", "--dll", scratch / "app.dll", "--data",
                            scratch / "data", "-o", scratch / "out/old.bin"},
                           {}, [&](pid_t pid) {
                               // At most 20000 waits of a millisecond, so about 20 seconds. If no
                               // temporary shows up the signal is sent all the same, and the test
                               // ends with the failure below instead of waiting forever.
                               for (int wait = 0; wait < 20000 && !temporary_seen; wait++) {
                                   // old.bin is the first name in the folder, so a count above 1
                                   // means the temporary exists.
                                   temporary_seen = folder_names(scratch / "out").size() > 1;
                                   if (!temporary_seen) usleep(1000);
                               }
                               /* The packer registers the file for removal the
                                * moment after creating it: the signal comes
                                * well after that moment. */
                               usleep(50000);
                               // For the bus error row the signal sent from here stands in for the
                               // real fault, which would need an input cut short at the right
                               // moment.
                               kill(pid, c.signal_number);
                           });
    EXPECT_TRUE(temporary_seen) << "the packer made no temporary output";
    EXPECT_EQ(run.status, c.status);
    // A run reports either an exit status or a signal. The interrupt row expects status -1 and
    // SIGINT, the bus error row status 1 and signal 0, since there the packer catches the signal
    // and exits by itself.
    EXPECT_EQ(run.signal, c.status == -1 ? c.signal_number : 0);
    EXPECT_EQ(run.err, c.line);
    // Names first, content next: the temporary must be gone, and old.bin must still be the old
    // file, not a half-written new one under its name.
    EXPECT_EQ(folder_names(scratch / "out"), std::vector<std::string>{"old.bin"});
    EXPECT_EQ(read_file(scratch / "out/old.bin"), "old content");
}

INSTANTIATE_TEST_SUITE_P(Table, PackStopped, ::testing::ValuesIn(STOP_CASES),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });
