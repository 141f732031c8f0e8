// Counting CloseHandle calls on one process's handles, for checks that a
// handle was handed over and closed exactly once. Strict handle checks
// would turn a second close into a crash on Windows, but Wine ignores
// them; a count holds everywhere.
//
// The count stands in the calling program's own import slot for
// CloseHandle, so it sees the calls of the code linked into that program
// (the launcher core among it), not those of system DLLs.
#pragma once

#include <windows.h>

namespace tolbek_test {

// Puts the counting function into the program's CloseHandle slot (once;
// later calls do nothing). False when the slot could not be written.
bool count_handle_closes();

// From now on, counts the successful closes of handles whose process id is
// `process_id`, and every failed close; both counts start at zero.
void watch_closes_of(DWORD process_id);

// Successful closes of a handle of the watched process since watch_closes_of.
int watched_closes();

// CloseHandle calls that failed since watch_closes_of (a second close of
// the same handle fails).
int failed_closes();

}  // namespace tolbek_test
