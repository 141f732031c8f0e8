/* ******************************************************************
 * marker.cpp — writing and reading a marker's lines before its list.
 * No Windows header (see marker.h).
 ****************************************************************** */
#include "common/marker.h"

#include <string.h>

#include "common/little_endian.h"

static const char HEAD_TAG[] = "TOLBEK-EXTRACTED ";
static const char APPLICATION_TAG[] = "TOLBEK-APPLICATION ";
#define HEAD_TAG_UNITS 17
#define APPLICATION_TAG_UNITS 19

static const char DIGITS[] = "0123456789abcdef";

/*-*******************************************************
 *  Writing
 *********************************************************/

static void put_ascii(uint16_t* out, const char* text, size_t units)
{
    for (size_t i = 0; i < units; i++) out[i] = (uint16_t)(unsigned char)text[i];
}

static void put_hex_bytes(uint16_t* out, const unsigned char* bytes, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        out[2 * i] = (uint16_t)DIGITS[bytes[i] >> 4];
        out[2 * i + 1] = (uint16_t)DIGITS[bytes[i] & 15];
    }
}

/* 16 hex digits, the most significant first. */
static void put_hex64(uint16_t* out, uint64_t value)
{
    for (int i = 0; i < 16; i++) out[i] = (uint16_t)DIGITS[(value >> (60 - 4 * i)) & 15];
}

void marker_head(uint16_t out[MARKER_HEAD_UNITS], const unsigned char* payload, uint64_t list_hash)
{
    put_ascii(out, HEAD_TAG, HEAD_TAG_UNITS);
    put_hex_bytes(out + HEAD_TAG_UNITS, payload, MARKER_IDENTITY_SIZE);
    out[HEAD_TAG_UNITS + 2 * MARKER_IDENTITY_SIZE] = ' ';
    put_hex64(out + HEAD_TAG_UNITS + 2 * MARKER_IDENTITY_SIZE + 1, list_hash);
    out[MARKER_HEAD_UNITS - 1] = '\n';
}

void marker_application_line(uint16_t out[MARKER_APPLICATION_UNITS], uint64_t application, uint64_t completed)
{
    put_ascii(out, APPLICATION_TAG, APPLICATION_TAG_UNITS);
    put_hex64(out + APPLICATION_TAG_UNITS, application);
    out[APPLICATION_TAG_UNITS + 16] = ' ';
    put_hex64(out + APPLICATION_TAG_UNITS + 17, completed);
    out[MARKER_APPLICATION_UNITS - 1] = '\n';
}

/*-*******************************************************
 *  Reading
 *********************************************************/

/* The code unit at `index`; the caller keeps it within the bytes. */
static unsigned unit_at(const unsigned char* bytes, size_t index)
{
    return read_le16(bytes + 2 * index);
}

static bool ascii_at(const unsigned char* bytes, size_t index, const char* text, size_t units)
{
    for (size_t i = 0; i < units; i++) {
        if (unit_at(bytes, index + i) != (unsigned char)text[i]) return false;
    }
    return true;
}

/* The value of a lower-case hex digit, or -1: a marker is written with
 * these only, so anything else is damage. */
static int hex_value(unsigned unit)
{
    if (unit >= '0' && unit <= '9') return (int)(unit - '0');
    if (unit >= 'a' && unit <= 'f') return (int)(unit - 'a' + 10);
    return -1;
}

/* `count` hex digits at `index` into *value (at most 16). */
static bool read_hex(const unsigned char* bytes, size_t index, int count, uint64_t* value)
{
    uint64_t result = 0;
    for (int i = 0; i < count; i++) {
        int digit = hex_value(unit_at(bytes, index + (size_t)i));
        if (digit < 0) return false;
        result = (result << 4) | (uint64_t)digit;
    }
    *value = result;
    return true;
}

bool marker_tagged(const unsigned char* bytes, size_t size)
{
    return size >= HEAD_TAG_UNITS * 2 && ascii_at(bytes, 0, HEAD_TAG, HEAD_TAG_UNITS);
}

bool marker_read(const unsigned char* bytes, size_t size, MarkerFacts* facts)
{
    if (size % 2 != 0 || size < MARKER_HEAD_UNITS * 2 || !marker_tagged(bytes, size)) return false;
    size_t units = size / 2;
    MarkerFacts read;
    memset(&read, 0, sizeof(read));
    for (int i = 0; i < MARKER_IDENTITY_SIZE; i++) {
        uint64_t value = 0;
        if (!read_hex(bytes, HEAD_TAG_UNITS + 2 * (size_t)i, 2, &value)) return false;
        read.payload[i] = (unsigned char)value;
    }
    size_t at = HEAD_TAG_UNITS + 2 * MARKER_IDENTITY_SIZE;
    uint64_t list_hash = 0;
    if (unit_at(bytes, at) != ' ' || !read_hex(bytes, at + 1, 16, &list_hash)) return false;
    if (unit_at(bytes, MARKER_HEAD_UNITS - 1) != '\n') return false;
    size_t after_head = MARKER_HEAD_UNITS * 2;
    if (marker_hash(MARKER_HASH_START, bytes + after_head, size - after_head) != list_hash) return false;

    read.list_start = MARKER_HEAD_UNITS;
    /* A file line starts with a digit; the application line with its tag.
     * A line that starts with the tag's first letter and is not whole is
     * damage, not a file. */
    if (units > MARKER_HEAD_UNITS && unit_at(bytes, MARKER_HEAD_UNITS) == 'T') {
        if (units < MARKER_HEAD_UNITS + MARKER_APPLICATION_UNITS) return false;
        size_t line = MARKER_HEAD_UNITS;
        if (!ascii_at(bytes, line, APPLICATION_TAG, APPLICATION_TAG_UNITS)) return false;
        if (!read_hex(bytes, line + APPLICATION_TAG_UNITS, 16, &read.application)) return false;
        if (unit_at(bytes, line + APPLICATION_TAG_UNITS + 16) != ' ') return false;
        if (!read_hex(bytes, line + APPLICATION_TAG_UNITS + 17, 16, &read.completed)) return false;
        if (unit_at(bytes, line + MARKER_APPLICATION_UNITS - 1) != '\n') return false;
        read.has_application = true;
        read.list_start = line + MARKER_APPLICATION_UNITS;
    }
    *facts = read;
    return true;
}
