#include "tests/support/probe.h"

namespace tolbek_test {

std::wstring probe_path()
{
    return own_directory() + L"\\core_probe.exe";
}

ProcessResult run_probe(const std::vector<std::wstring>& arguments, const ProcessOptions& options)
{
    std::vector<std::wstring> all = {probe_path()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return run_process(probe_path(), command_line(all), options);
}

}  // namespace tolbek_test
