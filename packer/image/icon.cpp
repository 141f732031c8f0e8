/* ******************************************************************
 * icon.cpp — an ICO file as the resources of an icon group.
 ****************************************************************** */
#include "packer/image/icon.h"

#include <algorithm>

#include "packer/image/bytes.h"
#include "packer/support/error.h"

#define ICO_HEADER_SIZE 6
#define ICO_ENTRY_SIZE 16
#define GROUP_ENTRY_SIZE 14
#define ENTRY_SHARED_SIZE 12 /* what the group entry copies */

/* Where one image lies in the file, and its place in the list. */
struct ImageSpan {
    uint64_t offset, size, index;
};

IconResources icon_resources(const std::string& ico, const std::string& shown)
{
    auto refuse = [&](const std::string& why) {
        throw PackError("--icon " + quoted(shown) + " is not an ICO file: " + why);
    };
    if (ico.size() > ICON_FILE_MAX_SIZE) {
        throw PackError("--icon " + quoted(shown) + " is larger than " + std::to_string(ICON_FILE_MAX_SIZE >> 20) +
                        " MiB");
    }
    if (ico.size() < ICO_HEADER_SIZE || get_le(ico, 0, 2) != 0 || get_le(ico, 2, 2) != 1) refuse("no icon header");
    uint64_t count = get_le(ico, 4, 2);
    if (count == 0) refuse("it holds no image");
    uint64_t table_end = ICO_HEADER_SIZE + count * ICO_ENTRY_SIZE;
    if (ico.size() < table_end) refuse("the image list is cut short");

    /* Every image lies after the list and inside the file, and no two
     * share a byte: the images together are never larger than the file. */
    std::vector<ImageSpan> spans;
    for (uint64_t i = 0; i < count; i++) {
        size_t entry = ICO_HEADER_SIZE + i * ICO_ENTRY_SIZE;
        uint64_t size = get_le(ico, entry + 8, 4);
        uint64_t offset = get_le(ico, entry + 12, 4);
        if (size == 0 || offset < table_end || offset > ico.size() || size > ico.size() - offset) {
            refuse("image " + std::to_string(i + 1) + " lies outside the file");
        }
        spans.push_back(ImageSpan{offset, size, i});
    }
    std::stable_sort(spans.begin(), spans.end(), [](const ImageSpan& a, const ImageSpan& b) { return a.offset < b.offset; });
    for (size_t i = 1; i < spans.size(); i++) {
        if (spans[i - 1].offset + spans[i - 1].size > spans[i].offset) {
            uint64_t first = std::min(spans[i - 1].index, spans[i].index) + 1;
            uint64_t second = std::max(spans[i - 1].index, spans[i].index) + 1;
            refuse("images " + std::to_string(first) + " and " + std::to_string(second) + " overlap");
        }
    }

    IconResources resources;
    resources.group = ico.substr(0, ICO_HEADER_SIZE);
    for (uint64_t i = 0; i < count; i++) {
        size_t entry = ICO_HEADER_SIZE + i * ICO_ENTRY_SIZE;
        resources.images.push_back(ico.substr(get_le(ico, entry + 12, 4), get_le(ico, entry + 8, 4)));
        resources.group += ico.substr(entry, ENTRY_SHARED_SIZE);
        append_le(resources.group, i + 1, 2);
    }
    return resources;
}
