/* ******************************************************************
 * dll_check.cpp — whether a file is a DLL a 64-bit launcher can load.
 ****************************************************************** */
#include "packer/check/dll_check.h"

#include <errno.h>
#include <string.h>

#include "packer/pe/exports.h"
#include "packer/pe/imports.h"
#include "packer/pe/pe_view.h"
#include "packer/platform/file_mapping.h"
#include "packer/support/error.h"

static bool is_elf(const unsigned char* data, uint64_t size)
{
    return size >= 4 && memcmp(data, "\x7f" "ELF", 4) == 0;
}

/* Why the parsed `image` is no DLL for an x86-64 process, or "". */
static std::string kind_problem(const PeView& image)
{
    if (image.machine() != PE_MACHINE_AMD64) {
        return "is built for " + pe_machine_name(image.machine()) + ", not x86-64";
    }
    if (!image.is_pe32_plus()) return "is not a PE32+ (64-bit) image";
    if ((image.characteristics() & PE_CHARACTERISTIC_DLL) == 0) {
        return "is a program (EXE), not a DLL; pack a program with --exe";
    }
    return "";
}

static bool exports_name(const PeView& image, const char* wanted)
{
    for (const std::string& name : exported_names(image)) {
        if (name == wanted) return true;
    }
    return false;
}

DllReport examine_dll(const unsigned char* data, uint64_t size, bool need_entry)
{
    DllReport report;
    if (is_elf(data, size)) {
        report.problem = "is an ELF file (a Linux binary), not a Windows DLL";
        return report;
    }
    try {
        PeView image(data, size);
        report.problem = kind_problem(image);
        if (!report.problem.empty()) return report;
        if (need_entry && !exports_name(image, APPLICATION_ENTRY_NAME)) {
            report.problem = "does not export " APPLICATION_ENTRY_NAME;
            return report;
        }
        report.imports = imported_dll_names(image);
    } catch (const PeFormatError& error) {
        report.problem = std::string("is not a Windows DLL: ") + error.what();
    }
    return report;
}


DllReport examine_dll_file(const std::string& path, bool need_entry)
{
    /* Mapped: the checks touch only the headers and the export and import
     * tables, so only their pages are read, however large the DLL. */
    FileMapping image;
    map_whole_file(path, &image);
    static const unsigned char nothing[1] = {0};
    return examine_dll(image.data != nullptr ? image.data : nothing, image.size, need_entry);
}

std::vector<std::string> check_application_dll(const std::string& path)
{
    DllReport report = examine_dll_file(path, true);
    if (!report.problem.empty()) throw PackError("--dll " + quoted(path) + " " + report.problem);
    return report.imports;
}
