// Fuzz target: the packer's checks over any file content. examine_dll reads
// the PE headers, the exported names and the imported DLLs through the
// bounded view; payload_problem reads a payload's magic, frame header and
// trailer. Every input must end in a report: no read outside the input, no
// exception, no leak.
#include "packer/check/dll_check.h"
#include "packer/check/payload_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const unsigned char nothing[1] = {0};
    const unsigned char* bytes = size > 0 ? data : nothing;
    DllReport report = examine_dll(bytes, size, true);
    if (report.problem.empty() && report.imports.size() > size) __builtin_trap();
    payload_problem(bytes, size);
    return 0;
}
