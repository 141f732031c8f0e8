/* ******************************************************************
 * upcase.h — the simple uppercase form of a UTF-16 code unit, for
 * comparing names as Windows file systems do.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_PLATFORM_UPCASE_H
#define TOLBEK_PACKER_PLATFORM_UPCASE_H

/* The uppercase of `unit`, a code unit above U+007F outside the surrogate
 * range; `unit` itself when it has no one-unit uppercase. Linux: the C
 * library's table for the C.UTF-8 locale (ASCII alone should the locale be
 * missing). Windows: the system's invariant uppercase table. */
char16_t upcase_unit(char16_t unit);

#endif
