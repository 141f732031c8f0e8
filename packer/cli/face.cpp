/* ******************************************************************
 * face.cpp — what a program's launcher takes over from the program.
 ****************************************************************** */
#include "packer/cli/face.h"

#include "packer/payload/list.h"
#include "packer/pe/launcher_payload.h"
#include "packer/platform/file_mapping.h"
#include "packer/support/error.h"
#include "packer/support/utf.h"

/* A program is a PE image, which cannot pass 4 GiB. */
#define PROGRAM_SIZE_LIMIT 0xFFFFFFFFull

bool version_texts_given(const Options& options)
{
    return options.company || options.product || options.version;
}

/* The face of `size` bytes at `data`; damage is refused with the way
 * around it. */
static ProgramFace face_of(const Options& options, const unsigned char* data, uint64_t size, const std::string& shown)
{
    bool want_icon = !options.icon;
    bool want_version = !(options.company && options.product && options.version);
    try {
        return read_program_face(data, size, shown, want_icon, want_version);
    } catch (const PackError& error) {
        throw PackError(std::string(error.what()) + " (--icon, --company, --product and --version take the place "
                        "of what is read from it)");
    }
}

std::optional<ProgramFace> program_face_of(const Options& options)
{
    if (options.exe) {
        FileMapping program;
        map_whole_file(*options.exe, &program);
        return face_of(options, program.data, program.size, "--exe " + quoted(*options.exe));
    }
    if (!options.link_program || !options.blob) return std::nullopt;
    FileMapping blob;
    map_whole_file(*options.blob, &blob);
    std::string content;
    std::u16string name = read_first_entry(blob.data, blob.size, &content, PROGRAM_SIZE_LIMIT);
    return face_of(options, reinterpret_cast<const unsigned char*>(content.data()), content.size(),
                   "the program " + quoted(utf16_to_utf8(name)) + " in --blob " + quoted(*options.blob));
}
