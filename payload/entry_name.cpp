/* ******************************************************************
 * entry_name.cpp — the rules an entry name must follow, and the clash
 * check over every name of the walk.
 ****************************************************************** */
#include "payload/entry_name.h"

#include <windows.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "common/fnv1a.h"
#include "common/payload_layout.h"
#include "launcher/fatal.h"

/*-*******************************************************
 *  One name
 *********************************************************/

/* Whether the part of [start, end) before its first dot is a device name. */
static bool device_name(const wchar_t* start, const wchar_t* end)
{
    wchar_t base[5];
    size_t length = 0;
    for (const wchar_t* p = start; p < end && *p != L'.'; p++) {
        if (length == 4) return false;
        wchar_t c = *p;
        base[length++] = c >= L'a' && c <= L'z' ? (wchar_t)(c - L'a' + L'A') : c;
    }
    if (length == 3) {
        return wmemcmp(base, L"CON", 3) == 0 || wmemcmp(base, L"PRN", 3) == 0 || wmemcmp(base, L"AUX", 3) == 0 ||
               wmemcmp(base, L"NUL", 3) == 0;
    }
    if (length != 4 || base[3] < L'1' || base[3] > L'9') return false;
    return wmemcmp(base, L"COM", 3) == 0 || wmemcmp(base, L"LPT", 3) == 0;
}

static bool forbidden_unit(wchar_t c)
{
    if (c < 0x20) return true;
    switch (c) {
    case L'<': case L'>': case L':': case L'"': case L'/': case L'|': case L'?': case L'*': return true;
    default: return false;
    }
}

static bool component_ok(const wchar_t* start, const wchar_t* end)
{
    size_t length = (size_t)(end - start);
    if (length == 0) return false;
    if (start[0] == L'.' && (length == 1 || (length == 2 && start[1] == L'.'))) return false;
    if (end[-1] == L'.' || end[-1] == L' ') return false;
    if (device_name(start, end)) return false;
    for (const wchar_t* p = start; p < end; p++) {
        if (forbidden_unit(*p)) return false;
    }
    return true;
}

uint32_t entry_name_problem(const wchar_t* name, size_t length)
{
    const wchar_t* end = name + length;
    const wchar_t* start = name;
    for (const wchar_t* p = name; p <= end; p++) {
        if (p < end && *p != L'\\') continue;
        if (!component_ok(start, p)) return ERROR_INVALID_NAME;
        start = p + 1;
    }
    return ERROR_SUCCESS;
}

/*-*******************************************************
 *  Case as Windows ignores it
 *********************************************************/

static wchar_t fold_unit(wchar_t unit)
{
    if (unit >= L'a' && unit <= L'z') return (wchar_t)(unit - L'a' + L'A');
    if (unit < 0x80 || (unit >= 0xD800 && unit <= 0xDFFF)) return unit;
    /* One unit in, one out: a mapping to several units or a failure
     * leaves the unit as it is, as in the packer. */
    wchar_t out = 0;
    if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, &unit, 1, &out, 1, NULL, NULL, 0) != 1) return unit;
    return out;
}

/*-*******************************************************
 *  Names seen so far
 *********************************************************/

enum NameKind { NAME_FILE = 1, NAME_FOLDER = 2 };

/* A folded name in the arena, with its hash; key == NULL marks a free
 * slot. */
struct NameSlot {
    const wchar_t* key;
    uint32_t length;
    uint32_t hash;
    uint32_t kind;
};

/* Open addressing with linear probing; the capacity is a power of two and
 * at most half of it is used. */
static NameSlot* Slots;
static size_t SlotCapacity;
static size_t SlotsUsed;

/* The folded names, in blocks that are never freed or moved. */
#define NAME_BLOCK_UNITS 65536
static wchar_t* Block;
static size_t BlockUsed;

/* Code units of the longest entry name, and its terminator. */
#define NAME_CAPACITY (PAYLOAD_NAME_MAX_CODE_UNITS + 1)
static wchar_t Folded[NAME_CAPACITY];

/* The low half of the units' FNV-1a: enough for a table of at most
 * 2^32 slots. */
static uint32_t hash_units(const wchar_t* units, size_t length)
{
    return (uint32_t)fnv1a64(FNV1A64_START, units, length * sizeof(wchar_t));
}

static const wchar_t* store_key(const wchar_t* units, size_t length)
{
    if (Block == NULL || BlockUsed + length > NAME_BLOCK_UNITS) {
        Block = (wchar_t*)malloc(NAME_BLOCK_UNITS * sizeof(wchar_t));
        if (Block == NULL) fatal_out_of_memory();
        BlockUsed = 0;
    }
    wchar_t* key = Block + BlockUsed;
    wmemcpy(key, units, length);
    BlockUsed += length;
    return key;
}

static NameSlot* find_slot(NameSlot* slots, size_t capacity, const wchar_t* units, size_t length, uint32_t hash)
{
    size_t mask = capacity - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        NameSlot* slot = &slots[i];
        if (slot->key == NULL) return slot;
        if (slot->hash == hash && slot->length == length && wmemcmp(slot->key, units, length) == 0) return slot;
    }
}

static void grow_slots(void)
{
    size_t capacity = SlotCapacity == 0 ? 1024 : SlotCapacity * 2;
    NameSlot* slots = (NameSlot*)calloc(capacity, sizeof(NameSlot));
    if (slots == NULL) fatal_out_of_memory();
    for (size_t i = 0; i < SlotCapacity; i++) {
        if (Slots[i].key == NULL) continue;
        *find_slot(slots, capacity, Slots[i].key, Slots[i].length, Slots[i].hash) = Slots[i];
    }
    free(Slots);
    Slots = slots;
    SlotCapacity = capacity;
}

/* The slot of Folded[0, length): the name's own, or a free one. */
static NameSlot* look_up(size_t length)
{
    if ((SlotsUsed + 1) * 2 > SlotCapacity) grow_slots();
    return find_slot(Slots, SlotCapacity, Folded, length, hash_units(Folded, length));
}

static void take_slot(NameSlot* slot, size_t length, uint32_t kind)
{
    slot->key = store_key(Folded, length);
    slot->length = (uint32_t)length;
    slot->hash = hash_units(Folded, length);
    slot->kind = kind;
    SlotsUsed++;
}

/* Notes `name` (accepted by entry_name_problem) as check_entry_name says;
 * ERROR_FILE_EXISTS or ERROR_SUCCESS. */
static uint32_t entry_name_note(const wchar_t* name, size_t length)
{
    if (length == 0 || length >= NAME_CAPACITY) return ERROR_INVALID_NAME;
    for (size_t i = 0; i < length; i++) Folded[i] = fold_unit(name[i]);

    NameSlot* file = look_up(length);
    if (file->key != NULL) return ERROR_FILE_EXISTS;
    take_slot(file, length, NAME_FILE);
    /* The folders above it, deepest first, until one that was noted
     * before: its own folders were noted with it. */
    for (size_t end = length; end > 0;) {
        end--;
        if (Folded[end] != L'\\') continue;
        NameSlot* folder = look_up(end);
        if (folder->key != NULL) {
            if (folder->kind == NAME_FILE) return ERROR_FILE_EXISTS;
            break;
        }
        take_slot(folder, end, NAME_FOLDER);
    }
    return ERROR_SUCCESS;
}

void entry_names_forget(void)
{
    if (Slots != NULL) memset(Slots, 0, SlotCapacity * sizeof(NameSlot));
    SlotsUsed = 0;
    BlockUsed = 0;
}

void check_entry_name(const wchar_t* name, size_t length)
{
    uint32_t code = entry_name_problem(name, length);
    if (code == ERROR_SUCCESS) code = entry_name_note(name, length);
    if (code == ERROR_SUCCESS) return;
    SetLastError(code);
    fatal_unpack_failure();
}
