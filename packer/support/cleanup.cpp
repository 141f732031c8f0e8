/* ******************************************************************
 * cleanup.cpp — temporary files removed even when the packer is stopped.
 ****************************************************************** */
#include "packer/support/cleanup.h"

#include <string.h>

#include <atomic>

#include "packer/platform/interrupt.h"
#include "packer/platform/removal.h"

/*-*******************************************************
 *  Table
 *********************************************************/

#define CLEANUP_SLOTS 32

enum { SLOT_EMPTY = 0, SLOT_FILE = 1, SLOT_FOLDER = 2 };

/* A slot's path is complete before its state leaves SLOT_EMPTY, and the
 * state is cleared before the slot is reused, so the handler never sees a
 * half-written path, whether it runs as a signal handler or, on Windows,
 * on a thread of its own. */
static struct {
    char path[REMOVAL_PATH_MAX];
    std::atomic<int> state; /* lock-free, so a signal handler may read it */
} CleanupSlots[CLEANUP_SLOTS];

int cleanup_register(const std::string& path, bool folder)
{
    if (path.size() >= REMOVAL_PATH_MAX) return -1;
    for (int slot = 0; slot < CLEANUP_SLOTS; slot++) {
        if (CleanupSlots[slot].state != SLOT_EMPTY) continue;
        memcpy(CleanupSlots[slot].path, path.c_str(), path.size() + 1);
        CleanupSlots[slot].state = folder ? SLOT_FOLDER : SLOT_FILE;
        return slot;
    }
    return -1;
}

void cleanup_forget(int handle)
{
    if (handle >= 0 && handle < CLEANUP_SLOTS) CleanupSlots[handle].state = SLOT_EMPTY;
}

/*-*******************************************************
 *  Handler
 *********************************************************/

static void remove_registered(int state)
{
    for (int slot = 0; slot < CLEANUP_SLOTS; slot++) {
        if (CleanupSlots[slot].state != state) continue;
        if (state == SLOT_FILE) remove_file_now(CleanupSlots[slot].path);
        else remove_folder_now(CleanupSlots[slot].path);
    }
}

/* Files first: a folder goes only once empty. */
static void remove_all_registered(void)
{
    remove_registered(SLOT_FILE);
    remove_registered(SLOT_FOLDER);
}

void cleanup_install(void)
{
    on_interrupt(remove_all_registered,
                 "tolbek-pack: a file was cut short while it was being read; nothing was written\n");
}
