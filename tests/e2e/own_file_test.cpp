// The launcher's own file. A running image may be renamed, so someone who
// may rename files in the launcher's folder can move the running launcher
// aside and put a file of their own at its path. The launcher holds its
// file from the start of its main sequence, sharing reading only, and
// checks that it is the file its image was mapped from:
//   - swapped before the launcher's first instruction (the launcher is
//     started suspended, the swap done, then it is let go): the launcher
//     stops with the decoding failure before it extracts anything, so
//     neither a stand-in child nor an outside payload from the other file
//     is ever used;
//   - swapped while the launcher extracts or its application runs: the
//     rename is refused, the file stays what it was, and the child that
//     runs is the genuine one.
// The swapper is this Windows-side test process, as an attacker's program
// would be: share modes hold between processes under Wine too.
#include <gtest/gtest.h>

#include <zstd.h>

#include <atomic>
#include <thread>

#include "tests/e2e/launcher_run.h"
#include "tests/e2e/test_blob.h"
#include "tests/reliability/payload_section.h"

using namespace tolbek_test;

namespace {

const char DECODING_FAILURE[] = "Error, couldn't decode attached data.\n";

// What the swapper did to the launcher's path.
struct SwapAttempt {
    bool tried = false;
    bool moved = false;  // MoveFileExW of the launcher to "<path>.old"
    DWORD move_error = 0;
    bool copied = false;  // CopyFileW of the replacement to the path
    DWORD copy_error = 0;
};

SwapAttempt swap_file(const std::wstring& path, const std::wstring& replacement)
{
    SwapAttempt attempt;
    attempt.tried = true;
    attempt.moved = MoveFileExW(path.c_str(), (path + L".old").c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
    attempt.move_error = attempt.moved ? 0 : GetLastError();
    attempt.copied = CopyFileW(replacement.c_str(), path.c_str(), FALSE) != FALSE;
    attempt.copy_error = attempt.copied ? 0 : GetLastError();
    return attempt;
}

uint64_t get64(const std::string& image, size_t at)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; i--) value = (value << 8) | (unsigned char)image[at + i];
    return value;
}

// The attacker's file for a launcher whose payload lies outside its image:
// a copy of it with another payload (the probe application again, and a
// planted file) in the range the running image records, padded to its
// length, as someone would make it who can read the genuine file. Empty
// when the other payload does not fit.
std::string with_other_outside_payload(std::string image)
{
    PayloadSection section;
    if (!find_payload_section(image, &section)) return std::string();
    size_t length = (size_t)get64(image, section.length_offset);
    if (section.blob_offset + length > image.size()) return std::string();
    std::string stream = make_entry_stream({{L"probe_app.dll", read_file(own_directory() + L"\\probe_app.dll")},
                                            {L"planted.txt", "planted"}});
    std::string frame(ZSTD_compressBound(stream.size()), '\0');
    size_t frame_length = ZSTD_compress(frame.data(), frame.size(), stream.data(), stream.size(), 19);
    if (ZSTD_isError(frame_length)) return std::string();
    frame.resize(frame_length);
    std::string blob = blob_around_frame(frame);
    if (blob.size() > length) return std::string();
    blob.resize(length, '\0');
    image.replace(section.blob_offset, length, blob);
    return image;
}

enum class SwapTime { BeforeFirstInstruction, WhileRunning };
enum class Replacement { StandInProgram, OtherOutsidePayload };

struct SwapCase {
    const char* name;
    const wchar_t* launcher;
    SwapTime when;
    Replacement replacement;
    // Whether the genuine application runs to its end (exit_code, nothing
    // on either stream); else the launcher stops with the decoding failure.
    bool runs;
    DWORD exit_code;
};

void PrintTo(const SwapCase& c, std::ostream* os)
{
    *os << c.name;
}

class SwappedLauncher : public testing::TestWithParam<SwapCase> {};

TEST_P(SwappedLauncher, RunsOnlyFromTheFileItWasStartedFrom)
{
    const SwapCase& c = GetParam();
    PrivateFolder folder(L"e2e_own_file");
    std::wstring launcher = folder.path() + L"\\victim.exe";
    std::string genuine = read_file(launcher_path(c.launcher));
    write_file(launcher, genuine);
    std::wstring replacement = own_directory() + L"\\stand_in_program.exe";
    if (c.replacement == Replacement::OtherOutsidePayload) {
        std::string other = with_other_outside_payload(genuine);
        ASSERT_FALSE(other.empty()) << "the other payload does not fit the recorded range";
        replacement = folder.path() + L"\\other.exe";
        write_file(replacement, other);
    }

    PrivateFolder temp(L"e2e_own_file_temp");
    ProcessOptions options;
    // The application lives a moment, so a swapper that waits for the
    // extraction folder finds the parent still running.
    options.env[L"PROBE_APP_ACTIONS"] = L"sleep:300,exit:5";
    SwapAttempt attempt;
    LauncherRun run;
    if (c.when == SwapTime::BeforeFirstInstruction) {
        options.before_first_instruction = [&] { attempt = swap_file(launcher, replacement); };
        run = run_launcher(launcher, {launcher}, temp.path(), options);
        ASSERT_TRUE(attempt.moved && attempt.copied)
            << "before its start the image may still be renamed: move " << attempt.move_error << ", copy "
            << attempt.copy_error;
    } else {
        // The extraction folder in the launcher's TEMP shows that it has
        // started extracting.
        std::atomic<bool> ended{false};
        std::thread swapper([&] {
            while (!ended.load()) {
                if (!folder_entries(temp.path()).empty()) {
                    attempt = swap_file(launcher, replacement);
                    return;
                }
                Sleep(1);
            }
        });
        run = run_launcher(launcher, {launcher}, temp.path(), options);
        ended.store(true);
        swapper.join();
        ASSERT_TRUE(attempt.tried) << "the launcher ended before its extraction folder was seen";
        EXPECT_FALSE(attempt.moved) << "the running launcher's file was renamed";
        EXPECT_EQ(attempt.move_error, (DWORD)ERROR_SHARING_VIOLATION);
        EXPECT_FALSE(attempt.copied) << "the running launcher's file was replaced";
        EXPECT_TRUE(read_file(launcher) == genuine) << "the launcher's path holds other bytes";
        EXPECT_FALSE(path_exists(launcher + L".old"));
    }

    EXPECT_EQ(run.result.out.find("stand-in"), std::string::npos) << run.result.out;
    if (c.runs) {
        EXPECT_EQ(run.result.exit_code, c.exit_code);
        EXPECT_EQ(run.result.out, "");
    } else {
        EXPECT_EQ(run.result.exit_code, 2u);
        EXPECT_EQ(run.result.out, DECODING_FAILURE);
    }
    EXPECT_EQ(run.result.err, "");
    EXPECT_TRUE(folder_entries(temp.path()).empty()) << "something left behind";
}

const SwapCase SWAP_CASES[] = {
    // The child would be started from the path: the stand-in, with the
    // parent's token and environment.
    {"dll_launcher_swapped_before_it_starts", L"app", SwapTime::BeforeFirstInstruction,
     Replacement::StandInProgram, false, 0},
    {"dll_launcher_swapped_while_it_extracts", L"many", SwapTime::WhileRunning, Replacement::StandInProgram, true,
     5},
    // The payload would be mapped from the path: the other file's.
    {"outside_payload_swapped_before_it_starts", L"app_outside", SwapTime::BeforeFirstInstruction,
     Replacement::OtherOutsidePayload, false, 0},
    {"outside_payload_swapped_while_it_extracts", L"tree_outside", SwapTime::WhileRunning,
     Replacement::StandInProgram, true, 5},
    // A program launcher uses its file no more after the start, and holds
    // and checks it all the same.
    {"program_launcher_swapped_before_it_starts", L"program_console", SwapTime::BeforeFirstInstruction,
     Replacement::StandInProgram, false, 0},
};

INSTANTIATE_TEST_SUITE_P(Launcher, SwappedLauncher, testing::ValuesIn(SWAP_CASES),
                         [](const testing::TestParamInfo<SwapCase>& info) { return info.param.name; });

}  // namespace
