// Fuzz target: `tolbek-pack list` over any file content. A file starting
// "MZ" goes through the PE section search (packer/pe/launcher_payload.cpp), and the blob it
// finds, or the whole file otherwise, through list's entry walk over the
// launcher's reader. Every input must end in a listing or a PackError —
// no read outside the input, no leak, no other exception.
#include "packer/payload/list.h"
#include "packer/pe/launcher_payload.h"
#include "packer/support/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The reader needs a valid pointer even for an empty file, as in list.
    static const unsigned char nothing[1] = {0};
    const unsigned char* blob = size > 0 ? data : nothing;
    uint64_t length = size;
    try {
        if (looks_like_executable(blob, length)) {
            BlobPlace place = find_blob_in_executable(blob, length);
            if (place.offset > length || place.length > length - place.offset) __builtin_trap();
            blob += place.offset;
            length = place.length;
        }
        visit_blob(blob, length, [](const std::u16string& name, uint64_t) {
            if (name.empty() || name.size() > 1023) __builtin_trap();
        });
    } catch (const PackError&) {
    }
    return 0;
}
