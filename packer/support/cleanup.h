/* ******************************************************************
 * cleanup.h — temporary files removed even when the packer is stopped.
 *
 * Outputs are written under temporary names and renamed into place when
 * complete, so an output path never holds a partial file. The temporaries
 * are registered here; an interrupt, hangup or termination (Ctrl-C,
 * Ctrl-Break or a closed console on Windows) removes them, files first,
 * then folders, before the process ends as it would have
 * (platform/interrupt.h). So does a mapped input that another program cuts
 * short while it is read; the packer then says so in one line and exits
 * with status 1. The handler does only async-signal-safe work.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_CLEANUP_H
#define TOLBEK_PACKER_CLEANUP_H

#include <string>

/* Installs the interrupt handler. Once, early in main(). */
void cleanup_install(void);

/* Registers `path` to be removed on an interrupt; returns a handle for
 * cleanup_forget(), or -1 when the table is full or the path too long (the
 * path is then simply not removed on an interrupt). */
int cleanup_register(const std::string& path, bool folder);

/* Stops removing the path of `handle` (-1 is ignored). */
void cleanup_forget(int handle);

#endif
