/* ******************************************************************
 * launcher_kind.cpp — which launcher image a launcher is made from.
 ****************************************************************** */
#include "packer/image/launcher_kind.h"

#include "packer/image/pe_layout.h"

// Picks the launcher image by precedence: the console option first, then the GUI option or an
// entry that is no program, then the program's subsystem, where anything but console gives the GUI
// launcher.
LauncherKind choose_launcher_kind(bool program, uint16_t subsystem, bool console, bool gui)
{
    if (console) return LAUNCHER_CONSOLE;
    if (gui || !program) return LAUNCHER_GUI;
    return subsystem == PE_SUBSYSTEM_CONSOLE ? LAUNCHER_CONSOLE : LAUNCHER_GUI;
}

const char* launcher_kind_text(LauncherKind kind)
{
    return kind == LAUNCHER_CONSOLE ? "console launcher" : "GUI launcher";
}
