/* ******************************************************************
 * manifest.cpp — a launcher's application manifest.
 ****************************************************************** */
#include "packer/image/manifest.h"

#include <vector>

#include "packer/image/xml_reader.h"
#include "packer/support/error.h"

#define EXECUTION_LEVEL_ELEMENT "requestedExecutionLevel"

/* ASCII letters compared without their case. */
static bool same_ignoring_case(const std::string& a, const char* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i] != 0; i++) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? (char)(a[i] + 32) : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? (char)(b[i] + 32) : b[i];
        if (x != y) return false;
    }
    return i == a.size() && b[i] == 0;
}

static const char* const LEVELS[] = {"asInvoker", "highestAvailable", "requireAdministrator"};

/* Every start tag of `text`; refuses what is no application manifest. */
static std::vector<XmlElement> manifest_elements(const std::string& text, const std::string& shown)
{
    std::vector<XmlElement> elements;
    try {
        read_xml(text, [&](const XmlElement& element) { elements.push_back(element); });
    } catch (const XmlError& error) {
        throw PackError(shown + " is not an application manifest: " + error.what());
    }
    if (xml_local_name(elements.front().name) != "assembly") {
        throw PackError(shown + " is not an application manifest: its root element is <" + elements.front().name +
                        ">, not <assembly>");
    }
    return elements;
}

static const XmlAttribute* attribute_of(const XmlElement& element, const char* name)
{
    for (const XmlAttribute& attribute : element.attributes) {
        if (attribute.name == name) return &attribute;
    }
    return nullptr;
}

static const XmlElement* execution_level_element(const std::vector<XmlElement>& elements)
{
    for (const XmlElement& element : elements) {
        if (xml_local_name(element.name) == EXECUTION_LEVEL_ELEMENT) return &element;
    }
    return nullptr;
}

void check_manifest(const std::string& text, const std::string& shown)
{
    manifest_elements(text, shown);
}

std::optional<ExecutionLevel> manifest_execution_level(const std::string& text, const std::string& shown)
{
    std::vector<XmlElement> elements = manifest_elements(text, shown);
    const XmlElement* element = execution_level_element(elements);
    if (element == nullptr) return std::nullopt;
    ExecutionLevel level;
    const XmlAttribute* named = attribute_of(*element, "level");
    for (const char* known : LEVELS) {
        if (named != nullptr && same_ignoring_case(named->value, known)) level.level = known;
    }
    if (level.level.empty()) {
        throw PackError(shown + ": its requestedExecutionLevel has no level Windows knows (" +
                        (named ? "\"" + named->value + "\"" : std::string("none")) + ")");
    }
    if (const XmlAttribute* ui_access = attribute_of(*element, "uiAccess")) {
        if (same_ignoring_case(ui_access->value, "true")) level.ui_access = true;
        else if (!same_ignoring_case(ui_access->value, "false")) {
            throw PackError(shown + ": its uiAccess is neither true nor false (\"" + ui_access->value + "\")");
        }
    }
    return level;
}

std::string manifest_with_execution_level(const std::string& text, const ExecutionLevel& level,
                                          const std::string& shown)
{
    std::vector<XmlElement> elements = manifest_elements(text, shown);
    const XmlElement* element = execution_level_element(elements);
    const XmlAttribute* named = element ? attribute_of(*element, "level") : nullptr;
    const XmlAttribute* ui_access = element ? attribute_of(*element, "uiAccess") : nullptr;
    if (named == nullptr || ui_access == nullptr) {
        throw PackError(shown + " has no requestedExecutionLevel with a level and uiAccess");
    }
    /* The later value first, so the earlier one's place still holds. */
    const XmlAttribute* first = named->value_start < ui_access->value_start ? named : ui_access;
    const XmlAttribute* second = first == named ? ui_access : named;
    auto value_of = [&](const XmlAttribute* attribute) {
        return attribute == named ? level.level : std::string(level.ui_access ? "true" : "false");
    };
    std::string result = text;
    result.replace(second->value_start, second->value_end - second->value_start, value_of(second));
    result.replace(first->value_start, first->value_end - first->value_start, value_of(first));
    return result;
}

std::string execution_level_text(const std::optional<ExecutionLevel>& level)
{
    if (!level) return "none";
    return level->level + (level->ui_access ? ", uiAccess" : "");
}
