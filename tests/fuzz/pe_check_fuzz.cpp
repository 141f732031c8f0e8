// Fuzz target: the packer's checks over any file content. examine_dll reads
// the PE headers, the exported names and the imported DLLs through the
// bounded view; payload_problem reads a payload's magic, frame header and
// trailer; read_program_face walks the resource directory, the icon group
// and the version resource a program's launcher takes over. Every input
// must end in a report (for the face, a result or its one refusal): no
// read outside the input, no other exception, no leak.
#include "packer/check/dll_check.h"
#include "packer/check/payload_check.h"
#include "packer/image/program_face.h"
#include "packer/support/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const unsigned char nothing[1] = {0};
    const unsigned char* bytes = size > 0 ? data : nothing;
    DllReport report = examine_dll(bytes, size, true);
    if (report.problem.empty() && report.imports.size() > size) __builtin_trap();
    payload_problem(bytes, size);
    try {
        ProgramFace face = read_program_face(bytes, size, "fuzz", true, true);
        for (const Resource& resource : face.icon) {
            if (resource.data.size() > size) __builtin_trap();
        }
    } catch (const PackError&) {
    }
    return 0;
}
