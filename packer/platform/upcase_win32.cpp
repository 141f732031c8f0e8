/* ******************************************************************
 * upcase_win32.cpp — LCMapStringEx with the invariant locale.
 ****************************************************************** */
#include "packer/platform/upcase.h"

#include <windows.h>

char16_t upcase_unit(char16_t unit)
{
    wchar_t in = (wchar_t)unit, out = 0;
    /* One unit in, one out: a mapping to several units (none in the
     * simple table) or a failure leaves the unit as it is. */
    if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, &in, 1, &out, 1, NULL, NULL, 0) != 1) return unit;
    return (char16_t)out;
}
