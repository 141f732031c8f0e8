// The entry walk of the launcher's parent, over the real reader, without
// the file system: the same reads in the same order as extract_payload
// (payload/extract.cpp) makes them, so the reader sees exactly the request
// pattern it gets in a launcher.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "tests/fuzz/reader_stop.h"

struct WalkResult {
    bool complete = false;          // reached the end marker
    StopKind stop = STOP_OTHER;     // the report when not complete
    uint64_t bytes_read = 0;        // bytes the reader handed out
    uint64_t failed_request = 0;    // size of the read that failed, if any
    uint64_t entries = 0;           // entries whose content was read in full
};

// Walks the blob `data`/`size`: names two bytes at a time (a name that
// reaches 1024 code units is the size bound, as in the launcher), 8-byte
// sizes, content in 32768-byte chunks, until the end marker or a report.
// The reader is opened and always closed again. When `record` is not null,
// every byte handed out is appended to it.
WalkResult walk_blob(const uint8_t* data, size_t size, std::vector<uint8_t>* record);
