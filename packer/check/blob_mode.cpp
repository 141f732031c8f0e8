/* ******************************************************************
 * blob_mode.cpp — whether a payload file holds what `link` was told.
 ****************************************************************** */
#include "packer/check/blob_mode.h"

#include "packer/check/program_check.h"
#include "packer/payload/list.h"
#include "packer/pe/pe_view.h"
#include "packer/platform/file_mapping.h"
#include "packer/support/error.h"
#include "packer/support/utf.h"

/* Whether `head` starts a PE image and what its characteristics say. */
static bool pe_characteristics(const std::vector<unsigned char>& head, uint16_t* characteristics)
{
    try {
        PeView image(head.data(), head.size());
        *characteristics = image.characteristics();
        return true;
    } catch (const PeFormatError&) {
        return false;
    }
}

void check_blob_mode(const std::string& path, bool program)
{
    FileMapping mapped;
    map_whole_file(path, &mapped);
    static const unsigned char nothing[1] = {0};
    std::string blob = "--blob " + quoted(path);
    FirstEntry first;
    try {
        first = read_first_entry(mapped.data != nullptr ? mapped.data : nothing, mapped.size, BLOB_MODE_HEAD_BYTES);
    } catch (const PackError& error) {
        /* link takes a payload as it is: one that cannot be decoded this
         * far fails in the launcher as it would in `list`. A program,
         * though, must be seen to be one. */
        if (!program) return;
        throw PackError(blob + " cannot be read as far as its program's headers: " + error.what());
    }
    if (first.name.empty()) {
        if (program) throw PackError(blob + " holds no entry, so no program");
        return;
    }
    std::string name = quoted(utf16_to_utf8(first.name));
    uint16_t characteristics = 0;
    bool is_pe = pe_characteristics(first.head, &characteristics);
    bool is_dll = is_pe && (characteristics & PE_CHARACTERISTIC_DLL) != 0;
    if (program) {
        if (is_dll) throw PackError(blob + " starts with the DLL " + name + ", not a program; link it without --exe");
        const unsigned char* head = first.head.empty() ? nothing : first.head.data();
        ProgramReport report = examine_program(head, first.head.size(), false);
        if (!report.problem.empty()) throw PackError(blob + " starts with " + name + ", which " + report.problem);
    } else if (is_pe && !is_dll) {
        throw PackError(blob + " starts with the program " + name + "; link it with --exe");
    }
}
