/* ******************************************************************
 * texts.cpp — where a launcher's product texts come from.
 ****************************************************************** */
#include "packer/cli/texts.h"

#include <vector>

#include "packer/support/error.h"

std::string name_without_extension(const std::string& file_name)
{
    size_t dot = file_name.rfind('.');
    if (dot == std::string::npos || dot == 0) return file_name;
    return file_name.substr(0, dot);
}

/* The option's text, else the program's, else its file name's; for a
 * DLL the option's, else the kit's. */
static std::string text_of(const std::optional<std::string>& option, const std::optional<std::string>* program,
                           const std::string& file_name, const std::string& kit, TextOrigin* origin)
{
    if (option) {
        *origin = TEXT_FROM_OPTION;
        return *option;
    }
    if (program == nullptr) {
        *origin = TEXT_FROM_KIT;
        return kit;
    }
    if (*program) {
        *origin = TEXT_FROM_RESOURCE;
        return **program;
    }
    *origin = TEXT_FROM_FILE_NAME;
    return file_name;
}

ProductTexts launcher_texts(const Options& options, const Kit& kit, const ProgramFace* face, TextOrigins* origins)
{
    ProductTexts texts;
    std::string name = face ? name_without_extension(face->name) : std::string();
    texts.company = text_of(options.company, face ? &face->company : nullptr, name, kit.company, &origins->company);
    texts.product = text_of(options.product, face ? &face->product : nullptr, name, kit.product, &origins->product);
    if (options.version) {
        origins->version = TEXT_FROM_OPTION;
        parse_version(*options.version, texts.version);
    } else if (face && face->has_version_numbers) {
        origins->version = TEXT_FROM_RESOURCE;
        for (int part = 0; part < 4; part++) texts.version[part] = face->version_numbers[part];
    } else if (face) {
        origins->version = TEXT_FROM_NOTHING;
        for (int part = 0; part < 4; part++) texts.version[part] = 0;
    } else {
        origins->version = TEXT_FROM_KIT;
        if (!parse_version(kit.version, texts.version)) throw PackError("kit.conf: version is not A.B.C.D: " + kit.version);
    }
    if (const char* problem = product_text_problem(texts.company)) throw PackError(std::string("kit.conf: company ") + problem);
    if (const char* problem = product_text_problem(texts.product)) throw PackError(std::string("kit.conf: product ") + problem);
    return texts;
}

static std::string origin_text(TextOrigin origin, const char* option)
{
    switch (origin) {
    case TEXT_FROM_OPTION: return std::string("from ") + option;
    case TEXT_FROM_KIT: return "from the kit";
    case TEXT_FROM_RESOURCE: return "from the version resource";
    case TEXT_FROM_FILE_NAME: return "from the file name";
    case TEXT_FROM_NOTHING: return "0.0.0.0 as the program has none";
    }
    return "";
}

std::string text_origins_text(const TextOrigins& origins)
{
    struct Named {
        const char* name;
        std::string origin;
    };
    const Named texts[] = {{"company", origin_text(origins.company, "--company")},
                           {"product", origin_text(origins.product, "--product")},
                           {"version", origin_text(origins.version, "--version")}};
    std::string line;
    for (size_t i = 0; i < 3;) {
        size_t end = i + 1;
        while (end < 3 && texts[end].origin == texts[i].origin) end++;
        if (!line.empty()) line += ", ";
        for (size_t j = i; j < end; j++) line += std::string(j == i ? "" : j + 1 == end ? " and " : ", ") + texts[j].name;
        line += " " + texts[i].origin;
        i = end;
    }
    return line;
}
