/* ******************************************************************
 * environment.h — environment variables with narrow ASCII names.
 *
 * Names are held as narrow constants and widened byte by byte into a buffer
 * of 40 code units before every call, each byte through mbstowcs, which
 * must give exactly one character. A byte that does not widen so, or a
 * 40th character, ends the process through runtime_abort().
 ****************************************************************** */
#ifndef TOLBEK_PATHS_ENVIRONMENT_H
#define TOLBEK_PATHS_ENVIRONMENT_H

#include <stddef.h>

/* The variables the launcher reads and writes. */
#define ENV_ONEFILE_PARENT    "TOLBEK_ONEFILE_PARENT"
#define ENV_ONEFILE_TIME_US   "TOLBEK_ONEFILE_TIME_US"
#define ENV_ONEFILE_START     "TOLBEK_ONEFILE_START"
#define ENV_ONEFILE_RANDOM    "TOLBEK_ONEFILE_RANDOM"
#define ENV_ONEFILE_DIRECTORY "TOLBEK_ONEFILE_DIRECTORY"
/* The parent's folder and its identity, for its child (folder/extraction_folder.h). */
#define ENV_ONEFILE_TARGET    "TOLBEK_ONEFILE_TARGET"
#define ENV_ONEFILE_FOLDER_ID "TOLBEK_ONEFILE_FOLDER_ID"
#define ENV_ORIGINAL_ARGV0    "TOLBEK_ORIGINAL_ARGV0"
/* Program mode: the launcher's own full path (its module path), so the
 * program can start its launcher again. */
#define ENV_ONEFILE_LAUNCHER  "TOLBEK_ONEFILE_LAUNCHER"
#define ENV_SPLASH_SCREEN     "TOLBEK_SPLASH_SCREEN"

/* Capacity of the widened name, terminator included. */
#define ENVIRONMENT_NAME_CAPACITY 40
/* Capacity of the value buffer; every value the system can hold fits. */
#define ENVIRONMENT_VALUE_CAPACITY 32768

/* Returns a newly allocated copy of the value (release with free()), or
 * NULL when the variable is unset or empty, when the value does not fit, or
 * when the copy cannot be allocated. Unset and empty cannot be told apart. */
wchar_t* environment_get(const char* name);

/* Sets the variable in the process environment; the result is ignored. */
void environment_set(const char* name, const wchar_t* value);

/* Removes the variable from the process environment; the result is ignored. */
void environment_unset(const char* name);

/* Formats a process id with "%ld" into a narrow buffer of 128 bytes and
 * widens it into `wide` (`capacity` code units, terminator included) as a
 * name is widened; aborts when it does not fit. */
void format_process_id(unsigned long id, wchar_t* wide, size_t capacity);

#endif
