/* ******************************************************************
 * decode_thread_none.cpp — no second thread, for the reader's native
 * builds (packer `list`, fuzzers).
 ****************************************************************** */
#include "payload/decode_thread.h"

bool decode_thread_start(void (*)(void)) { return false; }

void decode_thread_join(void) {}

void decode_lock(void) {}

void decode_unlock(void) {}

void decode_wait(void) {}

void decode_signal(void) {}
