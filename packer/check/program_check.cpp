/* ******************************************************************
 * program_check.cpp — whether a file is a program the launcher can start.
 ****************************************************************** */
#include "packer/check/program_check.h"

#include <string.h>

#include "packer/pe/imports.h"
#include "packer/pe/pe_view.h"
#include "packer/platform/file_mapping.h"
#include "packer/support/error.h"

/* Why the parsed `image` is no program the launcher can start, or "". */
static std::string kind_problem(const PeView& image)
{
    if ((image.characteristics() & PE_CHARACTERISTIC_DLL) != 0) return "is a DLL, not a program; pack a DLL with --dll";
    if (image.machine() == PE_MACHINE_I386) {
        return "is a 32-bit x86 program; only x86-64 programs can be packed";
    }
    if (image.machine() != PE_MACHINE_AMD64) {
        return "is built for " + pe_machine_name(image.machine()) + ", not x86-64";
    }
    if (!image.is_pe32_plus()) return "is not a PE32+ (64-bit) image";
    if (image.subsystem() != PE_SUBSYSTEM_WINDOWS_GUI && image.subsystem() != PE_SUBSYSTEM_WINDOWS_CONSOLE) {
        return "is made for the " + pe_subsystem_name(image.subsystem()) +
               " subsystem, not a Windows GUI or console program";
    }
    return "";
}

ProgramReport examine_program(const unsigned char* data, uint64_t size, bool with_imports)
{
    ProgramReport report;
    if (size >= 4 && memcmp(data, "\x7f" "ELF", 4) == 0) {
        report.problem = "is an ELF file (a Linux binary), not a Windows program";
        return report;
    }
    try {
        PeView image(data, size);
        report.problem = kind_problem(image);
        if (!report.problem.empty()) return report;
        report.subsystem = image.subsystem();
        if (with_imports) report.imports = imported_dll_names(image);
    } catch (const PeFormatError& error) {
        report.problem = std::string("is not a Windows program: ") + error.what();
    }
    return report;
}

ProgramReport check_application_program(const std::string& path)
{
    /* Mapped: only the headers' and the import table's pages are read. */
    FileMapping image;
    map_whole_file(path, &image);
    static const unsigned char nothing[1] = {0};
    ProgramReport report = examine_program(image.data != nullptr ? image.data : nothing, image.size, true);
    if (!report.problem.empty()) throw PackError("--exe " + quoted(path) + " " + report.problem);
    return report;
}
