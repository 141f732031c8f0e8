/* ******************************************************************
 * icon.cpp — an ICO file as the resources of an icon group.
 ****************************************************************** */
#include "packer/image/icon.h"

#include "packer/image/bytes.h"
#include "packer/support/error.h"

#define ICO_HEADER_SIZE 6
#define ICO_ENTRY_SIZE 16
#define GROUP_ENTRY_SIZE 14
#define ENTRY_SHARED_SIZE 12 /* what the group entry copies */

IconResources icon_resources(const std::string& ico, const std::string& shown)
{
    auto refuse = [&](const std::string& why) {
        throw PackError("--icon " + quoted(shown) + " is not an ICO file: " + why);
    };
    if (ico.size() < ICO_HEADER_SIZE || get_le(ico, 0, 2) != 0 || get_le(ico, 2, 2) != 1) refuse("no icon header");
    uint64_t count = get_le(ico, 4, 2);
    if (count == 0) refuse("it holds no image");
    if (ico.size() < ICO_HEADER_SIZE + count * ICO_ENTRY_SIZE) refuse("the image list is cut short");

    IconResources resources;
    resources.group = ico.substr(0, ICO_HEADER_SIZE);
    for (uint64_t i = 0; i < count; i++) {
        size_t entry = ICO_HEADER_SIZE + i * ICO_ENTRY_SIZE;
        uint64_t size = get_le(ico, entry + 8, 4);
        uint64_t offset = get_le(ico, entry + 12, 4);
        if (size == 0 || offset > ico.size() || size > ico.size() - offset) {
            refuse("image " + std::to_string(i + 1) + " lies outside the file");
        }
        resources.images.push_back(ico.substr(offset, size));
        resources.group += ico.substr(entry, ENTRY_SHARED_SIZE);
        append_le(resources.group, i + 1, 2);
    }
    return resources;
}
