/* ******************************************************************
 * link.h — makes a launcher from the kit's prebuilt image, the pictures,
 * the product texts and a blob, with no tool but the packer itself.
 *
 * Everything but the blob is read and checked first (link_request), so a
 * bad picture or kit is refused before any byte is compressed. The
 * launcher is written under a temporary name beside the output and
 * renamed over it only when complete (output.h).
 ****************************************************************** */
#ifndef TOLBEK_PACKER_LINK_H
#define TOLBEK_PACKER_LINK_H

#include <stdint.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "packer/image/kit.h"
#include "packer/image/launcher_image.h"
#include "packer/image/product.h"
#include "packer/image/resource_tree.h"
#include "packer/platform/native_file.h"

/* The splash picture's RCDATA resource id, where the launcher looks. */
#define RESOURCE_SPLASH_ID 28

struct LinkRequest {
    LauncherKind kind = LAUNCHER_GUI; /* the kit image `kit` holds */
    Kit kit;
    ProductTexts texts;              /* checked */
    std::vector<Resource> resources; /* manifest, icon, version, splash */
    std::string output;
    std::string target_template; /* checked; empty: the launcher's default */
    uint32_t keep_versions = 0;  /* versions a start keeps; 0: all (section.h) */
    uint32_t section_flags = 0;  /* PACK_SECTION_FLAG_ bits (section.h) */
    bool payload_outside = false; /* the blob outside the image, whatever its size */
};

/* Checks that `path` starts like a PNG file (its 8-byte signature).
 * Throws PackError naming the option and the file. */
void check_splash_file(const std::string& path);

/* Checks that the file name of `output` can be the resource's
 * OriginalFilename: UTF-8 without control characters. Throws PackError. */
void check_output_name(const std::string& output);

/* What replaces what the packer would make: the manifest (the user's, or
 * the kit's with a program's execution level), and a program's icon group
 * with its icons and its version resource; each may be missing
 * (program_face.h). */
struct TakenResources {
    std::optional<std::string> manifest; /* checked */
    std::vector<Resource> icon;
    std::optional<Resource> version;
};

/* The resources of a launcher: the kit's manifest (type 24, id 1), the
 * icon group (id 1) and its icons from the ICO file `icon`, the version
 * resource from `texts` with the file name of `output`, and the PNG
 * `splash` as RCDATA 28 when given. What `taken` holds replaces the icon
 * or the version resource; the ICO file is then not read. Reads and checks
 * the files. A manifest in `taken` replaces the kit's.
 */
std::vector<Resource> launcher_resources(const Kit& kit, const std::string& icon,
                                         const std::optional<std::string>& splash, const ProductTexts& texts,
                                         const std::string& output, const TakenResources& taken = TakenResources());

/* The content of the manifest file `path`, at most XML_MAX_SIZE bytes.
 * Throws PackError naming it. */
std::string read_manifest_file(const std::string& path);

/* Refuses, with the limit's one line, a blob of `blob_length` bytes that
 * the launcher of `request` cannot hold. */
void check_blob_fits(const LinkRequest& request, uint64_t blob_length);

/* Writes the launcher of `request`; `write_blob` writes the blob at the
 * position of the descriptor it is given (messages name the output),
 * refuses a blob past the room it is given before writing past it, and
 * returns its length. Throws PackError; the output is then untouched. */
void link_launcher(const LinkRequest& request,
                   const std::function<uint64_t(NativeFile file, const BlobRoom& room)>& write_blob);

#endif
