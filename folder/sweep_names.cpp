/* ******************************************************************
 * sweep_names.cpp — exact name forms of launcher leftovers.
 ****************************************************************** */
#include "folder/sweep_names.h"

#include <windows.h>
#include <stdio.h>
#include <wchar.h>

#include "paths/path_buffer.h"
#include "paths/random_name.h"
#include "paths/template.h"

static_assert(TEMPLATE_SLOT_PID == L'\x01' && TEMPLATE_SLOT_TIME_US == L'\x03', "the forms' slots");

bool parse_kept_sibling_of_kind(const wchar_t* name, const wchar_t* kept, const wchar_t* kind, DWORD* process_id)
{
    size_t kept_length = wcslen(kept);
    size_t kind_length = wcslen(kind);
    if (kept_length == 0 || wcsncmp(name, kept, kept_length) != 0) return false;
    const wchar_t* p = name + kept_length;
    if (p[0] != L'~' || wcsncmp(p + 1, kind, kind_length) != 0 || p[1 + kind_length] != L'-') return false;
    p += 1 + kind_length + 1;
    uint32_t id = 0;
    if (!read_process_id(&p, &id) || *p != L'-' || !is_random_name(p + 1)) return false;
    *process_id = id;
    return true;
}

bool parse_kept_sibling_name(const wchar_t* name, const wchar_t* kept, DWORD* process_id)
{
    return parse_kept_sibling_of_kind(name, kept, KEPT_SIBLING_NEW, process_id) ||
           parse_kept_sibling_of_kind(name, kept, KEPT_SIBLING_OLD, process_id);
}

void make_launcher_folder_name(wchar_t* out, size_t capacity, DWORD process_id, DWORD serial)
{
    _snwprintf(out, capacity, L"%ls%lu_%06lu", LAUNCHER_FOLDER_PREFIX, (unsigned long)process_id,
               (unsigned long)serial);
    out[capacity - 1] = L'\0';
}

bool make_kept_sibling_name(wchar_t* out, size_t capacity, const wchar_t* kept, const wchar_t* kind,
                            DWORD process_id, const wchar_t* random)
{
    int length = _snwprintf(out, capacity, L"%ls~%ls-%lu-%ls", kept, kind, (unsigned long)process_id, random);
    if (length >= 0 && (size_t)length < capacity) return true;
    out[0] = L'\0';
    return false;
}

/*-*******************************************************
 *  A chosen template's form
 *********************************************************/

bool chosen_form_of_own_folder(const wchar_t* chosen_template, const wchar_t* own_name, unsigned kinds, wchar_t* form,
                               size_t capacity)
{
    if (chosen_template == NULL) return false;
    wchar_t* expanded = (wchar_t*)HeapAlloc(GetProcessHeap(), 0, PATH_BUFFER_CAPACITY * sizeof(wchar_t));
    if (expanded == NULL) return false;
    bool usable = expand_template_form(expanded, chosen_template, PATH_BUFFER_CAPACITY, kinds);
    const wchar_t* last = form_last_component(expanded);
    if (usable) {
        int slots = form_slot_count(last);
        FormValues values;
        usable = slots > 0 && slots == form_slot_count(expanded) && wcslen(last) < capacity &&
                 name_matches_form(own_name, last, &values);
    }
    if (usable) wcscpy(form, last);
    HeapFree(GetProcessHeap(), 0, expanded);
    return usable;
}

bool parse_form_name(const wchar_t* name, const wchar_t* form, DWORD* process_id)
{
    FormValues values;
    if (!name_matches_form(name, form, &values) || !values.has_process_id) return false;
    *process_id = values.process_id;
    return true;
}

bool form_listing_pattern(wchar_t* out, size_t capacity, const wchar_t* form)
{
    size_t fixed = 0;
    while (form[fixed] != L'\0' && !(form[fixed] >= TEMPLATE_SLOT_PID && form[fixed] <= TEMPLATE_SLOT_VERSION)) {
        fixed++;
    }
    if (fixed + 2 > capacity) return false;
    wmemcpy(out, form, fixed);
    out[fixed] = L'*';
    out[fixed + 1] = L'\0';
    return true;
}
