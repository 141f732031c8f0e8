/* ******************************************************************
 * template.h — path templates: literal text with {TOKEN}s, and their
 * forms, which folder names are matched against.
 *
 * Fifteen tokens, matched without regard to ASCII case: TEMP, PROGRAM,
 * PROGRAM_BASE, PROGRAM_DIR, PID, HOME, CACHE_DIR, COMPANY, PRODUCT,
 * VERSION, FILE_VERSION, PRODUCT_VERSION, RANDOM, TIME_US, TIME.
 * Values that differ between moments or processes (TIME, TIME_US, RANDOM)
 * are created once, stored in TOLBEK_ONEFILE_* markers and reused, so a
 * child that inherits the environment expands a template to the same text.
 * A marker is reused only in the exact form the launcher makes (below);
 * a value of any other form counts as absent.
 ****************************************************************** */
#ifndef TOLBEK_PATHS_TEMPLATE_H
#define TOLBEK_PATHS_TEMPLATE_H

#include <stddef.h>
#include <stdint.h>

/* The extraction directory of every launch. */
#define TARGET_DIRECTORY_TEMPLATE L"{TEMP}\\Morvane9K_{PID}_{TIME_US}"
/* The user's home, the root of the directory cache. */
#define HOME_TEMPLATE L"{HOME}"

/* Capacity of the collected token name, terminator included. */
#define TOKEN_NAME_CAPACITY 1024

/* Expands `template_text` into `output` (`capacity` code units, terminator
 * included), overwriting it from its start.
 * Returns true when the whole template was expanded. Returns false, with
 * the text so far NUL-terminated in `output`, when a literal code unit does
 * not fit, a token name is unknown or empty, or {HOME}/{CACHE_DIR} has no
 * folder.
 * Ends the process through runtime_abort() when a token's value does not
 * fit (except {TEMP}, which then appends nothing and goes on), when the
 * module path is unknown, or when TOLBEK_ONEFILE_PARENT holds a non-digit. */
bool expand_template(wchar_t* output, const wchar_t* template_text, size_t capacity);

/* A template's form: the expansion with the tokens that differ between
 * starts (TEMPLATE_FORM_PER_RUN: PID, TIME, TIME_US, RANDOM) or between
 * versions (TEMPLATE_FORM_PER_VERSION: VERSION, FILE_VERSION,
 * PRODUCT_VERSION) written as one slot code unit each. No Windows file
 * name holds these units (1 to 31 are refused), so a name can be matched
 * against the form's last component unit by unit. The launcher takes a
 * folder beside its own only when its name has exactly that form: the
 * fixed text as it is, and in each slot a value of the exact form its
 * token makes (read_process_id; {TIME_US}: six digits; is_random_name of
 * paths/random_name.h; {TIME}: a FILETIME count; a version token:
 * "A.B.C.D", each part 0..65535 without a leading zero). A token that
 * stands twice has one value, so its slots hold the same text. */
#define TEMPLATE_SLOT_PID L'\x01'
#define TEMPLATE_SLOT_TIME L'\x02'
#define TEMPLATE_SLOT_TIME_US L'\x03'
#define TEMPLATE_SLOT_RANDOM L'\x04'
#define TEMPLATE_SLOT_VERSION L'\x05'
#define TEMPLATE_FORM_PER_RUN 1u
#define TEMPLATE_FORM_PER_VERSION 2u

/* As expand_template, with the tokens of `form_kinds` as slots; reads and
 * writes no launch marker for them. False, besides, when the template
 * itself holds a slot's code unit. */
bool expand_template_form(wchar_t* output, const wchar_t* template_text, size_t capacity, unsigned form_kinds);

/* Reads a process id as {PID} gives it from *text: decimal, no leading
 * zero, at most 4294967295; moves *text past it. False (and *text as it
 * was) when no such id stands there. */
bool read_process_id(const wchar_t** text, uint32_t* process_id);

/* True when `template_text` names no TEMPLATE_FORM_PER_RUN token (read as
 * expand_template() reads them): every start expands it to the same folder. */
bool template_is_kept(const wchar_t* template_text);

/* What a name gave the slots. */
struct FormValues {
    bool has_process_id;
    uint32_t process_id;
};

/* The last component of `path` (after its last '\' or '/'). */
const wchar_t* form_last_component(const wchar_t* path);

/* The number of slots in `form`. */
int form_slot_count(const wchar_t* form);

/* Whether the name `name` has exactly the form `form` (a last component);
 * the {PID} value, if any, goes to *values. */
bool name_matches_form(const wchar_t* name, const wchar_t* form, FormValues* values);

#endif
