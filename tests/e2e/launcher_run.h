// Running packed test launchers the way a user's script does, each run with
// a temporary folder of its own: TMP and TEMP of the launched process point
// at it, so the test sees exactly what the launcher puts on disk and leaves
// behind. Also the facts the end-to-end tests compare with: system texts,
// file hashes, folder listings.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace tolbek_test {

// A fresh folder below the system's temporary folder, removed with all its
// contents when the object goes.
class PrivateFolder {
public:
    explicit PrivateFolder(const std::wstring& prefix);
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    const std::wstring& path() const { return path_; }

private:
    std::wstring path_;
};

// A launcher run of run_process (tests/support/process.h); pid and
// output_held_open repeat the result's fields under the names the tests use.
struct LauncherRun {
    ProcessResult result;
    DWORD pid = 0;  // the launcher's own process id: the parent's
    bool output_held_open = false;
};

// Path of the packed test launcher NAME.exe next to the test program.
std::wstring launcher_path(const std::wstring& name);

// Starts `executable` with the command line made of `argv` (argument 0
// included, quoted by the test's own rules), with TMP and TEMP set to
// `temp` on top of `options.env`, and waits for it.
LauncherRun run_launcher(const std::wstring& executable, const std::vector<std::wstring>& argv,
                         const std::wstring& temp, ProcessOptions options = {});

// As run_launcher, with a command line given exactly as it is.
LauncherRun run_launcher_raw(const std::wstring& executable, const std::wstring& command_line,
                             const std::wstring& temp, ProcessOptions options = {});


// The values of the lines of `out` that start with `prefix`, in order.
std::vector<std::string> values_after(const std::string& out, const std::string& prefix);

// The value of the first line of `out` that starts with `prefix`, or "<missing>".
std::string value_after(const std::string& out, const std::string& prefix);


// FNV-1a, 64 bits, of `bytes`; the probe application's "hashes" action
// computes the same over the extracted files.
uint64_t fnv1a64(const std::string& bytes);

// "<relative path> <size> <hash as 16 hex digits>", the probe application's
// "hashes" line for a file with these contents.
std::string hash_line(const std::string& relative_path, const std::string& bytes);

// An id that no running process has: a process that has ended, with every
// handle on it closed; 0 when none could be started.
DWORD ended_process_id();

// Every file below `root`, as the probe application's "hashes" action
// prints it: paths relative to `root`, joined by backslashes.
std::vector<std::string> hash_lines_below(const std::wstring& root);

// The "hashes" line of the probe application DLL next to the test program,
// under the entry name `name`.
std::string probe_dll_line(const std::string& name);

// The "hashes" lines of the tree launcher's files: the reference tree next
// to the test program and probe_app.dll.
std::vector<std::string> tree_launcher_hash_lines();

// Every file below `folder` with its contents, and every folder (its
// relative path with a final backslash, mapped to ""): to see that a
// folder the launcher must leave alone is the same, byte for byte.
std::map<std::wstring, std::string> folder_contents(const std::wstring& folder);

// Whether every character of `text` is a decimal digit and it has `count`.
bool is_digits(const std::string& text, size_t count);

// Starts `launcher` suspended, with `env` over the test's environment and
// both output streams into the new file `output`, so that many starts can
// be let go together; false (GetLastError tells why) when it did not start.
bool start_suspended_into_file(const std::wstring& launcher, const EnvChanges& env, const std::wstring& output,
                               PROCESS_INFORMATION* process);

}  // namespace tolbek_test
