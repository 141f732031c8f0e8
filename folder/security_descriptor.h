/* ******************************************************************
 * security_descriptor.h — reading a self-relative security descriptor,
 * every read checked against the bytes the system handed back.
 *
 * Layout (little-endian), as NtQuerySecurityObject writes it:
 *   descriptor  0 revision (1, always 1)   1 reserved (1)
 *               2 control (2; SE_DACL_PRESENT 0x0004, SE_SACL_PRESENT
 *                 0x0010, SE_SELF_RELATIVE 0x8000)
 *               4 owner offset (4)   8 group offset (4)
 *              12 SACL offset (4)   16 DACL offset (4)
 *               offsets count from the descriptor's start; 0: none
 *   ACL         0 revision (1)   1 reserved (1)   2 size in bytes (2)
 *               4 ACE count (2)   6 reserved (2)   8 the ACEs, in turn
 *   ACE         0 type (1)   1 flags (1)   2 size in bytes (2), then for
 *               the types read here (allowed, denied, callback, label)
 *               4 access mask (4)   8 the SID
 *   SID         0 revision (1, always 1)   1 sub-authority count (1,
 *               at most 15)   2 identifier authority (6, big-endian)
 *               8 sub-authorities (4 each)
 * Anything that does not fit these bounds reads as unreadable.
 *
 * No Windows header: the functions read bytes, so tests run them
 * anywhere.
 ****************************************************************** */
#ifndef TOLBEK_FOLDER_SECURITY_DESCRIPTOR_H
#define TOLBEK_FOLDER_SECURITY_DESCRIPTOR_H

#include <stddef.h>
#include <stdint.h>

/* ACE types and flags read here (winnt.h). */
#define SD_ACE_ACCESS_ALLOWED 0x00
#define SD_ACE_ACCESS_DENIED 0x01
#define SD_ACE_ACCESS_ALLOWED_COMPOUND 0x04
#define SD_ACE_ACCESS_ALLOWED_OBJECT 0x05
#define SD_ACE_ACCESS_ALLOWED_CALLBACK 0x09
#define SD_ACE_ACCESS_DENIED_CALLBACK 0x0A
#define SD_ACE_ACCESS_ALLOWED_CALLBACK_OBJECT 0x0B
#define SD_ACE_MANDATORY_LABEL 0x11
#define SD_ACE_INHERIT_ONLY 0x08

/* The longest SID: 8 bytes of head and 15 sub-authorities. */
#define SD_SID_MAX_SIZE 68

/* A SID inside bytes that were checked to hold it whole. */
struct SdSid {
    const uint8_t* bytes;
    size_t size; /* 8 + 4 × its sub-authority count */
};

/* An ACL inside checked bytes; `size` is its own size field, within them. */
struct SdAcl {
    const uint8_t* bytes;
    size_t size;
    uint16_t count;
};

struct SdDescriptor {
    bool has_owner;
    SdSid owner;
    bool has_dacl; /* a missing DACL grants everything to everybody */
    SdAcl dacl;
    bool has_sacl;
    SdAcl sacl;
};

/* One ACE. `mask` and `sid` are read only for the types whose body is a
 * mask and a SID (allowed, denied, callback, label: has_sid). */
struct SdAce {
    uint8_t type;
    uint8_t flags;
    uint32_t mask;
    bool has_sid;
    SdSid sid;
};

/* Reads the head of a self-relative descriptor of `size` bytes, with its
 * owner, DACL and SACL; false when any of them lies outside the bytes or
 * is not of the form above. */
bool sd_read(const void* bytes, size_t size, SdDescriptor* out);

/* The ACE after the one that ended at *cursor (start with *cursor = 0);
 * false at the end of the list or when the next ACE does not fit the
 * ACL, which *broken then tells apart. */
bool sd_next_ace(const SdAcl* acl, size_t* cursor, uint16_t* index, SdAce* out, bool* broken);

/* Whether `sid` (`size` bytes) is a whole SID: its count within 15 and
 * `size` exactly what the count needs. */
bool sd_sid_from(const void* bytes, size_t size, SdSid* out);

/* Whether two SIDs are the same. */
bool sd_sid_equal(const SdSid* a, const SdSid* b);

/* The last sub-authority of `sid` (an integrity level's RID), 0 when it
 * has none. */
uint32_t sd_sid_last_sub_authority(const SdSid* sid);

#endif
