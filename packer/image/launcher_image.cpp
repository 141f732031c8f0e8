/* ******************************************************************
 * launcher_image.cpp — writes a launcher from the prebuilt image.
 ****************************************************************** */
#include "packer/image/launcher_image.h"

#include <string.h>

#include "packer/image/bytes.h"
#include "packer/image/checksum.h"
#include "packer/image/image_file.h"
#include "packer/image/limits.h"
#include "packer/image/payload_identity.h"
#include "packer/image/pe_layout.h"
#include "common/section.h"
#include "packer/image/settings.h"
#include "packer/support/error.h"

// Turns a prebuilt PE image into a launcher by appending a resource section and a payload section
// and rewriting the headers to match. image_layout computes the offsets and enforces the limits,
// and the room estimate, the header builder and the writer work from its result. The writer goes
// through the file in order with a provisional head and lets a callback stream the blob. Only then
// is the final layout known, so it seeks back to replace the headers and the head. The checksum
// comes last because it is computed over the finished file.
#define PE_LIMIT 0xFFFFFFFFull

// File offsets and memory addresses advance by the same aligned spans, one from the end of the
// prebuilt file, the other from its SizeOfImage. For a file of 0x5000 bytes, a SizeOfImage of
// 0x8000 and 0x1234 bytes of resources, the payload section starts at offset 0x7000 and RVA
// 0xA000.
ImageLayout image_layout(const PrebuiltImage& image, uint64_t resource_size, uint64_t section_size,
                         uint64_t outside_size)
{
    ImageLayout layout;
    layout.resource_offset = image.bytes.size();
    layout.resource_rva = image.image_size;
    layout.resource_size = resource_size;
    uint64_t resource_span = align_up(resource_size, PE_LAUNCHER_ALIGNMENT);
    layout.section_offset = layout.resource_offset + resource_span;
    layout.section_rva = layout.resource_rva + resource_span;
    layout.section_size = section_size;
    layout.outside_size = outside_size;
    uint64_t section_span = align_up(section_size, PE_LAUNCHER_ALIGNMENT);
    // Outside bytes count towards the file only: a section of 0x200 bytes with 0x3000 outside
    // takes 0x4000 in the file but 0x1000 in the image.
    layout.file_size = layout.section_offset + align_up(section_size + outside_size, PE_LAUNCHER_ALIGNMENT);
    layout.image_size = layout.section_rva + section_span;
    LauncherLimits limits = launcher_limits();
    if (layout.image_size >= limits.image) throw PackError(image_limit_refusal(limits));
    if (layout.file_size > limits.file) throw PackError(file_limit_refusal(limits));
    return layout;
}

/* The most bytes of section data, from `start` (aligned), whose aligned
 * span ends at or before `end`. */
static uint64_t span_room(uint64_t start, uint64_t end)
{
    // Without this test the unsigned subtraction below would wrap to a huge room.
    if (end <= start) return 0;
    // Rounds down because the padding must fit too: from 0x7000 to 0xA800 only 0x3000 bytes are
    // usable.
    return (end - start) / PE_LAUNCHER_ALIGNMENT * PE_LAUNCHER_ALIGNMENT;
}

BlobRoom launcher_blob_room(const PrebuiltImage& image, const std::vector<Resource>& resources,
                            const ProductTexts& texts, const TargetSettings& target)
{
    // Measured with blob length 0, which counts on the head having the same size for every length.
    uint64_t head_size = section_head(texts, target, 0).size();
    ImageLayout planned = image_layout(image, resource_section(resources, image.image_size).size(), head_size);
    LauncherLimits limits = launcher_limits();
    /* A blob past the image's room goes outside it, so the file's limit
     * alone bounds the blob. */
    uint64_t in_file = span_room(planned.section_offset, limits.file);
    // The subtraction cannot wrap: image_layout has already thrown unless the padded head fits
    // within the file limit.
    return BlobRoom{in_file - head_size, file_limit_refusal(limits)};
}

bool blob_goes_outside(const ImageLayout& planned, uint64_t blob_length, bool asked)
{
    if (asked) return true;
    // Uses the same comparison as image_layout, so a blob kept inside is not refused there
    // afterwards. With section_rva 0x10000 and a limit of 0x80000000, head and blob stay inside up
    // to 0x7FFEF000 bytes together; one byte more reaches the limit.
    uint64_t image_size = planned.section_rva + align_up(planned.section_size + blob_length, PE_LAUNCHER_ALIGNMENT);
    return image_size >= launcher_limits().image;
}

static std::string section_header(const char* name, uint64_t size, uint64_t rva, uint64_t offset)
{
    std::string header(8, '\0');
    // The name field is 8 bytes padded with zeros, so `name` must have at most 8 characters or the
    // copy overruns it.
    memcpy(&header[0], name, strlen(name));
    append_le(header, size, 4);
    append_le(header, rva, 4);
    // The virtual size above is exact, while the raw size is padded: 0x1234 becomes 0x2000.
    append_le(header, align_up(size, PE_LAUNCHER_ALIGNMENT), 4);
    append_le(header, offset, 4);
    append_le(header, 0, 4);  /* relocations */
    append_le(header, 0, 4);  /* line numbers */
    append_le(header, 0, 2);
    append_le(header, 0, 2);
    append_le(header, PE_SECTION_READ_ONLY_DATA, 4);
    return header;
}

std::string launcher_headers(const PrebuiltImage& image, const ImageLayout& layout)
{
    uint64_t headers_size = get_le(image.bytes, image.optional + PE_OPT_HEADERS_SIZE, 4);
    std::string headers = image.bytes.substr(0, headers_size);
    put_le(headers, image.file_header + PE_FILE_SECTION_COUNT, image.section_count + 2, 2);
    std::string added = section_header(".rsrc", layout.resource_size, layout.resource_rva, layout.resource_offset) +
                        section_header(PACK_SECTION_NAME, layout.section_size, layout.section_rva, layout.section_offset);
    uint64_t table_end = image.section_table + (uint64_t)image.section_count * PE_SECTION_HEADER_SIZE;
    // Replaces as many bytes as it inserts, so nothing behind the table moves.
    // check_prebuilt_image has made sure that these 80 bytes are zeros inside the headers.
    headers.replace(table_end, added.size(), added);

    /* The raw data of both sections; a blob outside the image is none. */
    uint64_t initialized = get_le(headers, image.optional + PE_OPT_INITIALIZED_DATA, 4) +
                           (layout.image_size - layout.resource_rva);
    // The sum goes into a 4-byte field, which could not hold more.
    if (initialized > PE_LIMIT) throw PackError(file_limit_refusal(launcher_limits()));
    put_le(headers, image.optional + PE_OPT_INITIALIZED_DATA, initialized, 4);
    put_le(headers, image.optional + PE_OPT_IMAGE_SIZE, layout.image_size, 4);
    put_le(headers, image.optional + PE_OPT_CHECKSUM, 0, 4);
    uint64_t resource_directory = image.optional + PE_OPT_DIRECTORIES + PE_DIRECTORY_RESOURCE * PE_DIRECTORY_SIZE;
    put_le(headers, resource_directory, layout.resource_rva, 4);
    put_le(headers, resource_directory + 4, layout.resource_size, 4);
    return headers;
}

/* The hash of the blob, from `blob_offset` to the file's end. */
static uint64_t blob_hash(NativeFile file, uint64_t blob_offset, const std::string& shown)
{
    PayloadHash hash;
    payload_hash_start(&hash);
    image_read_from(file, blob_offset, [&](const unsigned char* data, size_t size) { payload_hash_feed(&hash, data, size); },
                    shown);
    return payload_hash_result(&hash);
}

void write_launcher_image(NativeFile file, const std::string& shown, const PrebuiltImage& image,
                          const std::vector<Resource>& resources, const ProductTexts& texts,
                          const TargetSettings& chosen, uint32_t flags, bool payload_outside,
                          const std::function<uint64_t(NativeFile file, const BlobRoom& room)>& write_blob)
{
    /* The blob's length is known only once it is written: everything
     * before it is written in order, the blob after it, and the fields
     * that depend on its length are patched afterwards. */
    std::string resource_content = resource_section(resources, image.image_size);
    // A copy, because the payload hash is filled in only after the blob is written.
    TargetSettings target = chosen;
    std::string head = section_head(texts, target, 0, flags);
    ImageLayout planned = image_layout(image, resource_content.size(), head.size());
    BlobRoom room = launcher_blob_room(image, resources, texts, target);
    image_write(file, image.bytes, shown);
    image_write(file, resource_content, shown);
    image_write_zeros(file, planned.section_offset - planned.resource_offset - resource_content.size(), shown);
    image_write(file, head, shown);
    uint64_t blob_length = write_blob(file, room);
    // Must come before the padding: blob_hash reads to the file's end and would otherwise take the
    // zeros in.
    if (!target.target_template.empty()) target.payload_hash = blob_hash(file, planned.section_offset + head.size(), shown);

    bool outside = blob_goes_outside(planned, blob_length, payload_outside);
    // Either way section_offset equals the planned one, so what is already written stays in place;
    // only the sizes change.
    ImageLayout layout = outside ? image_layout(image, resource_content.size(), head.size(), blob_length)
                                 : image_layout(image, resource_content.size(), head.size() + blob_length);
    // Pads the file to its aligned end. With the section at 0x7000, a head of 0x200 and a blob of
    // 0x2F00 bytes, the data ends at 0xA100 and 0xF00 zeros follow.
    image_write_zeros(file, layout.file_size - (planned.section_offset + head.size() + blob_length), shown);
    image_seek(file, 0, shown);
    std::string headers = launcher_headers(image, layout);
    image_write(file, headers, shown);
    image_seek(file, layout.section_offset, shown);
    // Overwrites the provisional head, now with the length, hash and flags. A head of another size
    // would run into the blob or leave a gap before it.
    image_write(file, section_head(texts, target, blob_length, flags | (outside ? PACK_SECTION_FLAG_OUTSIDE : 0)),
                shown);

    PeChecksum checksum;
    checksum.field_offset = image.optional + PE_OPT_CHECKSUM;
    image_read_all(file, [&](const unsigned char* data, size_t size) { checksum_feed(&checksum, data, size); }, shown);
    // Compares the bytes read back with the layout, so a file of another length is refused before
    // a checksum is written into it.
    if (checksum.position != layout.file_size) throw PackError("cannot write " + quoted(shown) + ": its size changed");
    std::string field;
    append_le(field, checksum_result(&checksum), 4);
    image_seek(file, checksum.field_offset, shown);
    image_write(file, field, shown);
}
