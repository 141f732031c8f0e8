// Runs a Windows program the way a user's script would: its own command
// line, its own environment block, pipes for both output streams; returns
// the exit code and everything it wrote. Used by the unit and end-to-end
// tests to check exit status, streams and files on disk. run_process is
// the one runner of the tests: the launcher runs (tests/e2e/launcher_run.h)
// and the runs in a job (tests/reliability/job_run.h) are options of it.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolbek_test {

struct ProcessResult {
    DWORD exit_code = 0;
    bool timed_out = false;  // killed after the time-out
    std::string out;         // standard output, CR LF read as LF
    std::string err;         // standard error, CR LF read as LF
    std::string raw_out;     // standard output as written
    std::string raw_err;     // standard error as written
    DWORD pid = 0;           // the program's process id; 0 when it did not start
    // Another process still held an output pipe open OUTPUT_GRACE_MS after
    // the program had ended (under Wine, the desktop process may); what the
    // program wrote has long been read by then.
    bool output_held_open = false;
    // With in_job: processes of the job still ran after the program had
    // ended (they were ended then).
    bool left_running = false;
};

// The runtime's text mode writes each "\n" as CR LF on Windows; tests
// compare lines, so CR LF pairs become LF (a lone CR stays visible).
std::string text_lines(const std::string& raw);

// Environment changes over the test's own environment: a value sets the
// variable, std::nullopt removes it.
using EnvChanges = std::map<std::wstring, std::optional<std::wstring>>;

// The test's environment with `changes` applied, as a sorted block for
// CreateProcessW with CREATE_UNICODE_ENVIRONMENT.
std::wstring environment_block(const EnvChanges& changes);

struct ProcessOptions {
    EnvChanges env;
    std::wstring current_directory;  // empty: the test's own
    DWORD timeout_ms = 60000;        // a hang fails the test instead of CI
    bool inherit_console = false;    // for tests that need no pipes
    // Start the program in a job object of its own, before its first
    // instruction, so that nothing it starts can outlive the run: once the
    // program has ended or its time ran out, whatever is left in the job is
    // ended. Under Wine a crashing program starts the system's debugger,
    // which holds the output pipes open; the session's desktop process,
    // which Wine may start from the job, is left running.
    bool in_job = false;
    // Start-up information as a shell or a shortcut gives it: the window
    // show state (STARTF_USESHOWWINDOW) and the title, when set.
    std::optional<WORD> show_window;
    std::wstring title;
    // run_process calls it while the program is suspended: the system has mapped
    // its image, and none of its own code has run yet (with in_job, it is
    // in its job already). It is let go when the call returns.
    std::function<void()> before_first_instruction;
    // Start without the test's console, as the shell starts a program
    // from a desktop shortcut (DETACHED_PROCESS).
    bool detached = false;
};

// Quotes one argument so that the runtime's command-line splitting gives it
// back unchanged (written independently of the launcher's own quoting).
std::wstring quote_argument(const std::wstring& argument);

// Joins quoted arguments with blanks.
std::wstring command_line(const std::vector<std::wstring>& arguments);

// Starts `application` with the raw `command_line` and waits for it (at
// most options.timeout_ms; then it is terminated), reading both streams
// until every writer has closed them, or for OUTPUT_GRACE_MS after the
// program ended.
ProcessResult run_process(const std::wstring& application, const std::wstring& command_line,
                          const ProcessOptions& options = {});

// CreateProcessW with the environment block of `env`, handle inheritance
// on, and the retries of start_process_retrying (tests/support/process_start.h).
BOOL create_process(const std::wstring& application, const std::wstring& command_line, DWORD flags,
                    const EnvChanges& env, const wchar_t* current_directory, STARTUPINFOW* startup,
                    PROCESS_INFORMATION* process);

// Starts without waiting; the caller owns the returned process handle.
// Output goes to the given handles (may be NULL).
HANDLE start_process(const std::wstring& application, const std::wstring& command_line,
                     const ProcessOptions& options, HANDLE out, HANDLE err);

// Folder of the running test program, without trailing backslash.
std::wstring own_directory();

// A fresh, empty directory below the system's temporary folder.
std::wstring make_temp_directory(const std::wstring& prefix);

// Recursive removal; returns whether the directory is gone.
bool remove_tree(const std::wstring& path);

// The names in `folder` (not "." and ".."), sorted; none when it cannot
// be listed.
std::vector<std::wstring> folder_entries(const std::wstring& folder);

bool path_exists(const std::wstring& path);
bool is_directory(const std::wstring& path);
std::string read_file(const std::wstring& path);
void write_file(const std::wstring& path, const std::string& content);

// UTF-8 <-> UTF-16 for messages and file contents.
std::string narrow(const std::wstring& text);
std::wstring widen(const std::string& text);

// The system's US English text for `code` with trailing CR/LF removed, as
// the launcher prints it: the wording differs between Windows and Wine, the
// launcher's line does not.
std::string system_text(DWORD code);

// The system's temporary folder without trailing backslash.
std::wstring temp_directory();

}  // namespace tolbek_test
