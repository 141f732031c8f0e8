/* ******************************************************************
 * marker.h — the text of a kept folder's marker, read within its bytes,
 * and the marker file's name.
 *
 * A marker is UTF-16LE, no byte-order mark:
 *   "TOLBEK-EXTRACTED " payload identity (32 hex digits) " " list hash
 *   (16 hex digits) "\n"
 *   "TOLBEK-APPLICATION " application identity (16 hex digits) " "
 *   completion time (16 hex digits) "\n"
 *   then one line per file: its size in decimal, a tab, its name relative
 *   to the folder, "\n".
 * The list hash (FNV-1a, 64 bits) covers every byte after the first line,
 * so an edited list or application line reads as damaged. The
 * application line names what the payload belongs to (XXH64 of the
 * template as packed, the company and the product texts) and when the
 * launcher completed the folder (a FILETIME in UTC): launchers before it
 * wrote markers without it, which stay readable and are never taken for
 * another version of anything.
 *
 * No Windows header: the functions read bytes, so tests and fuzzers run
 * them anywhere.
 ****************************************************************** */
#ifndef TOLBEK_COMMON_MARKER_H
#define TOLBEK_COMMON_MARKER_H

#include <stddef.h>
#include <stdint.h>

#include "common/fnv1a.h"

/* The marker's file name, directly in the kept folder: the launcher
 * writes it there last, and the packer refuses a payload entry of that
 * name in any case. The same text as a wide (launcher) and a UTF-16
 * (packer) literal. */
#define MARKER_FILE_NAME_WIDE L".tolbek-extracted"
#define MARKER_FILE_NAME_UTF16 u".tolbek-extracted"

/* Bytes of a payload identity (the settings record). */
#define MARKER_IDENTITY_SIZE 16
/* Larger marker files are taken as damaged. */
#define MARKER_MAX_SIZE (64u << 20)
/* Code units of the first line, and of the application line. */
#define MARKER_HEAD_UNITS (17 + 2 * MARKER_IDENTITY_SIZE + 1 + 16 + 1)
#define MARKER_APPLICATION_UNITS (19 + 16 + 1 + 16 + 1)

/* What a marker's lines before its list say. */
struct MarkerFacts {
    unsigned char payload[MARKER_IDENTITY_SIZE];
    bool has_application;  /* false for a marker of the older form */
    uint64_t application;  /* with has_application */
    uint64_t completed;    /* with has_application: a FILETIME count */
    size_t list_start;     /* code units before the first file line */
};

/* Whether the bytes begin with the tag every marker begins with. */
bool marker_tagged(const unsigned char* bytes, size_t size);

/* Reads the marker's first line and, when there is one, its application
 * line; checks the list hash. False when the bytes are no whole marker:
 * an odd size, a wrong tag, a digit that is no lower-case hex digit, a
 * line cut short or too long, a hash that does not match. The file lines
 * are not looked at. Every read is within `size`. */
bool marker_read(const unsigned char* bytes, size_t size, MarkerFacts* facts);

/* The list hash: FNV-1a, 64 bits (common/fnv1a.h), of `size` bytes,
 * going on from `hash` (start with MARKER_HASH_START). */
#define MARKER_HASH_START FNV1A64_START
static inline uint64_t marker_hash(uint64_t hash, const unsigned char* bytes, size_t size)
{
    return fnv1a64(hash, bytes, size);
}

/* Writes the first line for `payload` and `list_hash` as UTF-16LE code
 * units into `out`. */
void marker_head(uint16_t out[MARKER_HEAD_UNITS], const unsigned char* payload, uint64_t list_hash);

/* Writes the application line into `out`. */
void marker_application_line(uint16_t out[MARKER_APPLICATION_UNITS], uint64_t application, uint64_t completed);

#endif
