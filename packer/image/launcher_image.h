/* ******************************************************************
 * launcher_image.h — writes a launcher: the kit's prebuilt image with two
 * sections added.
 *
 * File and memory layout (both aligned to 0x1000):
 *   the prebuilt image as it is, but for its headers;
 *   ".rsrc"    the resources, at the prebuilt image's SizeOfImage;
 *   ".tolbek"  settings head and blob (section.h), last in the file; a
 *              blob outside the image runs on past the section's head.
 * The headers gain the two section headers, the resource directory,
 * SizeOfImage, SizeOfInitializedData and the checksum; the time stamp
 * stays as the prebuilt image has it and no certificate directory is
 * made. Signing appends its certificate after the last section.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_IMAGE_LAUNCHER_IMAGE_H
#define TOLBEK_PACKER_IMAGE_LAUNCHER_IMAGE_H

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "packer/image/prebuilt.h"
#include "packer/image/product.h"
#include "packer/image/resource_tree.h"
#include "packer/image/settings.h"
#include "packer/platform/native_file.h"

/* How many bytes of blob a launcher can still take, and the one line
 * that refuses a blob that would take more. */
struct BlobRoom {
    uint64_t bytes;
    std::string refusal;
};

struct ImageLayout {
    uint64_t resource_offset, resource_rva, resource_size;
    uint64_t section_offset, section_rva, section_size;
    uint64_t outside_size; /* blob bytes after the section's, outside the image */
    uint64_t file_size, image_size;
};

/* Where the two sections go for resources of `resource_size` bytes and a
 * ".tolbek" section of `section_size` bytes, followed in the file by
 * `outside_size` bytes of blob outside the image. Throws PackError when
 * the image or the file would pass its limit (limits.h). */
ImageLayout image_layout(const PrebuiltImage& image, uint64_t resource_size, uint64_t section_size,
                         uint64_t outside_size = 0);

/* Whether a blob of `blob_length` bytes after the head of `planned` (a
 * layout of the head alone) lies outside the image: when `asked`, or when
 * inside the section it would take the image to its limit. */
bool blob_goes_outside(const ImageLayout& planned, uint64_t blob_length, bool asked);

/* The room for the blob of a launcher with these resources and settings,
 * within both limits. */
BlobRoom launcher_blob_room(const PrebuiltImage& image, const std::vector<Resource>& resources,
                            const ProductTexts& texts, const TargetSettings& target);

/* The prebuilt image's headers ([0, SizeOfHeaders) of its bytes) changed
 * for `layout`, with the checksum field 0. */
std::string launcher_headers(const PrebuiltImage& image, const ImageLayout& layout);

/* Writes the launcher to `file` (empty, open for reading and writing;
 * `shown` names it in messages). `write_blob` writes the blob at the
 * file's position and returns its length; it refuses, before it writes past
 * it, a blob larger than the room it is given. A non-empty template in
 * `target` (checked) is written with the blob's identity, which is read
 * back from the file once the blob is written, and with its number of
 * versions to keep. `flags` go into the section's head
 * as they are, with PACK_SECTION_FLAG_OUTSIDE added when the blob goes
 * outside the image (its size asks for it, or `payload_outside`). Throws
 * PackError; the file then holds an unusable part. */
void write_launcher_image(NativeFile file, const std::string& shown, const PrebuiltImage& image,
                          const std::vector<Resource>& resources, const ProductTexts& texts,
                          const TargetSettings& target, uint32_t flags, bool payload_outside,
                          const std::function<uint64_t(NativeFile file, const BlobRoom& room)>& write_blob);

#endif
