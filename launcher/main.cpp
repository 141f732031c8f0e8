/* ******************************************************************
 * main.cpp — the launcher's entry point and main sequence.
 *
 * Every launcher process runs this same executable. The parent extracts the
 * attached payload below TargetDirectory, starts its own executable again as
 * the child, waits for it and cleans up; the child expands the same
 * TargetDirectory, reads the first entry's name and hands control to that
 * DLL in-process. In program mode the parent starts the program it
 * extracted instead, and no process takes the child role.
 ****************************************************************** */
#include <windows.h>
#include <stdint.h>
#include <stdlib.h>

#include "launcher/child.h"
#include "launcher/child_ready.h"
#include "launcher/cleanup.h"
#include "launcher/fatal.h"
#include "launcher/handoff.h"
#include "launcher/own_file.h"
#include "launcher/product.h"
#include "launcher/program_start.h"
#include "launcher/role.h"
#include "launcher/state.h"
#include "launcher/target_folder.h"
#include "common/section.h"
#include "folder/extraction_folder.h"
#include "folder/kept_folder.h"
#include "payload/extract.h"
#include "payload/stream.h"
#include "paths/own_path.h"
#include "paths/template.h"
#include "static_src/OnefileSplashScreen.h"

/* The runtime must hand over the arguments as the command line spells them:
 * no wildcard expansion. */
extern "C" {
int _dowildcard = 0;
}

extern "C" {
const wchar_t* tolbek_company_name = L"";
const wchar_t* tolbek_product_name = L"";
const wchar_t* tolbek_version_text = L"";
}

/* The payload and the texts (launcher/product.h) from the image's section;
 * a section that cannot be read is reported by take_payload, with empty
 * texts until then. */
static bool read_settings(ImageSettings* settings)
{
    if (!read_own_image_settings(settings)) return false;
    tolbek_company_name = reinterpret_cast<const wchar_t*>(settings->company);
    tolbek_product_name = reinterpret_cast<const wchar_t*>(settings->product);
    tolbek_version_text = reinterpret_cast<const wchar_t*>(settings->version);
    return true;
}

/* Built twice: TOLBEK_CONSOLE_LAUNCHER is 1 for the console-subsystem
 * image, 0 for the GUI one. */
#ifndef TOLBEK_CONSOLE_LAUNCHER
#error "TOLBEK_CONSOLE_LAUNCHER must be 0 or 1"
#endif

/* What the section head decides for this launcher, read once: the folder
 * plan (the default per-run folder, a chosen per-run one, or a kept one)
 * and the hand-off (this executable again as the child, or the program). */
struct LaunchPlan {
    const wchar_t* target_template;
    bool chosen;  /* the launcher carries a template of its own */
    bool kept;    /* that template names no per-run value */
    bool program; /* the child is the packed program */
    bool search_path_dlls;
    uint32_t keep_versions;
};

/* The plan of a launcher whose settings are `settings`; NULL, when they
 * could not be read, gives the default template. */
static LaunchPlan plan_launch(const ImageSettings* settings)
{
    LaunchPlan plan = {TARGET_DIRECTORY_TEMPLATE, false, false, false, false, 0};
    if (settings == nullptr) return plan;
    if (settings->target_template != nullptr) {
        plan.target_template = reinterpret_cast<const wchar_t*>(settings->target_template);
        plan.chosen = true;
    }
    plan.kept = template_is_kept(plan.target_template);
    plan.program = (settings->flags & PACK_SECTION_FLAG_PROGRAM) != 0;
    plan.search_path_dlls = (settings->flags & PACK_SECTION_FLAG_SEARCH_PATH_DLLS) != 0;
    plan.keep_versions = settings->keep_versions;
    return plan;
}

/* 8. The attached payload. */
static void take_payload(const ImageSettings* settings)
{
    if (settings == nullptr) fatal_decode_failure();
    payload_set_blob(settings->blob, settings->blob_length);
}

/*-*******************************************************
 *  Parent steps
 *********************************************************/

/* The folder plan (folder/kept_folder.h, folder/extraction_folder.h):
 * true when a kept folder serves as it is. TargetDirectory is final after
 * this. */
static bool choose_folder(const LaunchPlan* plan, const ImageSettings* settings)
{
    bool ready = false;
    if (plan->kept) {
        kept_set_identity(&TargetFolder, settings->payload_identity, plan->target_template);
        ready = kept_folder_prepare(&TargetFolder);
    } else if (plan->chosen) {
        chosen_folder_chain_trusted(&TargetFolder);
    }
    /* Older versions are removed once the child has handed off. */
    if (plan->kept && plan->keep_versions > 0) child_ready_prepare();
    return ready;
}

/* 10. From here on an interrupt or a closed console cleans up. */
static void register_console_handler(void)
{
    if (!SetConsoleCtrlHandler(console_control_handler, TRUE)) {
        fatal_error("Error, failed to register signal handler.");
    }
}

/* 12, 13. Every entry into the folder; a kept folder's sibling is put in
 * place (kept_folder_place). */
static void extract_into_folder(const LaunchPlan* plan)
{
    extraction_started.store(true);
    folder_extract(&TargetFolder);
    if (plan->kept) kept_folder_place(&TargetFolder);
}

/* The kept folder serves as it is. The DLL child reads the first entry's
 * name itself; the program's name is the first entry's, which the
 * folder's marker lists first, so no part of the payload needs decoding. */
static void name_program_in_kept_folder(void)
{
    if (TargetFolder.first_listed_length > 0) {
        record_first_entry(TargetDirectory, TargetFolder.first_listed, TargetFolder.first_listed_length);
    } else {
        read_first_entry(TargetDirectory);
    }
}

static int run_parent_sequence(const LaunchPlan* plan, const ImageSettings* settings, bool expanded)
{
    start_splash();                                               /* 7 */
    take_payload(settings);                                       /* 8 */
    if (!expanded) fatal_expand_failure(plan->target_template);   /* 9 */
    bool ready = choose_folder(plan, settings);
    register_console_handler();                                   /* 10 */
    payload_open();                                               /* 11 */
    if (!ready) {
        extract_into_folder(plan);
    } else if (plan->program) {
        name_program_in_kept_folder();
    }
    /* The folder is final (a kept one is in place): what the sweep goes
     * by while the child runs. */
    prepare_stale_sweep(&TargetFolder, plan->chosen ? plan->target_template : nullptr,
                        plan->chosen ? plan->keep_versions : 0);
    publish_target_folder(&TargetFolder, plan->chosen);
    payload_close();                                              /* 14 */
    if (plan->program) {
        start_program(&TargetFolder);
    } else {
        launch_child();
    }
    return (int)supervise_child();
}

/*-*******************************************************
 *  Child steps
 *********************************************************/

/* The application runs on this thread, from its parent's folder
 * (folder/extraction_folder.h). */
static int run_child_sequence(const LaunchPlan* plan, const ImageSettings* settings, bool expanded, int argc,
                              wchar_t** argv)
{
    take_payload(settings);                                       /* 8 */
    if (!expanded) fatal_expand_failure(plan->target_template);   /* 9 */
    if (plan->chosen) adopt_parent_folder(&TargetFolder);
    payload_open();                                               /* 11 */
    extraction_started.store(true);
    read_first_entry(TargetDirectory);                            /* 12 */
    if (FirstEntryPath[0] == L'\0') fatal_error("Error, attached data holds no application.");
    verify_parent_folder(&TargetFolder);
    return hand_off_to_application(argc, argv, FirstEntryPath, plan->search_path_dlls); /* 15 */
}

/*-*******************************************************
 *  The main sequence
 *********************************************************/

static int run_main_sequence(void)
{
    ConsoleLauncher = TOLBEK_CONSOLE_LAUNCHER != 0;
    install_quiet_abort();
    set_failure_cleanup(clean_up_after_failure);

    /* Before anything reads the own file or names it (launcher/own_file.h);
     * a file that cannot be held counts as a damaged section. */
    bool own_file_held = pin_own_file();

    /* 1. The arguments as the runtime parsed them. */
    int argc = __argc;
    wchar_t** argv = __wargv;

    /* 2. No DLL is ever loaded from the current directory, the launcher's
     * own folder or PATH. Every later load without a full path, the
     * delay-load helper's for the system DLLs above all (it calls
     * LoadLibraryA with a bare name), searches System32 and the folders
     * added with AddDllDirectory only: none in the parent, the extraction
     * folder in the child (launcher/handoff.cpp). The image imports
     * AddDllDirectory too, so the system has both functions whenever this
     * program starts; the call fails only for flags it does not know. */
    SetDllDirectoryW(L"");
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS);

    /* 3, 4. Role; the parent publishes its id before any expansion. A
     * launcher that starts a program is always the parent: a program that
     * starts its launcher again (TOLBEK_ONEFILE_LAUNCHER) gets a launch of
     * its own, whatever TOLBEK_ONEFILE_PARENT it passes on. */
    ImageSettings read = {};
    const ImageSettings* settings = own_file_held && read_settings(&read) ? &read : nullptr;
    LaunchPlan plan = plan_launch(settings);
    ProgramMode = plan.program;
    Role = ProgramMode ? ROLE_PARENT : decide_role();
    if (Role == ROLE_PARENT) prepare_parent_environment();

    /* 5, 6. The extraction directory, absolute. A failure is acted on only
     * after the splash, as the order of the steps fixes. */
    bool expanded = expand_template(TargetDirectory, plan.target_template, PATH_BUFFER_CAPACITY);
    normalise_target_directory();

    if (Role == ROLE_CHILD) return run_child_sequence(&plan, settings, expanded, argc, argv);
    return run_parent_sequence(&plan, settings, expanded);
}

/* The runtime's start-up code calls wmain in a console program and
 * wWinMain in a GUI one (with -municode); both have set __argc and
 * __wargv by then, which the sequence reads. */
#if TOLBEK_CONSOLE_LAUNCHER
int wmain(int, wchar_t**)
{
    return run_main_sequence();
}
#else
int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int)
{
    return run_main_sequence();
}
#endif
