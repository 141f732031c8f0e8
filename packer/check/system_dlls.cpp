/* ******************************************************************
 * system_dlls.cpp — which DLLs Windows itself has, and which it never has.
 ****************************************************************** */
#include "packer/check/system_dlls.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "packer/check/windows_dll_tables.h"

namespace {

const char* const VISUAL_CPP = "the Visual C++ runtime";
const char* const DIRECTX_SDK = "the DirectX SDK redistributable";
const char* const GPU_DRIVER = "a GPU driver's DLL";

/* A family of redistributable DLLs: the names that begin with `stem`,
 * followed (when `low` >= 0) by a decimal number from `low` to `high`.
 * Whatever follows the stem or the number (a "d" for debug, a "u" for
 * Unicode, "_1", ".dll") does not matter. */
struct Family {
    const char* stem;
    int low;
    int high;
    const char* family;
};

const Family FAMILIES[] = {
    /* msvcrt.dll and msvcp_win.dll are Windows' own: a digit must follow. */
    {"msvcp", 0, 9999, VISUAL_CPP},
    {"msvcr", 0, 9999, VISUAL_CPP},
    {"msvcm", 0, 9999, VISUAL_CPP},
    {"vcruntime", -1, -1, VISUAL_CPP},
    {"concrt", -1, -1, VISUAL_CPP},
    {"vcomp", -1, -1, VISUAL_CPP},
    {"ucrtbased.", -1, -1, VISUAL_CPP},
    /* mfc42.dll and atl.dll are Windows' own. */
    {"mfc", 70, 9999, VISUAL_CPP},
    {"atl", 70, 9999, VISUAL_CPP},
    {"d3dx", -1, -1, DIRECTX_SDK},
    {"d3dcsx", -1, -1, DIRECTX_SDK},
    {"d3dcompiler_", 33, 43, DIRECTX_SDK},
    {"xinput1_", 1, 3, DIRECTX_SDK},
    {"xaudio2_", 0, 7, DIRECTX_SDK},
    {"x3daudio1_", 0, 7, DIRECTX_SDK},
    {"x3daudiod1_", 0, 7, DIRECTX_SDK},
    {"xapofx1_", 0, 5, DIRECTX_SDK},
    {"xapofxd1_", 0, 5, DIRECTX_SDK},
    {"xactengine", -1, -1, DIRECTX_SDK},
    {"vulkan-1.", -1, -1, GPU_DRIVER},
    {"opencl.", -1, -1, GPU_DRIVER},
    {"nvcuda.", -1, -1, GPU_DRIVER},
};

std::string lower_ascii(std::string_view name)
{
    std::string lower(name);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    }
    return lower;
}

bool in_family(const std::string& lower, const Family& family)
{
    size_t stem = std::strlen(family.stem);
    if (lower.compare(0, stem, family.stem) != 0) return false;
    if (family.low < 0) return true;
    size_t end = stem;
    long number = 0;
    while (end < lower.size() && end - stem < 5 && lower[end] >= '0' && lower[end] <= '9') {
        number = number * 10 + (lower[end] - '0');
        end++;
    }
    return end > stem && number >= family.low && number <= family.high;
}

bool in_table(const std::string& lower, const DllNameTable& table)
{
    const char* const* end = table.names + table.count;
    const char* const* at = std::lower_bound(table.names, end, lower,
                                             [](const char* name, const std::string& key) { return key.compare(name) > 0; });
    return at != end && lower == *at;
}

bool is_api_set(const std::string& lower)
{
    return lower.rfind("api-ms-win-", 0) == 0 || lower.rfind("ext-ms-", 0) == 0;
}

}  // namespace

DllVerdict classify_dll(std::string_view name)
{
    std::string lower = lower_ascii(name);
    for (const Family& family : FAMILIES) {
        if (in_family(lower, family)) return {DllOrigin::REDISTRIBUTABLE, family.family};
    }
    if (is_api_set(lower) || in_table(lower, EVERY_EDITION_DLLS)) return {DllOrigin::SYSTEM, ""};
    if (in_table(lower, SOME_EDITIONS_DLLS)) return {DllOrigin::SOME_EDITIONS, ""};
    return {DllOrigin::UNKNOWN, ""};
}

bool is_system_dll(std::string_view name)
{
    return classify_dll(name).origin == DllOrigin::SYSTEM;
}
