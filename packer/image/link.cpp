/* ******************************************************************
 * link.cpp — makes a launcher from the kit's prebuilt image.
 ****************************************************************** */
#include "packer/image/link.h"

#include "packer/image/icon.h"
#include "packer/image/launcher_image.h"
#include "packer/image/xml_reader.h"
#include "packer/image/version_info.h"
#include "packer/platform/paths.h"
#include "packer/support/error.h"
#include "packer/support/files.h"
#include "packer/support/output.h"

/* Larger pictures are refused rather than read into memory. */
#define PICTURE_MAX_SIZE (256u << 20)

/*-*******************************************************
 *  Inputs
 *********************************************************/

void check_splash_file(const std::string& path)
{
    static const char signature[] = "\x89PNG\r\n\x1a\n";
    // A file shorter than 8 bytes cannot equal the signature, so the same test refuses it.
    if (read_file_start(path, 8) != std::string(signature, 8)) {
        throw PackError("--splash " + quoted(path) + " is not a PNG file");
    }
}

void check_output_name(const std::string& output)
{
    // NULL means the name is usable; otherwise the text becomes the end of the message below. Only
    // the last path component is tested, as that is what goes into the version resource.
    const char* problem = product_text_problem(final_component(output));
    if (problem != NULL) throw PackError("the file name of -o " + quoted(output) + " " + problem);
}

/* The whole content of the picture or manifest `path`. */
static std::string read_whole(const std::string& path)
{
    uint64_t size = regular_file_size(path);
    // Tested before the read, so an oversized file is never loaded and the cast to size_t loses
    // nothing.
    if (size > PICTURE_MAX_SIZE) throw PackError(quoted(path) + " is larger than 256 MB");
    std::string content = read_file_start(path, (size_t)size);
    // A file that shrank between the two calls yields fewer bytes and is refused rather than
    // embedded cut short.
    if (content.size() != size) throw PackError("cannot read " + quoted(path) + ": it changed while read");
    return content;
}

std::string read_manifest_file(const std::string& path)
{
    uint64_t size = regular_file_size(path);
    if (size > XML_MAX_SIZE) throw PackError(quoted(path) + " is larger than " + std::to_string(XML_MAX_SIZE >> 20) + " MiB");
    std::string content = read_file_start(path, (size_t)size);
    if (content.size() != size) throw PackError("cannot read " + quoted(path) + ": it changed while read");
    return content;
}

std::vector<Resource> launcher_resources(const Kit& kit, const std::string& icon,
                                         const std::optional<std::string>& splash, const ProductTexts& texts,
                                         const std::string& output, const TakenResources& taken)
{
    std::vector<Resource> resources;
    resources.push_back(
        Resource{RESOURCE_TYPE_MANIFEST, 1, taken.manifest ? *taken.manifest : read_whole(kit.folder + "/" + KIT_MANIFEST)});
    if (!taken.icon.empty()) {
        resources.insert(resources.end(), taken.icon.begin(), taken.icon.end());
    } else {
        IconResources icons = icon_resources(read_whole(icon), icon);
        resources.push_back(Resource{RESOURCE_TYPE_GROUP_ICON, 1, icons.group});
        for (size_t i = 0; i < icons.images.size(); i++) {
            resources.push_back(Resource{RESOURCE_TYPE_ICON, (uint16_t)(i + 1), icons.images[i]});
        }
    }
    if (taken.version) resources.push_back(*taken.version);
    else resources.push_back(Resource{RESOURCE_TYPE_VERSION, 1, version_info(texts, final_component(output))});
    if (splash) {
        check_splash_file(*splash);
        resources.push_back(Resource{RESOURCE_TYPE_RCDATA, RESOURCE_SPLASH_ID, read_whole(*splash)});
    }
    return resources;
}

/*-*******************************************************
 *  Writing
 *********************************************************/

/* The extraction folder's settings of `request`, its hash still unknown. */
static TargetSettings target_settings(const LinkRequest& request)
{
    TargetSettings target;
    target.target_template = request.target_template;
    target.keep_versions = request.keep_versions;
    return target;
}

void check_blob_fits(const LinkRequest& request, uint64_t blob_length)
{
    // The same computation gives write_blob its room in write_launcher_image, so a length known
    // beforehand is judged by the same measure. A blob of exactly room.bytes still fits.
    BlobRoom room = launcher_blob_room(request.kit.image, request.resources, request.texts, target_settings(request));
    if (blob_length > room.bytes) throw PackError(room.refusal);
}

void link_launcher(const LinkRequest& request,
                   const std::function<uint64_t(NativeFile file, const BlobRoom& room)>& write_blob)
{
    // Created outside the try block: if this throws, there is no pending file to discard.
    PendingFile file = pending_create(request.output);
    try {
        write_launcher_image(file.file, request.output, request.kit.image, request.resources, request.texts,
                             target_settings(request), request.section_flags, request.payload_outside, write_blob);
        // Reached only when write_launcher_image has returned, with headers, head and checksum all
        // in place.
        pending_commit(&file, true);
    } catch (...) {
        // Catches everything, including what write_blob or the commit throws, and passes it on
        // unchanged once the pending file is discarded.
        pending_discard(&file);
        throw;
    }
}
