// Fuzz target: any bytes as the attached blob, walked as a launcher's
// parent walks it. Every blob must end in the end marker, a missing header
// (exactly when the magic differs), a decode failure or the name bound;
// never in a crash, a sanitizer report, a leak or another report.
#include <string.h>

#include "common/payload_layout.h"
#include "tests/fuzz/walk_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WalkResult result = walk_blob(data, size, nullptr);
    bool magic = size >= PAYLOAD_MAGIC_SIZE && memcmp(data, PAYLOAD_MAGIC, PAYLOAD_MAGIC_SIZE) == 0;
    if (!result.complete) {
        if (result.stop == STOP_OTHER || result.stop == STOP_OUT_OF_MEMORY) __builtin_trap();
        if ((result.stop == STOP_HEADER_MISSING) == magic) __builtin_trap();
    }
    return 0;
}
