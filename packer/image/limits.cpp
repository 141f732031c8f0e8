/* ******************************************************************
 * limits.cpp — the largest launcher the packer writes.
 ****************************************************************** */
#include "packer/image/limits.h"

#include <stdlib.h>

#include <sstream>

// Supplies the size limits and the refusal texts that quote them. The refusals take the limits as
// a parameter, so a message names the values in force, including those a test build reads from the
// environment.
LauncherLimits launcher_limits(void)
{
    LauncherLimits limits{LAUNCHER_IMAGE_LIMIT, LAUNCHER_FILE_LIMIT};
#ifdef TOLBEK_PACK_TEST_LIMITS
    if (const char* text = getenv("TOLBEK_PACK_TEST_LIMITS")) {
        std::istringstream in(text);
        LauncherLimits given{0, 0};
        // Both numbers must parse and be above zero, or the built-in pair stays: "4096 0" changes
        // nothing.
        if (in >> given.image >> given.file && given.image > 0 && given.file > 0) limits = given;
    }
#endif
    return limits;
}

/* `bytes` as "2 GiB", "4095 MiB" or "12345 bytes". */
static std::string size_text(uint64_t bytes)
{
    // GiB is tried first, since every multiple of it is also a multiple of MiB.
    if (bytes % (1ull << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
    if (bytes % (1ull << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

std::string image_limit_refusal(const LauncherLimits& limits)
{
    return "the payload is too large: a launcher's image (SizeOfImage) must stay below " + size_text(limits.image) +
           ", the most Windows loads";
}

std::string file_limit_refusal(const LauncherLimits& limits)
{
    return "the payload is too large: a launcher file holds at most " + size_text(limits.file) +
           ", so that a signature appended to it lies below 4 GiB";
}
