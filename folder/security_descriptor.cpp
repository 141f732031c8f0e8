/* ******************************************************************
 * security_descriptor.cpp — the bounds-checked reader of
 * security_descriptor.h.
 ****************************************************************** */
#include "folder/security_descriptor.h"

#include <string.h>

#include "common/little_endian.h"

#define DESCRIPTOR_HEAD_SIZE 20
#define CONTROL_DACL_PRESENT 0x0004
#define CONTROL_SACL_PRESENT 0x0010
#define CONTROL_SELF_RELATIVE 0x8000
#define ACL_HEAD_SIZE 8
#define ACE_HEAD_SIZE 4
#define SID_HEAD_SIZE 8
#define SID_MAX_SUB_AUTHORITIES 15

bool sd_sid_from(const void* bytes, size_t size, SdSid* out)
{
    const uint8_t* sid = (const uint8_t*)bytes;
    if (size < SID_HEAD_SIZE || sid[0] != 1 || sid[1] > SID_MAX_SUB_AUTHORITIES) return false;
    if (size != SID_HEAD_SIZE + 4u * sid[1]) return false;
    out->bytes = sid;
    out->size = size;
    return true;
}

/* The SID that starts `at` bytes into `bytes` (`size` of them) and fits
 * within them. */
static bool sid_within(const uint8_t* bytes, size_t size, size_t at, SdSid* out)
{
    if (at > size || size - at < SID_HEAD_SIZE) return false;
    size_t whole = SID_HEAD_SIZE + 4u * bytes[at + 1];
    if (size - at < whole) return false;
    return sd_sid_from(bytes + at, whole, out);
}

bool sd_sid_equal(const SdSid* a, const SdSid* b)
{
    return a->size == b->size && memcmp(a->bytes, b->bytes, a->size) == 0;
}

uint32_t sd_sid_last_sub_authority(const SdSid* sid)
{
    uint8_t count = sid->bytes[1];
    return count == 0 ? 0 : read_le32(sid->bytes + SID_HEAD_SIZE + 4u * (count - 1));
}

/* The ACL `at` bytes into the descriptor, with its size field within it. */
static bool acl_within(const uint8_t* bytes, size_t size, size_t at, SdAcl* out)
{
    if (at > size || size - at < ACL_HEAD_SIZE) return false;
    size_t acl_size = read_le16(bytes + at + 2);
    if (acl_size < ACL_HEAD_SIZE || acl_size > size - at) return false;
    out->bytes = bytes + at;
    out->size = acl_size;
    out->count = read_le16(bytes + at + 4);
    return true;
}

bool sd_read(const void* bytes, size_t size, SdDescriptor* out)
{
    const uint8_t* sd = (const uint8_t*)bytes;
    if (size < DESCRIPTOR_HEAD_SIZE || sd[0] != 1) return false;
    uint16_t control = read_le16(sd + 2);
    if ((control & CONTROL_SELF_RELATIVE) == 0) return false;
    uint32_t owner_at = read_le32(sd + 4);
    uint32_t sacl_at = read_le32(sd + 12);
    uint32_t dacl_at = read_le32(sd + 16);
    memset(out, 0, sizeof(*out));
    out->has_owner = owner_at != 0;
    if (out->has_owner && !sid_within(sd, size, owner_at, &out->owner)) return false;
    out->has_dacl = (control & CONTROL_DACL_PRESENT) != 0 && dacl_at != 0;
    if (out->has_dacl && !acl_within(sd, size, dacl_at, &out->dacl)) return false;
    out->has_sacl = (control & CONTROL_SACL_PRESENT) != 0 && sacl_at != 0;
    if (out->has_sacl && !acl_within(sd, size, sacl_at, &out->sacl)) return false;
    return true;
}

/* Whether an ACE of this type is a mask followed by a SID. */
static bool mask_and_sid(uint8_t type)
{
    return type == SD_ACE_ACCESS_ALLOWED || type == SD_ACE_ACCESS_DENIED || type == SD_ACE_ACCESS_ALLOWED_CALLBACK ||
           type == SD_ACE_ACCESS_DENIED_CALLBACK || type == SD_ACE_MANDATORY_LABEL;
}

bool sd_next_ace(const SdAcl* acl, size_t* cursor, uint16_t* index, SdAce* out, bool* broken)
{
    *broken = false;
    if (*cursor == 0) {
        *cursor = ACL_HEAD_SIZE;
        *index = 0;
    }
    if (*index >= acl->count) return false;
    *broken = true;
    size_t at = *cursor;
    if (at > acl->size || acl->size - at < ACE_HEAD_SIZE) return false;
    size_t ace_size = read_le16(acl->bytes + at + 2);
    if (ace_size < ACE_HEAD_SIZE || ace_size > acl->size - at) return false;
    const uint8_t* ace = acl->bytes + at;
    out->type = ace[0];
    out->flags = ace[1];
    out->mask = 0;
    out->has_sid = mask_and_sid(out->type);
    if (out->has_sid) {
        if (ace_size < ACE_HEAD_SIZE + 4) return false;
        out->mask = read_le32(ace + ACE_HEAD_SIZE);
        if (!sid_within(ace, ace_size, ACE_HEAD_SIZE + 4, &out->sid)) return false;
    }
    *broken = false;
    *cursor = at + ace_size;
    (*index)++;
    return true;
}
