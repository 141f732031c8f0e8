/* ******************************************************************
 * face.cpp — what a program's launcher takes over from the program.
 ****************************************************************** */
#include "packer/cli/face.h"

#include "packer/check/program_check.h"
#include "packer/payload/list.h"
#include "packer/platform/file_mapping.h"
#include "packer/platform/paths.h"
#include "packer/support/error.h"
#include "packer/support/utf.h"

/* A program is a PE image, which cannot pass 4 GiB: no more is decoded. */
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
        return read_program_face(data, size, shown, want_icon, want_version, !options.manifest);
    } catch (const PackError& error) {
        throw PackError(std::string(error.what()) + " (--icon, --manifest, --company, --product and --version take "
                        "the place of what is read from it)");
    }
}

std::optional<ProgramFace> program_face_of(const Options& options)
{
    if (options.exe) {
        FileMapping program;
        map_whole_file(*options.exe, &program);
        /* A file that is no usable program gets the program check's line,
         * which the packing run gives; its face does not matter. */
        ProgramFace face;
        if (examine_program(program.data, program.size, false).problem.empty()) {
            face = face_of(options, program.data, program.size, "--exe " + quoted(*options.exe));
        }
        face.name = final_component(*options.exe);
        return face;
    }
    if (!options.link_program || !options.blob) return std::nullopt;
    FileMapping blob;
    map_whole_file(*options.blob, &blob);
    FirstEntry program = read_first_entry(blob.data, blob.size, PROGRAM_SIZE_LIMIT);
    std::string name = utf16_to_utf8(program.name);
    ProgramFace face =
        face_of(options, program.head.data(), program.head.size(), "the program " + quoted(name) + " in --blob " + quoted(*options.blob));
    face.name = name;
    return face;
}
