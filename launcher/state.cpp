/* ******************************************************************
 * state.cpp — definitions of the module-level state (zero at start).
 ****************************************************************** */
#include "launcher/state.h"

// Stores the launcher's shared globals, constant-initialised, so even early readers see the parent
// role, empty paths and no child.
ProcessRole Role = ROLE_PARENT;
// While this is empty, split_target_directory() fails and the sweep skips its folder passes.
wchar_t TargetDirectory[PATH_BUFFER_CAPACITY];
wchar_t FirstEntryPath[PATH_BUFFER_CAPACITY];
std::atomic<bool> extraction_started(false);
std::atomic<HANDLE> ChildProcess(NULL);
bool ConsoleLauncher = false;
bool ProgramMode = false;
std::atomic<bool> child_started(false);
SplashStateRecord SplashState;
