/* ******************************************************************
 * environment.cpp — environment access through the UTF-16 system calls.
 ****************************************************************** */
#include "paths/environment.h"

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include "launcher/fatal.h"

/* Widens `text` into `wide` (`capacity` code units, terminator included),
 * as paths/environment.h says of names. */
static void widen_ascii(const char* text, wchar_t* wide, size_t capacity)
{
    size_t length = 0;
    if (capacity < 1) runtime_abort();
    wide[0] = L'\0';
    for (const char* p = text; *p != '\0'; p++) {
        /* In the "C" locale, which the launcher never changes, each byte
         * becomes the code unit of the same value. */
        char one[2] = {*p, '\0'};
        wchar_t converted[2] = {0, 0};
        if (mbstowcs(converted, one, 2) != 1) runtime_abort();
        if (length + 2 > capacity) runtime_abort();
        wide[length++] = converted[0];
        wide[length] = L'\0';
    }
}

void format_process_id(unsigned long id, wchar_t* wide, size_t capacity)
{
    char narrow[128];
    snprintf(narrow, sizeof(narrow), "%ld", (long)id);
    widen_ascii(narrow, wide, capacity);
}

wchar_t* environment_get(const char* name)
{
    wchar_t wide[ENVIRONMENT_NAME_CAPACITY];
    widen_ascii(name, wide, ENVIRONMENT_NAME_CAPACITY);
    /* Static rather than 64 KiB on the stack: only the main thread reads the
     * environment. */
    static wchar_t value[ENVIRONMENT_VALUE_CAPACITY];
    DWORD length = GetEnvironmentVariableW(wide, value, ENVIRONMENT_VALUE_CAPACITY);
    if (length == 0 || length >= ENVIRONMENT_VALUE_CAPACITY) return NULL;
    return _wcsdup(value);
}

void environment_set(const char* name, const wchar_t* value)
{
    wchar_t wide[ENVIRONMENT_NAME_CAPACITY];
    widen_ascii(name, wide, ENVIRONMENT_NAME_CAPACITY);
    SetEnvironmentVariableW(wide, value);
}

void environment_unset(const char* name)
{
    /* A NULL value removes the variable. */
    environment_set(name, NULL);
}
