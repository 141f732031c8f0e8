/* ******************************************************************
 * processors_win32.cpp — the process affinity mask.
 ****************************************************************** */
#include "packer/platform/processors.h"

#include <windows.h>

int usable_processor_count(void)
{
    DWORD_PTR process_mask = 0, system_mask = 0;
    int count = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) {
        for (; process_mask != 0; process_mask &= process_mask - 1) count++;
    }
    if (count > 0) return count;
    /* No mask (a process spanning processor groups): every processor. */
    DWORD all = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return all > 0 ? (int)all : 1;
}
