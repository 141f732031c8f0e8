/* ******************************************************************
 * failure_cleanup.h — what a parent does about its folder before a
 * failure ends it.
 *
 * Composed here, above both the clean-up (launcher/cleanup.h) and the
 * entry walk (payload/extract.h), so that neither includes the other and
 * reporting (launcher/fatal.h) reaches it only through the hook the
 * entry point sets: set_failure_cleanup(clean_up_after_failure).
 ****************************************************************** */
#ifndef TOLBEK_LAUNCHER_FAILURE_CLEANUP_H
#define TOLBEK_LAUNCHER_FAILURE_CLEANUP_H

/* In the parent: run_cleanup(), but only while this process holds its
 * folder, the one sign that the folder is its own (a name that was already
 * taken, or never made, stays as it is). The file the walk was writing is
 * closed first: it denies deletion while it is open. Nothing in a child:
 * its folder is its parent's to remove. Main thread only; reports nothing
 * and returns. */
void clean_up_after_failure(void);

#endif
