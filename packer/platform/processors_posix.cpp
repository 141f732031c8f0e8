/* ******************************************************************
 * processors_posix.cpp — the affinity mask.
 ****************************************************************** */
#include "packer/platform/processors.h"

#include <sched.h>
#include <unistd.h>

// Counts the processors in the affinity mask and falls back to those online when the mask cannot
// be read.
int usable_processor_count(void)
{
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0 && CPU_COUNT(&allowed) > 0) return CPU_COUNT(&allowed);
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 on failure, which becomes 1.
    return online > 0 ? (int)online : 1;
}
