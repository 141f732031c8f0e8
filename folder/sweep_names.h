/* ******************************************************************
 * sweep_names.h — the names a launcher gives what it leaves in a folder,
 * read exactly and written.
 *
 * The sweep takes an entry only when its name has exactly one of these
 * forms, and reads from it the id of the process that made it. A name
 * that only resembles a form is nobody's leftover.
 ****************************************************************** */
#ifndef TOLBEK_FOLDER_SWEEP_NAMES_H
#define TOLBEK_FOLDER_SWEEP_NAMES_H

#include <windows.h>
#include <stddef.h>

/* The default per-run folder's name begins so (paths/template.h,
 * TARGET_DIRECTORY_TEMPLATE); its form, "Morvane9K_<process id>_<six
 * digits>", and its listing pattern. A form holds the slots of
 * paths/template.h (\x01 {PID}, \x03 {TIME_US}) and is read by
 * parse_form_name. */
#define LAUNCHER_FOLDER_PREFIX L"Morvane9K_"
#define LAUNCHER_FOLDER_FORM LAUNCHER_FOLDER_PREFIX L"\x01" L"_" L"\x03"
#define LAUNCHER_FOLDER_PATTERN LAUNCHER_FOLDER_PREFIX L"*"
/* The splash feedback file (static_src/OnefileSplashScreen.h),
 * "onefile_<process id>_splash_feedback.tmp": its form and its listing
 * pattern. */
#define FEEDBACK_FILE_PREFIX L"onefile_"
#define FEEDBACK_FILE_SUFFIX L"_splash_feedback.tmp"
#define FEEDBACK_FILE_FORM FEEDBACK_FILE_PREFIX L"\x01" FEEDBACK_FILE_SUFFIX
#define FEEDBACK_FILE_PATTERN FEEDBACK_FILE_PREFIX L"*" FEEDBACK_FILE_SUFFIX
/* The two kinds of a kept folder's sibling: a private extraction folder,
 * and a stale kept folder moved aside (folder/kept_folder.h). */
#define KEPT_SIBLING_NEW L"new"
#define KEPT_SIBLING_OLD L"old"

/* Whether `name` is exactly "<kept>~<kind>-<process id>-<random>", `kind`
 * KEPT_SIBLING_NEW or KEPT_SIBLING_OLD, the id as read_process_id
 * (paths/template.h) reads it and the random part a name that
 * paths/random_name.h makes (is_random_name); the id goes to *process_id.
 * `kept` may be a whole path: then `name` is one too. */
bool parse_kept_sibling_of_kind(const wchar_t* name, const wchar_t* kept, const wchar_t* kind, DWORD* process_id);

/* Whether `name` is a sibling of either kind, as above. */
bool parse_kept_sibling_name(const wchar_t* name, const wchar_t* kept, DWORD* process_id);

/* "Morvane9K_<process id>_<serial as six digits>" into `out` (`serial`
 * below 1000000), cut to `capacity`. */
void make_launcher_folder_name(wchar_t* out, size_t capacity, DWORD process_id, DWORD serial);

/* "<kept>~<kind>-<process id>-<random>" into `out`, the form the parse
 * above reads (`kept` a name or a whole path); false, with `out` empty,
 * when it does not fit `capacity`: it is never cut to another name. */
bool make_kept_sibling_name(wchar_t* out, size_t capacity, const wchar_t* kept, const wchar_t* kind,
                            DWORD process_id, const wchar_t* random);

/* The last component of the chosen template's form for `kinds`
 * (paths/template.h, expand_template_form) into `form`, when the sweep may
 * go by it: it holds slots, the components above it hold none (its parent
 * is a fixed folder then), and `own_name`, this start's own folder's name,
 * has that form. False otherwise, and for no template (NULL). */
bool chosen_form_of_own_folder(const wchar_t* chosen_template, const wchar_t* own_name, unsigned kinds, wchar_t* form,
                               size_t capacity);

/* Whether `name` has exactly the form `form` (a last component: one of
 * the forms above, or a chosen template's) with a {PID} value; the value
 * goes to *process_id. */
bool parse_form_name(const wchar_t* name, const wchar_t* form, DWORD* process_id);

/* The listing pattern of `form` into `out`: its text up to the first slot,
 * then "*". False when it does not fit. */
bool form_listing_pattern(wchar_t* out, size_t capacity, const wchar_t* form);

#endif
