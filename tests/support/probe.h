// Runs the core_probe fixture program (see tests/fixtures/core_probe.cpp).
#pragma once

#include "tests/support/process.h"

namespace tolbek_test {

// Path of core_probe.exe, next to the test program.
std::wstring probe_path();

// Runs core_probe with the given arguments (argument 0 added).
ProcessResult run_probe(const std::vector<std::wstring>& arguments, const ProcessOptions& options = {});

}  // namespace tolbek_test
