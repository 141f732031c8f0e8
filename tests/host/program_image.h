/* ******************************************************************
 * program_image.h — small program images with resources, for the tests
 * of what a launcher takes over from its program.
 *
 * The image is the stand-in kit's GUI image (stand_in_kit.h) with a
 * second section ".rsrc" at RVA and file offset PROGRAM_RSRC, holding the
 * resource tree, and data directory 2 pointing at it.
 ****************************************************************** */
#ifndef TOLBEK_TESTS_HOST_PROGRAM_IMAGE_H
#define TOLBEK_TESTS_HOST_PROGRAM_IMAGE_H

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "packer/image/resource_tree.h"

#define PROGRAM_RSRC 0x2000
/* File offset of data directory 2 (RVA, size) in every program image. */
#define PROGRAM_RESOURCE_DIRECTORY (0x40 + 24 + 112 + 2 * 8)

/* The program image with the resource section `tree` (made for RVA
 * PROGRAM_RSRC) and the subsystem `subsystem`. */
std::string program_image(const std::string& tree, uint16_t subsystem = 2);

/* The same with the tree the packer's writer makes of `resources`. */
std::string program_image(const std::vector<Resource>& resources, uint16_t subsystem = 2);

/* A version resource: the fixed part with `fixed` as file and product
 * version, and one string table "040904b0" holding `strings` in order. */
std::string version_resource(const std::vector<std::pair<std::u16string, std::u16string>>& strings,
                             const unsigned fixed[4]);

/* An icon group naming the RT_ICON ids `ids`, each entry otherwise that
 * of a 16x16 32-bit icon of `size` bytes. */
std::string icon_group(const std::vector<uint16_t>& ids, uint32_t size = 40);

#endif
