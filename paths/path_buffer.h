/* ******************************************************************
 * path_buffer.h — bounded UTF-16 strings in fixed arrays.
 *
 * Contract shared by every buffer of the launcher: a string fits only if its
 * code units and its terminating NUL together are at most the capacity.
 * A copy or append that would not fit ends the process through
 * runtime_abort(): the launcher never truncates a path.
 ****************************************************************** */
#ifndef TOLBEK_PATHS_PATH_BUFFER_H
#define TOLBEK_PATHS_PATH_BUFFER_H

#include <stddef.h>

/* Capacity of a PathBuffer, in code units, terminator included. */
#define PATH_BUFFER_CAPACITY 4096
/* Capacity of the own-path buffers (one more than a PathBuffer). */
#define OWN_PATH_CAPACITY 4097

/* Copies `source` over `buffer`; aborts if it does not fit. */
void path_copy(wchar_t* buffer, size_t capacity, const wchar_t* source);

/* Appends `source` at the end of the string in `buffer`; aborts if the
 * result does not fit. `capacity` counts from the buffer's start. */
void path_append(wchar_t* buffer, size_t capacity, const wchar_t* source);

/* Appends one code unit; aborts if it does not fit. */
void path_append_char(wchar_t* buffer, size_t capacity, wchar_t code_unit);

/* `folder` + "\\" + the first `length` code units of `name` into `out`;
 * false, with `out` empty, when that does not fit. For names the system
 * lists or a marker holds, which may be longer than any buffer: the caller
 * passes over such an entry instead of ending the process. */
bool path_join(wchar_t* out, size_t capacity, const wchar_t* folder, const wchar_t* name, size_t length);

#endif
