/* ******************************************************************
 * icon.h — an ICO file as the resources of an icon group.
 *
 * An ICO file is a 6-byte header (reserved 0, type 1, count N), N
 * 16-byte entries (width, height, colours, reserved, u16 planes, u16 bit
 * count, u32 image size, u32 image offset) and the images. As resources
 * each image is an RT_ICON of its own (ids 1..N, in file order) and the
 * RT_GROUP_ICON is the header followed by N 14-byte entries: the first 12
 * bytes of the file's entry and the u16 id of its RT_ICON.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_IMAGE_ICON_H
#define TOLBEK_PACKER_IMAGE_ICON_H

#include <string>
#include <vector>

struct IconResources {
    std::string group;                /* the RT_GROUP_ICON */
    std::vector<std::string> images;  /* RT_ICON ids 1..N */
};

/* Splits the ICO file content `ico`. Throws PackError "--icon 'shown' is
 * not an ICO file" with the reason when the header, an entry or an image
 * does not fit. */
IconResources icon_resources(const std::string& ico, const std::string& shown);

#endif
