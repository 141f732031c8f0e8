/* ******************************************************************
 * role.h — which role this launcher process plays.
 *
 * A process is the child only when TOLBEK_ONEFILE_PARENT holds the id of a
 * live process that runs this same executable (both paths resolved and
 * compared exactly); in every other case, silently, it is the parent.
 ****************************************************************** */
#ifndef TOLBEK_LAUNCHER_ROLE_H
#define TOLBEK_LAUNCHER_ROLE_H

#include "launcher/state.h"

/* Capacity of the buffer for the named process's executable path. */
#define PEER_PATH_CAPACITY 2048

/* The variables by which a launcher tells its own child what to take over. */
extern const char* const CHILD_ROLE_VARIABLES[6];

/* Decides the role from the environment and the process table. Writes
 * nothing but its own peer-path buffer and the resolved own-path cache. */
ProcessRole decide_role(void);

/* Parent only, right after decide_role(): removes the child-role variables
 * inherited (so this launch creates a fresh set) and publishes its own
 * process id in TOLBEK_ONEFILE_PARENT. */
void prepare_parent_environment(void);

#endif
