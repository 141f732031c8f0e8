/* ******************************************************************
 * template_form.h — whether a folder name has exactly the form a
 * template gives (paths/template.h, expand_template_form).
 *
 * The launcher takes a folder beside its own only when its name has that
 * form: the fixed text as it is, and in each slot a value of the exact
 * form its token makes ({PID}: a process id in decimal without a leading
 * zero; {TIME}: a FILETIME count; {TIME_US}: six digits; {RANDOM}: a name
 * of paths/random_name.h; a version token: "A.B.C.D", each part 0..65535
 * without a leading zero). A token that stands twice has one value, so
 * its slots hold the same text. A name that only resembles the form is
 * not taken.
 ****************************************************************** */
#ifndef TOLBEK_PATHS_TEMPLATE_FORM_H
#define TOLBEK_PATHS_TEMPLATE_FORM_H

#include <stdint.h>

/* More slots than this in one name: the form is not matched at all. */
#define TEMPLATE_FORM_MAX_SLOTS 16

/* What a name gave the slots. */
struct FormValues {
    bool has_process_id;
    uint32_t process_id;
};

/* Reads a process id as {PID} gives it from *text: decimal, no leading
 * zero, at most 4294967295; moves *text past it. False (and *text as it
 * was) when no such id stands there. */
bool read_process_id(const wchar_t** text, uint32_t* process_id);

/* The last component of `path` (after its last '\' or '/'). */
const wchar_t* form_last_component(const wchar_t* path);

/* The number of slots in `form`. */
int form_slot_count(const wchar_t* form);

/* Whether the name `name` has exactly the form `form` (a last component);
 * the {PID} value, if any, goes to *values. */
bool name_matches_form(const wchar_t* name, const wchar_t* form, FormValues* values);

#endif
