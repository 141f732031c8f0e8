// Runs a launcher inside a job object (ProcessOptions::in_job of
// run_process), so that nothing it starts can outlive the run: when the
// launcher ends or its time runs out, whatever is left in the job — a
// child it started, a crash handler the system started for that child — is
// ended too, and the output pipes close.
//
// Needed for runs that may go wrong: under Wine a crashing application
// starts Wine's debugger with a crash dialog, whatever the error mode, and
// that process holds the run's output pipes open.
#pragma once

#include "tests/support/process.h"

namespace tolbek_test {

struct JobResult {
    ProcessResult result;   // as run_process gives it
    bool left_running = false; // as result.left_running
};

// Starts `application` in a new job with `options` (environment, time-out)
// and waits for it; then ends the rest of the job.
JobResult run_in_job(const std::wstring& application, const std::wstring& command_line,
                     const ProcessOptions& options);

}  // namespace tolbek_test
