// What the reliability tests share: where the packed launchers and their
// data are, a launch with a private temporary folder, the launcher's
// documented failure lines, and looks at what is left on disk.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "tests/support/process.h"

namespace tolbek_test {

// A launcher packed for these tests: <test folder>\launchers\NAME.exe.
std::wstring launcher_path(const std::wstring& name);

// A file made for these tests: <test folder>\reliability\RELATIVE.
std::wstring rel_data_path(const std::wstring& relative);

// Options for a launch whose temporary folder (TMP and TEMP, which
// GetTempPathW reads) is `temp`, with no launch markers inherited from the
// test's own environment (and, under Wine, no crash debugger).
ProcessOptions private_temp_options(const std::wstring& temp);


// Whether the run ended as the launcher ends a failure it names: exit
// status 2 and exactly one of its documented lines on the right stream,
// nothing on the other. `why` says what did not fit.
bool is_documented_failure(const ProcessResult& result, std::string* why);

// Whether the documented failure is the child's (the parent then passed
// its status on and removed the folder) rather than the parent's own.
bool is_child_failure(const ProcessResult& result);

// FNV-1a 64 of a file's bytes, formatted as the `tree` action prints it:
// "<size> <16 hex digits>"; empty when the file cannot be read.
std::string file_digest(const std::wstring& path);

}  // namespace tolbek_test
