/* ******************************************************************
 * entry_name.h — the names the entry walk accepts.
 *
 * The launcher creates exactly the names it reads, below its own folder.
 * It refuses what the packer refuses (packer/payload/names.h), so a payload
 * that did not come from the packer cannot write outside the folder, or
 * write one file twice under names Windows takes for the same:
 *   - an empty component (a leading, doubled or trailing backslash, the
 *     "\\?\" and "\\.\" prefixes), "." and "..";
 *   - a component ending in a dot or a blank (Windows drops it, so
 *     "app.dll." would replace "app.dll");
 *   - the device names CON, PRN, AUX, NUL, COM1-COM9 and LPT1-LPT9, in any
 *     ASCII case, alone or before an extension;
 *   - the control characters U+0001..U+001F and < > : " / | ? * (so drive
 *     letters, streams and forward slashes too);
 *   - a name equal to an earlier one when case is ignored, and a file whose
 *     name equals a folder above an earlier or a later entry ("a" and
 *     "A\b"). Case is ignored as the packer ignores it on Windows: ASCII
 *     letters, and every other code unit outside the surrogates through
 *     LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE), one unit at
 *     a time.
 ****************************************************************** */
#ifndef TOLBEK_PAYLOAD_ENTRY_NAME_H
#define TOLBEK_PAYLOAD_ENTRY_NAME_H

#include <stddef.h>
#include <stdint.h>

/* ERROR_INVALID_NAME when `name` (`length` code units, at least one) breaks
 * a rule of its own, ERROR_SUCCESS otherwise. Pure. */
uint32_t entry_name_problem(const wchar_t* name, size_t length);

/* entry_name_problem, then notes `name` as a file and its folders as
 * folders: ERROR_FILE_EXISTS when it clashes with a name noted before. Each
 * call costs one hash look-up per folder level not seen before, so a walk
 * of many entries stays linear. A refused name ends the process with the
 * unpack failure (fatal_unpack_failure) and that code, before anything is
 * created. */
void check_entry_name(const wchar_t* name, size_t length);

/* Forgets every name noted: a new walk over a payload begins. */
void entry_names_forget(void);

#endif
