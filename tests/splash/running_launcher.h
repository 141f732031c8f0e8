// A packed test launcher running in the background while the test looks at
// the screen and at its private temporary folder.
#pragma once

#include <windows.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/process.h"

namespace tolbek_test {

// Path of launchers\<name>.exe next to the test program.
std::wstring launcher_path(const std::wstring& name);

class RunningLauncher {
public:
    // Starts launchers\<name>.exe with PROBE_APP_ACTIONS=`actions` and the
    // changes in `env`. TMP and TEMP point at a fresh folder of its own, so
    // the feedback file and the extraction folder land where only this run
    // writes. TOLBEK_SPLASH_SCREEN is removed unless `env` sets it.
    // `started()` tells whether the process came up. A `before_start` runs
    // while the launcher exists but none of its code has run yet (it is
    // started suspended), with its process id and the private folder; the
    // launcher then goes on.
    RunningLauncher(const std::wstring& name, const std::wstring& actions, const EnvChanges& env = {},
                    const std::function<void(DWORD pid, const std::wstring& temp)>& before_start = {});
    // Waits for the run to end (after a minute, ends the launcher and the
    // child it started) and removes the private folder with whatever was
    // left in it.
    ~RunningLauncher();
    RunningLauncher(const RunningLauncher&) = delete;
    RunningLauncher& operator=(const RunningLauncher&) = delete;

    bool started() const { return process_ != NULL; }
    // The parent's process id: the {PID} of the feedback file's name.
    DWORD pid() const { return pid_; }
    const std::wstring& temp() const { return temp_; }
    // "<TEMP>\onefile_<pid>_splash_feedback.tmp"
    std::wstring feedback_path() const;
    bool running() const;
    // The exit code once the launcher has ended, with all its output read,
    // or nothing after `timeout_ms`.
    std::optional<DWORD> wait_exit(DWORD timeout_ms = 60000);
    // Standard output so far, CR LF read as LF.
    std::string output() const;
    bool wait_for_output(const std::string& text, DWORD timeout_ms = 30000) const;
    // Names in the private temporary folder, sorted.
    std::wstring temp_listing() const;

private:
    void read_until_exit(HANDLE pipe);

    std::wstring temp_;
    HANDLE process_ = NULL;
    DWORD pid_ = 0;
    mutable std::mutex output_lock_;
    std::string raw_output_;
    std::thread reader_;
};

}  // namespace tolbek_test
