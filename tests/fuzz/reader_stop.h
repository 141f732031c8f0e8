// How the reader's reporting operations end a fuzz run: launcher/fatal.h is
// implemented by throwing a ReaderStop (fuzz_fatal.cpp), so a driver can
// tell which report a blob led to, release the reader and go on with the
// next input.
#pragma once

enum StopKind {
    STOP_HEADER_MISSING,   // fatal_header_missing
    STOP_OUT_OF_MEMORY,    // fatal_out_of_memory
    STOP_DECODE_FAILURE,   // fatal_decode_failure
    STOP_BOUND,            // runtime_abort: a violated size bound
    STOP_OTHER,            // any report the reader never makes
};

struct ReaderStop {
    StopKind kind;
};
