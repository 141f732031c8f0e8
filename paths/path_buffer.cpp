/* ******************************************************************
 * path_buffer.cpp — bounded UTF-16 copies that abort, never truncate.
 ****************************************************************** */
#include "paths/path_buffer.h"

#include <string.h>
#include <wchar.h>

#include "launcher/fatal.h"

/* Length of the string in `buffer`, looking at no more than `capacity` code
 * units; aborts when no terminator lies within them (a broken buffer). */
static size_t path_length(const wchar_t* buffer, size_t capacity)
{
    for (size_t i = 0; i < capacity; i++) {
        if (buffer[i] == L'\0') return i;
    }
    runtime_abort();
}

void path_copy(wchar_t* buffer, size_t capacity, const wchar_t* source)
{
    size_t length = wcslen(source);
    if (length + 1 > capacity) runtime_abort();
    memmove(buffer, source, (length + 1) * sizeof(wchar_t));
}

void path_append(wchar_t* buffer, size_t capacity, const wchar_t* source)
{
    size_t used = path_length(buffer, capacity);
    size_t length = wcslen(source);
    if (used + length + 1 > capacity) runtime_abort();
    memmove(buffer + used, source, (length + 1) * sizeof(wchar_t));
}

void path_append_char(wchar_t* buffer, size_t capacity, wchar_t code_unit)
{
    size_t used = path_length(buffer, capacity);
    if (used + 2 > capacity) runtime_abort();
    buffer[used] = code_unit;
    buffer[used + 1] = L'\0';
}

bool path_join(wchar_t* out, size_t capacity, const wchar_t* folder, const wchar_t* name, size_t length)
{
    size_t folder_length = wcslen(folder);
    if (folder_length + 1 + length + 1 > capacity) {
        if (capacity > 0) out[0] = L'\0';
        return false;
    }
    memmove(out, folder, folder_length * sizeof(wchar_t));
    out[folder_length] = L'\\';
    memmove(out + folder_length + 1, name, length * sizeof(wchar_t));
    out[folder_length + 1 + length] = L'\0';
    return true;
}
