/* ******************************************************************
 * info.cpp — what a launcher will do.
 ****************************************************************** */
#include "packer/cli/info.h"

#include <string.h>

#include <optional>

#include "common/image_settings.h"
#include "common/little_endian.h"
#include "packer/check/target_template.h"
#include "packer/check/template_expansion.h"
#include "packer/image/manifest.h"
#include "packer/image/pe_layout.h"
#include "packer/image/payload_identity.h"
#include "common/section.h"
#include "packer/payload/list.h"
#include "packer/pe/launcher_payload.h"
#include "packer/pe/pe_view.h"
#include "packer/pe/resources.h"
#include "packer/platform/file_mapping.h"
#include "packer/platform/folder_trust.h"
#include "packer/platform/paths.h"
#include "packer/support/error.h"
#include "packer/support/utf.h"

/* A text of the settings head: UTF-16LE up to its 0 unit, which the
 * parser has checked is there. */
static std::string head_text(const char16_t* text)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    std::u16string units;
    for (size_t i = 0; read_le16(bytes + i) != 0; i += 2) units.push_back((char16_t)read_le16(bytes + i));
    return utf16_to_utf8(units);
}

/* The hash of an identity record: its first 8 bytes (section.h). */
static uint64_t identity_hash(const unsigned char* identity)
{
    return read_le64(identity);
}

static std::string hex64(uint64_t value)
{
    // Sixteen digits and the terminating 0; leading zeros are kept, so 0x2a prints as fourteen
    // zeros and "2a".
    char text[17];
    snprintf(text, sizeof(text), "%016llx", (unsigned long long)value);
    return text;
}

static std::string yes_no(bool value)
{
    return value ? "yes" : "no";
}

/* The level its manifest asks for; a manifest the packer did not write
 * (a launcher edited afterwards) that cannot be read says so. */
static std::string launcher_execution_level(const PeView& view)
{
    try {
        for (const PeResource& manifest : pe_resources_of_type(view, PE_RESOURCE_MANIFEST)) {
            if (manifest.named || manifest.id != 1) continue;
            return execution_level_text(manifest_execution_level(pe_resource_data(view, manifest), "its manifest"));
        }
    } catch (const std::exception&) {
        return "unreadable manifest";
    }
    return "none";
}

/* The settings of the ".tolbek" section; throws when there is none. */
static ImageSettings launcher_settings(const PeView& view, const unsigned char* data, uint64_t size)
{
    for (const PeSection& section : view.sections()) {
        if (section.name != PACK_SECTION_NAME) continue;
        // The first test keeps the subtraction from wrapping, and subtracting avoids a sum that
        // could overflow. With size 1000 and offset 900, a present size of 200 exceeds the 100
        // left and is refused.
        if (section.file_offset > size || section.present_size > size - section.file_offset) break;
        ImageSettings settings;
        if (parse_image_settings(data + section.file_offset, section.present_size, &settings)) return settings;
        // The first section of that name decides; a later one is not tried when its settings do
        // not parse.
        break;
    }
    throw PackError("the payload section is damaged: its settings do not fit");
}

void print_launcher_info(const std::string& path, FILE* out)
{
    FileMapping mapped;
    map_whole_file(path, &mapped);
    static const unsigned char nothing[1] = {0};
    const unsigned char* data = mapped.data != nullptr ? mapped.data : nothing;
    BlobPlace place;
    std::optional<PeView> view;
    ImageSettings settings;
    try {
        if (!looks_like_executable(data, mapped.size)) throw PackError("it is no Windows executable");
        /* The blob's place first: it refuses a file without the section. */
        place = find_blob_in_executable(data, mapped.size);
        view.emplace(data, mapped.size);
        settings = launcher_settings(*view, data, mapped.size);
    } catch (const PackError& error) {
        std::string why = error.what();
        if (why.rfind("not a launcher: ", 0) == 0) why.erase(0, strlen("not a launcher: "));
        throw PackError(quoted(path) + " is not a launcher made by tolbek-pack (" + why + ")");
    }
    std::string text;
    try {
        bool program = (settings.flags & PACK_SECTION_FLAG_PROGRAM) != 0;
        std::string entry = utf16_to_utf8(read_first_entry(data + place.offset, place.length, 0).name);
        std::string chosen = settings.target_template != nullptr ? head_text(settings.target_template) : "";
        std::string target = chosen.empty() ? DEFAULT_TARGET_TEMPLATE : chosen;
        bool kept = !chosen.empty() && target_template_is_kept(chosen);
        uint64_t identity = settings.payload_identity != nullptr
                                ? identity_hash(settings.payload_identity)
                                : payload_hash(data + place.offset, (size_t)place.length);
        PeDirectory certificates = view->directory(PE_DIRECTORY_CERTIFICATE);
        std::string kind = view->subsystem() == PE_SUBSYSTEM_CONSOLE ? "console"
                           : view->subsystem() == PE_SUBSYSTEM_GUI   ? "GUI"
                                                                    : "subsystem " + std::to_string(view->subsystem());
        text = "kind: " + kind + "\n" +
               "mode: " + (program ? "program" : "DLL") + "\n" +
               "entry: " + entry + "\n" +
               "template: " + target + "\n" +
               "template-source: " + (chosen.empty() ? "default" : "chosen") + "\n" +
               "folder: " + (kept ? "kept" : "per-run") + "\n" +
               "company: " + head_text(settings.company) + "\n" +
               "product: " + head_text(settings.product) + "\n" +
               "version: " + head_text(settings.version) + "\n" +
               "payload-identity: " + hex64(identity) + "\n" +
               "payload-size: " + std::to_string(place.length) + "\n" +
               "payload-outside: " + yes_no(settings.blob_outside) + "\n" +
               "signed: " + yes_no(certificates.rva != 0 && certificates.size != 0) + "\n" +
               "execution-level: " + launcher_execution_level(*view) + "\n";
        if (kept) {
            text += "keep-versions: " + (settings.keep_versions > 0 ? std::to_string(settings.keep_versions) : "all") + "\n";
            TemplateValues values{absolute_path(path), head_text(settings.company), head_text(settings.product),
                                  head_text(settings.version)};
            std::optional<std::string> folder = expand_kept_template(chosen, values);
            if (folder) text += "folder-path: " + *folder + "\n";
            /* The launcher's own rule, as this user: below an ancestor it
             * does not trust, every start silently runs from a per-run
             * folder in {TEMP} instead. */
            std::optional<std::string> ancestor = folder ? untrusted_ancestor(*folder) : std::nullopt;
            if (ancestor) {
                text += "folder-fallback: a per-run folder in {TEMP} at every start\n";
                text += "untrusted-ancestor: " + *ancestor + "\n";
            }
        }
    } catch (const PackError& error) {
        throw PackError(quoted(path) + ": its payload is damaged: " + error.what());
    }
    fputs(text.c_str(), out);
}
