/* ******************************************************************
 * cleanup.cpp — temporary files removed even when the packer is stopped.
 ****************************************************************** */
#include "packer/cleanup.h"

#include <limits.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

/*-*******************************************************
 *  Table
 *********************************************************/

#define CLEANUP_SLOTS 32

enum { SLOT_EMPTY = 0, SLOT_FILE = 1, SLOT_FOLDER = 2 };

/* A slot's path is complete before its state leaves SLOT_EMPTY, and the
 * state is cleared before the slot is reused, so the handler never sees a
 * half-written path. */
static struct {
    char path[PATH_MAX];
    volatile sig_atomic_t state;
} CleanupSlots[CLEANUP_SLOTS];

int cleanup_register(const std::string& path, bool folder)
{
    if (path.size() >= PATH_MAX) return -1;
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
        if (state == SLOT_FILE) unlink(CleanupSlots[slot].path);
        else rmdir(CleanupSlots[slot].path);
    }
}

/* Removes the registered paths, then lets the signal end the process. */
static void on_stop_signal(int signal_number)
{
    remove_registered(SLOT_FILE);
    remove_registered(SLOT_FOLDER);
    /* The usual effect, so the parent sees how the packer ended. */
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

void cleanup_install(void)
{
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    for (int signal_number : signals) {
        struct sigaction action;
        memset(&action, 0, sizeof(action));
        action.sa_handler = on_stop_signal;
        sigemptyset(&action.sa_mask);
        sigaction(signal_number, &action, NULL);
    }
}
