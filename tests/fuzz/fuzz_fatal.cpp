// launcher/fatal.h for the fuzzers: every report throws a ReaderStop naming
// it instead of ending the process. The reader (payload/stream.cpp) only
// ever reports a missing header, memory or a decode failure; the entry walk
// adds the size bound. Anything else comes out as STOP_OTHER, which the
// drivers treat as a fault.
#include "launcher/fatal.h"

#include "tests/fuzz/reader_stop.h"

[[noreturn]] static void stop(StopKind kind)
{
    throw ReaderStop{kind};
}

void install_quiet_abort(void) {}
void runtime_abort(void) { stop(STOP_BOUND); }
void fatal_error(const char*) { stop(STOP_OTHER); }
void print_system_error(const char*, uint32_t) {}
void fatal_error_with_code(const char*, uint32_t) { stop(STOP_OTHER); }
void fatal_open_failure(const wchar_t*) { stop(STOP_OTHER); }
void fatal_expand_failure(const wchar_t*) { stop(STOP_OTHER); }
void fatal_header_missing(void) { stop(STOP_HEADER_MISSING); }
void fatal_out_of_memory(void) { stop(STOP_OUT_OF_MEMORY); }
void fatal_decode_failure(void) { stop(STOP_DECODE_FAILURE); }
void fatal_unpack_failure(void) { stop(STOP_OTHER); }
void fatal_launch_failure(uint32_t) { stop(STOP_OTHER); }
