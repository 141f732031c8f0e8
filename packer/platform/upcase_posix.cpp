/* ******************************************************************
 * upcase_posix.cpp — towupper_l under C.UTF-8.
 ****************************************************************** */
#include "packer/platform/upcase.h"

#include <locale.h>
#include <wctype.h>

static locale_t folding_locale(void)
{
    /* Made once, kept for the process's life. */
    static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
    return locale;
}

char16_t upcase_unit(char16_t unit)
{
    locale_t locale = folding_locale();
    if (locale == (locale_t)0) return unit;
    wint_t upper = towupper_l((wint_t)unit, locale);
    /* A mapping leaving the plane has no one-unit form; NTFS keeps such
     * units as they are. */
    return upper <= 0xFFFF ? (char16_t)upper : unit;
}
