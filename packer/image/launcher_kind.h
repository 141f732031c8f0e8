/* ******************************************************************
 * launcher_kind.h — which of the kit's two launcher images a launcher is
 * made from.
 *
 * A DLL's launcher is the GUI one unless --console asks for the console
 * one (--gui names the default). A program's launcher is of the program's
 * own kind: the console launcher for the console subsystem (3), the GUI
 * launcher for the Windows GUI subsystem (2); --console or --gui overrides
 * it. A console program behind a GUI launcher has no console of its own
 * unless it makes one; a GUI program behind a console launcher makes the
 * caller's console wait for it.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_IMAGE_LAUNCHER_KIND_H
#define TOLBEK_PACKER_IMAGE_LAUNCHER_KIND_H

#include <stdint.h>

#include "packer/image/kit.h"

/* `program`: the first entry is a program whose subsystem is
 * `subsystem`; `console`, `gui`: the options (not both). */
LauncherKind choose_launcher_kind(bool program, uint16_t subsystem, bool console, bool gui);

/* "GUI launcher" or "console launcher", as the summary line names it. */
const char* launcher_kind_text(LauncherKind kind);

#endif
