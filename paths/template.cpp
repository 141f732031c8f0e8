/* ******************************************************************
 * template.cpp — expansion of path templates, and matching a name
 * against a template's form.
 ****************************************************************** */
#include "paths/template.h"

#include <windows.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <wctype.h>

#include "launcher/fatal.h"
#include "launcher/product.h"
#include "paths/environment.h"
#include "paths/own_path.h"
#include "paths/path_buffer.h"
#include "paths/random_name.h"

/*-*******************************************************
 *  Output
 *********************************************************/

/* The output buffer while it is being filled: always NUL-terminated at
 * `length`; the remaining capacity is capacity - length. */
struct TemplateOutput {
    wchar_t* text;
    size_t capacity;
    size_t length;
};

/* Appends a token's value; a value that does not fit ends the process. */
static void append_value(TemplateOutput* out, const wchar_t* value)
{
    path_append(out->text + out->length, out->capacity - out->length, value);
    out->length += wcslen(out->text + out->length);
}

/* Appends one code unit; false when it does not fit. */
static bool append_unit(TemplateOutput* out, wchar_t unit)
{
    if (out->length + 2 > out->capacity) return false;
    out->text[out->length++] = unit;
    out->text[out->length] = L'\0';
    return true;
}

/* Removes every backslash at the end of the output (the whole output, not
 * only the token's value), stopping at the buffer's start. Tokens that
 * yield a directory use it, so "{TEMP}\name" gets exactly one backslash. */
static void remove_trailing_backslashes(TemplateOutput* out)
{
    while (out->length > 0 && out->text[out->length - 1] == L'\\') {
        out->text[--out->length] = L'\0';
    }
}

/*-*******************************************************
 *  Token values
 *********************************************************/

static void append_temp(TemplateOutput* out)
{
    size_t remaining = out->capacity - out->length;
    DWORD written = GetTempPathW((DWORD)remaining, out->text + out->length);
    if (written == 0 || written >= remaining) {
        out->text[out->length] = L'\0';
        return;
    }
    out->length += written;
}

/* {PROGRAM}: this executable's own path as the system resolves it (links
 * followed, no "\\?\" prefix), never argv[0]. A caller chooses argv[0]
 * freely (a bare command name, a path relative to another folder), and a
 * folder named after it would differ between two processes of one launch. */
static void append_program(TemplateOutput* out)
{
    static wchar_t program[OWN_PATH_CAPACITY];
    if (program[0] == L'\0') {
        const wchar_t* module = own_executable_path(false);
        if (module[0] == L'\0') runtime_abort();
        path_copy(program, OWN_PATH_CAPACITY, module);
        resolve_final_path(program, OWN_PATH_CAPACITY);
    }
    append_value(out, program);
}

/* {PROGRAM_BASE} and {PROGRAM_DIR}: {PROGRAM}, then trimmed. */
static void append_program_part(TemplateOutput* out, bool directory)
{
    wchar_t* appended = out->text + out->length;
    append_program(out);
    size_t length = wcslen(appended);
    if (directory) {
        wchar_t* backslash = wcsrchr(appended, L'\\');
        if (backslash != NULL) length = (size_t)(backslash - appended);
    } else if (length >= 4 && _wcsicmp(appended + length - 4, L".exe") == 0) {
        length -= 4;
    }
    appended[length] = L'\0';
    out->length = (size_t)(appended - out->text) + length;
}

/* {PID}: the parent's id from TOLBEK_ONEFILE_PARENT as text (leading zeros
 * stay); this process's own id when the variable is unset. */
static void append_pid(TemplateOutput* out)
{
    wchar_t* value = environment_get(ENV_ONEFILE_PARENT);
    if (value != NULL) {
        for (const wchar_t* p = value; *p != L'\0'; p++) {
            if (!iswdigit(*p)) runtime_abort();
        }
        append_value(out, value);
        free(value);
        return;
    }
    wchar_t own[128];
    format_process_id(GetCurrentProcessId(), own, 128);
    append_value(out, own);
}

/* Appends the marker's value, or creates it with `create`, publishes it in
 * the marker and appends it. A value not `well_formed` is replaced, so one
 * such as "x\..\..\evil" never reaches a path. A parent has removed the
 * markers before it expands anything, so this matters to a child: one
 * started with a forged value expands a folder its parent did not make,
 * finds no application there and reports the load failure. */
static void append_marker(TemplateOutput* out, const char* marker, void (*create)(wchar_t*, size_t),
                          bool (*well_formed)(const wchar_t*))
{
    wchar_t* value = environment_get(marker);
    if (value != NULL && well_formed(value)) {
        append_value(out, value);
        free(value);
        return;
    }
    free(value);
    wchar_t fresh[64];
    create(fresh, 64);
    environment_set(marker, fresh);
    append_value(out, fresh);
}

static int64_t current_filetime(void)
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (int64_t)(((uint64_t)now.dwHighDateTime << 32) | now.dwLowDateTime);
}

/* The microseconds within the current second, six digits. */
static void create_time_us(wchar_t* text, size_t capacity)
{
    int64_t t = current_filetime();
    swprintf(text, capacity, L"%06ld", (long)((t / 10) % 1000000));
}

/* The FILETIME count (100 ns since 1601, UTC). */
static void create_time(wchar_t* text, size_t capacity)
{
    swprintf(text, capacity, L"%lld", (long long)current_filetime());
}

static void create_random(wchar_t* text, size_t capacity)
{
    if (capacity < RANDOM_NAME_CAPACITY) runtime_abort();
    generate_random_name(text);
}

/*-*******************************************************
 *  Forms
 *********************************************************/

/* More slots than this in one name: the form is not matched at all. */
#define TEMPLATE_FORM_MAX_SLOTS 16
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

static bool is_decimal_digit(wchar_t c)
{
    return c >= L'0' && c <= L'9';
}

static bool is_time_us(const wchar_t* text)
{
    for (int i = 0; i < 6; i++) {
        if (!is_decimal_digit(text[i])) return false;
    }
    return text[6] == L'\0';
}

/* What {TIME} gives: a FILETIME count as "%lld" writes it, without a sign
 * or a leading zero ("0" alone aside). */
static bool is_filetime_count(const wchar_t* text)
{
    static const wchar_t LARGEST[] = L"9223372036854775807";
    size_t length = 0;
    while (is_decimal_digit(text[length])) length++;
    if (text[length] != L'\0' || length == 0 || length > 19) return false;
    if (text[0] == L'0') return length == 1;
    return length < 19 || wcscmp(text, LARGEST) <= 0;
}

bool read_process_id(const wchar_t** text, uint32_t* process_id)
{
    const wchar_t* p = *text;
    if (!is_decimal_digit(*p) || *p == L'0') return false;
    unsigned long long id = 0;
    int digits = 0;
    for (; is_decimal_digit(*p); p++, digits++) {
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

/* A version as the packer writes it (paths/template.h). */
static bool is_version_text(const wchar_t* text)
{
    const wchar_t* p = text;
    for (int part = 0; part < 4; part++) {
        if (part > 0 && *p++ != L'.') return false;
        if (!is_decimal_digit(*p) || (p[0] == L'0' && is_decimal_digit(p[1]))) return false;
        unsigned long value = 0;
        int digits = 0;
        for (; is_decimal_digit(*p); p++, digits++) {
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

/*-*******************************************************
 *  Token table
 *********************************************************/

enum TokenKind {
    TOKEN_TEMP, TOKEN_PROGRAM, TOKEN_PROGRAM_BASE, TOKEN_PROGRAM_DIR, TOKEN_PID, TOKEN_HOME,
    TOKEN_CACHE_DIR, TOKEN_COMPANY, TOKEN_PRODUCT, TOKEN_VERSION, TOKEN_FILE_VERSION,
    TOKEN_PRODUCT_VERSION, TOKEN_RANDOM, TOKEN_TIME_US, TOKEN_TIME, TOKEN_UNKNOWN
};

/* In the order the lookup tries them. */
static const wchar_t* const TOKEN_NAMES[] = {
    L"TEMP", L"PROGRAM", L"PROGRAM_BASE", L"PROGRAM_DIR", L"PID", L"HOME", L"CACHE_DIR",
    L"COMPANY", L"PRODUCT", L"VERSION", L"FILE_VERSION", L"PRODUCT_VERSION", L"RANDOM",
    L"TIME_US", L"TIME"};

static TokenKind look_up_token(const wchar_t* name)
{
    for (int i = 0; i < TOKEN_UNKNOWN; i++) {
        if (_wcsicmp(name, TOKEN_NAMES[i]) == 0) return (TokenKind)i;
    }
    return TOKEN_UNKNOWN;
}

/* The slot code unit that stands for a token of `kind` in a form of
 * `form_kinds`, or 0 when the token is expanded. */
static wchar_t form_slot(TokenKind kind, unsigned form_kinds)
{
    if (form_kinds & TEMPLATE_FORM_PER_RUN) {
        if (kind == TOKEN_PID) return TEMPLATE_SLOT_PID;
        if (kind == TOKEN_TIME) return TEMPLATE_SLOT_TIME;
        if (kind == TOKEN_TIME_US) return TEMPLATE_SLOT_TIME_US;
        if (kind == TOKEN_RANDOM) return TEMPLATE_SLOT_RANDOM;
    }
    if ((form_kinds & TEMPLATE_FORM_PER_VERSION) &&
        (kind == TOKEN_VERSION || kind == TOKEN_FILE_VERSION || kind == TOKEN_PRODUCT_VERSION)) {
        return TEMPLATE_SLOT_VERSION;
    }
    return 0;
}

/* Appends the value of one token. False for the failures the caller reports
 * (unknown token, no shell folder). */
static bool append_token(TemplateOutput* out, const wchar_t* name, unsigned form_kinds)
{
    TokenKind kind = look_up_token(name);
    wchar_t slot = form_slot(kind, form_kinds);
    if (slot != 0) return append_unit(out, slot);
    switch (kind) {
    case TOKEN_TEMP:
        append_temp(out);
        remove_trailing_backslashes(out);
        return true;
    case TOKEN_PROGRAM: append_program(out); return true;
    case TOKEN_PROGRAM_BASE: append_program_part(out, false); return true;
    case TOKEN_PROGRAM_DIR: append_program_part(out, true); return true;
    case TOKEN_PID: append_pid(out); return true;
    case TOKEN_HOME:
    case TOKEN_CACHE_DIR: {
        int folder = kind == TOKEN_HOME ? SHELL_FOLDER_PROFILE : SHELL_FOLDER_LOCAL_APPDATA;
        if (!append_shell_folder(out->text, folder, out->capacity)) return false;
        out->length = wcslen(out->text);
        remove_trailing_backslashes(out);
        return true;
    }
    case TOKEN_COMPANY: append_value(out, tolbek_company_name); return true;
    case TOKEN_PRODUCT: append_value(out, tolbek_product_name); return true;
    case TOKEN_VERSION:
    case TOKEN_FILE_VERSION:
    case TOKEN_PRODUCT_VERSION: append_value(out, tolbek_version_text); return true;
    case TOKEN_RANDOM: append_marker(out, ENV_ONEFILE_RANDOM, create_random, is_random_name); return true;
    case TOKEN_TIME_US: append_marker(out, ENV_ONEFILE_TIME_US, create_time_us, is_time_us); return true;
    case TOKEN_TIME: append_marker(out, ENV_ONEFILE_START, create_time, is_filetime_count); return true;
    case TOKEN_UNKNOWN: break;
    }
    /* The empty name and every name not in the table. */
    return false;
}

/*-*******************************************************
 *  Scanner
 *********************************************************/

/* A template read unit by unit: "{" starts a token name (afresh, also
 * inside a token), "}" ends an open one, and any other unit outside a
 * token is literal text, a "}" included (no built-in template has one;
 * taking it as text is the least surprise). A token still open at the end
 * is dropped. */
struct TokenScan {
    bool in_token;
    /* A name longer than `name` holds matches no token (none is that
     * long): it is read as the empty name, which is unknown too. */
    bool too_long;
    size_t length;
    wchar_t name[TOKEN_NAME_CAPACITY];
};

enum ScanStep { SCAN_IN_NAME, SCAN_LITERAL, SCAN_TOKEN };

/* Takes the unit `c`; at SCAN_TOKEN the token's name is in scan->name. */
static ScanStep scan_unit(TokenScan* scan, wchar_t c)
{
    if (c == L'{') {
        scan->in_token = true;
        scan->too_long = false;
        scan->length = 0;
        return SCAN_IN_NAME;
    }
    if (!scan->in_token) return SCAN_LITERAL;
    if (c == L'}') {
        scan->in_token = false;
        scan->name[scan->too_long ? 0 : scan->length] = L'\0';
        return SCAN_TOKEN;
    }
    if (scan->length + 1 < TOKEN_NAME_CAPACITY) {
        scan->name[scan->length++] = c;
    } else {
        scan->too_long = true;
    }
    return SCAN_IN_NAME;
}

bool template_is_kept(const wchar_t* template_text)
{
    TokenScan scan = {};
    for (const wchar_t* p = template_text; *p != L'\0'; p++) {
        if (scan_unit(&scan, *p) == SCAN_TOKEN && form_slot(look_up_token(scan.name), TEMPLATE_FORM_PER_RUN) != 0) {
            return false;
        }
    }
    return true;
}

static bool expand_into(wchar_t* output, const wchar_t* template_text, size_t capacity, unsigned form_kinds)
{
    if (capacity < 1) return false;
    TemplateOutput out = {output, capacity, 0};
    output[0] = L'\0';
    TokenScan scan = {};
    for (const wchar_t* p = template_text; *p != L'\0'; p++) {
        ScanStep step = scan_unit(&scan, *p);
        if (step == SCAN_TOKEN && !append_token(&out, scan.name, form_kinds)) return false;
        if (step == SCAN_LITERAL && !append_unit(&out, *p)) return false;
    }
    return true;
}

bool expand_template(wchar_t* output, const wchar_t* template_text, size_t capacity)
{
    return expand_into(output, template_text, capacity, 0);
}

bool expand_template_form(wchar_t* output, const wchar_t* template_text, size_t capacity, unsigned form_kinds)
{
    /* A slot's code unit written as text would read as a slot. */
    if (form_slot_count(template_text) > 0) return false;
    return expand_into(output, template_text, capacity, form_kinds);
}
