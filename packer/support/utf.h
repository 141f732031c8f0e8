/* ******************************************************************
 * utf.h — UTF-8 / UTF-16 conversion and case folding of names.
 *
 * File names and command-line texts are UTF-8 in the packer (on Linux
 * bytes taken as UTF-8, on Windows converted at the system calls); the
 * payload and the Windows resources hold UTF-16. Conversion towards
 * UTF-16 is strict, since a name that does not convert cannot be
 * written by the launcher as the user meant it. Conversion back (for
 * listing and messages) never fails.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_UTF_H
#define TOLBEK_PACKER_UTF_H

#include <string>
#include <string_view>

/* Converts `text` to UTF-16 in `out`. False when `text` is not well-formed
 * UTF-8: a bad lead or continuation byte, a cut sequence, an overlong form,
 * an encoded surrogate or a value above U+10FFFF. `out` is then undefined. */
bool utf8_to_utf16(std::string_view text, std::u16string& out);

/* Appends `text` converted to UTF-16 to `out`; false, with `out` undefined,
 * where utf8_to_utf16() fails. */
bool append_utf8_as_utf16(std::string_view text, std::u16string& out);

/* Converts `text` to UTF-8; a lone surrogate becomes U+FFFD. */
std::string utf16_to_utf8(std::u16string_view text);

/* The key under which Windows file systems consider two names the same:
 * every code unit outside the surrogate range mapped to its simple
 * uppercase form, as the NTFS upcase table does for the Basic Multilingual
 * Plane. The table beyond ASCII is the system's (platform/upcase.h). */
std::u16string fold_case(std::u16string_view name);

#endif
