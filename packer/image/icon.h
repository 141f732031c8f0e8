/* ******************************************************************
 * icon.h — an ICO file as the resources of an icon group.
 *
 * An ICO file is a 6-byte header (reserved 0, type 1, count N), N
 * 16-byte entries (width, height, colours, reserved, u16 planes, u16 bit
 * count, u32 image size, u32 image offset) and the images. As resources
 * each image is an RT_ICON of its own (ids 1..N, in file order) and the
 * RT_GROUP_ICON is the header followed by N 14-byte entries: the first 12
 * bytes of the file's entry and the u16 id of its RT_ICON.
 *
 * Every image lies after the entries and inside the file, and no two
 * images overlap, so the images together take no more than the file; a
 * file of more than ICON_FILE_MAX_SIZE bytes is refused before it is
 * looked into (an icon's largest images are PNGs of a few MiB).
 ****************************************************************** */
#ifndef TOLBEK_PACKER_IMAGE_ICON_H
#define TOLBEK_PACKER_IMAGE_ICON_H

#include <string>
#include <vector>

#define ICON_FILE_MAX_SIZE (16u << 20)

struct IconResources {
    std::string group;                /* the RT_GROUP_ICON */
    std::vector<std::string> images;  /* RT_ICON ids 1..N */
};

/* Splits the ICO file content `ico`. Throws PackError "--icon 'shown' is
 * not an ICO file" with the reason when the header, an entry or an image
 * does not fit or two images overlap, and "--icon 'shown' is larger than
 * 16 MiB" for a larger file. */
IconResources icon_resources(const std::string& ico, const std::string& shown);

#endif
