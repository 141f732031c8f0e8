/* ******************************************************************
 * template_form.cpp — matching a name against a template's form.
 ****************************************************************** */
#include "paths/template_form.h"

#include <string.h>
#include <wchar.h>

#include "paths/random_name.h"
#include "paths/template.h"

/* The longest value of any slot ({TIME}: 19 digits; a version: 23). */
#define SLOT_VALUE_CAPACITY 24

/* The value each slot kind took so far, while a name is matched. */
struct SlotValues {
    const wchar_t* start[TEMPLATE_SLOT_VERSION + 1];
    size_t length[TEMPLATE_SLOT_VERSION + 1];
};

static bool is_slot(wchar_t unit)
{
    return unit >= TEMPLATE_SLOT_PID && unit <= TEMPLATE_SLOT_VERSION;
}

static bool is_digit(wchar_t unit)
{
    return unit >= L'0' && unit <= L'9';
}

bool read_process_id(const wchar_t** text, uint32_t* process_id)
{
    const wchar_t* p = *text;
    if (!is_digit(*p) || *p == L'0') return false;
    unsigned long long id = 0;
    int digits = 0;
    for (; is_digit(*p); p++, digits++) {
        if (digits == 10) return false;
        id = id * 10 + (unsigned)(*p - L'0');
    }
    if (id > 0xFFFFFFFFull) return false;
    *process_id = (uint32_t)id;
    *text = p;
    return true;
}

/* A process id as {PID} gives it, and nothing after it. */
static bool is_process_id(const wchar_t* text)
{
    uint32_t id = 0;
    return read_process_id(&text, &id) && *text == L'\0';
}

/* "A.B.C.D" as the packer writes a version: four numbers 0..65535 in
 * decimal, no leading zero. */
static bool is_version_text(const wchar_t* text)
{
    const wchar_t* p = text;
    for (int part = 0; part < 4; part++) {
        if (part > 0 && *p++ != L'.') return false;
        if (!is_digit(*p) || (p[0] == L'0' && is_digit(p[1]))) return false;
        unsigned long value = 0;
        int digits = 0;
        for (; is_digit(*p); p++, digits++) {
            if (digits == 5) return false;
            value = value * 10 + (unsigned long)(*p - L'0');
        }
        if (value > 65535) return false;
    }
    return *p == L'\0';
}

static bool value_has_form(wchar_t slot, const wchar_t* value)
{
    switch (slot) {
    case TEMPLATE_SLOT_PID: return is_process_id(value);
    case TEMPLATE_SLOT_TIME: return is_filetime_count(value);
    case TEMPLATE_SLOT_TIME_US: return is_time_us(value);
    case TEMPLATE_SLOT_RANDOM: return is_random_name(value);
    default: return is_version_text(value);
    }
}

/* Matches from `form` and `name` on; each slot tries every length its
 * value may have. The recursion is as deep as the slots are many. */
static bool match_from(const wchar_t* form, const wchar_t* name, SlotValues* values)
{
    while (!is_slot(*form)) {
        if (*form != *name) return false;
        if (*form == L'\0') return true;
        form++;
        name++;
    }
    wchar_t slot = *form;
    size_t available = wcsnlen(name, SLOT_VALUE_CAPACITY);
    for (size_t length = 1; length < SLOT_VALUE_CAPACITY && length <= available; length++) {
        if (values->start[slot] != NULL) {
            if (length != values->length[slot] || wmemcmp(values->start[slot], name, length) != 0) continue;
        } else {
            wchar_t value[SLOT_VALUE_CAPACITY];
            wmemcpy(value, name, length);
            value[length] = L'\0';
            if (!value_has_form(slot, value)) continue;
        }
        bool first = values->start[slot] == NULL;
        if (first) {
            values->start[slot] = name;
            values->length[slot] = length;
        }
        if (match_from(form + 1, name + length, values)) return true;
        if (first) values->start[slot] = NULL;
    }
    return false;
}

const wchar_t* form_last_component(const wchar_t* path)
{
    const wchar_t* last = path;
    for (const wchar_t* p = path; *p != L'\0'; p++) {
        if (*p == L'\\' || *p == L'/') last = p + 1;
    }
    return last;
}

int form_slot_count(const wchar_t* form)
{
    int count = 0;
    for (const wchar_t* p = form; *p != L'\0'; p++) {
        if (is_slot(*p)) count++;
    }
    return count;
}

bool name_matches_form(const wchar_t* name, const wchar_t* form, FormValues* values)
{
    if (form_slot_count(form) > TEMPLATE_FORM_MAX_SLOTS) return false;
    SlotValues slots;
    memset(&slots, 0, sizeof(slots));
    if (!match_from(form, name, &slots)) return false;
    values->has_process_id = slots.start[TEMPLATE_SLOT_PID] != NULL;
    values->process_id = 0;
    for (size_t i = 0; values->has_process_id && i < slots.length[TEMPLATE_SLOT_PID]; i++) {
        values->process_id = values->process_id * 10 + (uint32_t)(slots.start[TEMPLATE_SLOT_PID][i] - L'0');
    }
    return true;
}
