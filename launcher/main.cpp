/* ******************************************************************
 * main.cpp — the launcher's entry point and main sequence.
 *
 * Every launcher process runs this same executable. The parent extracts the
 * attached payload below TargetDirectory, starts its own executable again as
 * the child, waits for it and cleans up; the child expands the same
 * TargetDirectory, reads the first entry's name and hands control to that
 * DLL in-process. In program mode the parent starts the program it
 * extracted instead, and no process takes the child role. P: parent only,
 * C: child only.
 ****************************************************************** */
#include <windows.h>
#include <stdint.h>
#include <stdlib.h>

#include "launcher/child.h"
#include "launcher/child_ready.h"
#include "launcher/cleanup.h"
#include "launcher/failure_cleanup.h"
#include "launcher/fatal.h"
#include "folder/handover.h"
#include "launcher/handoff.h"
#include "launcher/image_settings.h"
#include "launcher/own_file.h"
#include "launcher/product.h"
#include "launcher/program_start.h"
#include "launcher/role.h"
#include "launcher/state.h"
#include "common/section.h"
#include "payload/extract.h"
#include "folder/folder_chain.h"
#include "folder/kept_folder.h"
#include "payload/stream.h"
#include "paths/own_path.h"
#include "paths/template.h"
#include "static_src/OnefileSplashScreen.h"

/* The runtime must hand over the arguments as the command line spells them:
 * no wildcard expansion. */
extern "C" {
int _dowildcard = 0;
}

/* The product texts; pointed into the image's own settings below. */
extern "C" {
const wchar_t* tolbek_company_name = L"";
const wchar_t* tolbek_product_name = L"";
const wchar_t* tolbek_version_text = L"";
}

/* The payload and the texts, from the ".tolbek" section the packer added
 * to this image. The texts must be in place before the first expansion;
 * a missing or damaged section is reported where the payload is taken
 * up, in the order of the steps, with empty texts until then. */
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

static int run_main_sequence(void)
{
    ConsoleLauncher = TOLBEK_CONSOLE_LAUNCHER != 0;
    install_quiet_abort();
    set_failure_cleanup(clean_up_after_failure);

    /* Before anything reads the own file or names it: the file is held
     * from here on, unshared for writing and deletion, and checked to be
     * the running image (launcher/own_file.h). A file that cannot be held
     * so is a payload that cannot be trusted: reported where the payload
     * is taken up, like a damaged section, before any folder is made. */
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
    ImageSettings settings = {};
    bool settings_read = own_file_held && read_settings(&settings);
    ProgramMode = settings_read && (settings.flags & PACK_SECTION_FLAG_PROGRAM) != 0;
    Role = ProgramMode ? ROLE_PARENT : decide_role();
    if (Role == ROLE_PARENT) prepare_parent_environment();
    const wchar_t* target_template = settings_read && settings.target_template != nullptr
                                         ? reinterpret_cast<const wchar_t*>(settings.target_template)
                                         : TARGET_DIRECTORY_TEMPLATE;
    bool chosen_template = settings_read && settings.target_template != nullptr;
    bool kept = template_is_kept(target_template);

    /* 5, 6. The extraction directory, absolute. A failure is acted on only
     * after the splash, as the order of the steps fixes. */
    bool expanded = expand_template(TargetDirectory, target_template, PATH_BUFFER_CAPACITY);
    normalise_target_directory();

    /* 7. P: the picture while we extract. */
    if (Role == ROLE_PARENT) start_splash();

    /* 8. The attached payload. */
    if (!settings_read) fatal_decode_failure();
    payload_set_blob(settings.blob, settings.blob_length);

    /* 9. */
    if (!expanded) fatal_expand_failure(target_template);

    /* A kept folder: the parent decides whether it serves as it is,
     * or which private folder it extracts into. The child of a chosen
     * template takes the folder its parent handed over. TargetDirectory is
     * final after this. */
    bool ready = false;
    if (kept && Role == ROLE_PARENT) {
        kept_set_identity(settings.payload_identity, target_template);
        ready = kept_folder_prepare();
    }
    /* A chosen per-run folder is used by its path too: below a folder that
     * others may change, the start runs from TEMP instead. */
    if (chosen_template && !kept && Role == ROLE_PARENT) chosen_folder_chain_trusted();
    if (chosen_template && Role == ROLE_CHILD) adopt_parent_folder();
    /* Older versions are removed once the child has handed off. */
    if (chosen_template && Role == ROLE_PARENT && kept && settings.keep_versions > 0) child_ready_prepare();

    /* 10. P: from here on an interrupt or a closed console cleans up. */
    if (Role == ROLE_PARENT && !SetConsoleCtrlHandler(console_control_handler, TRUE)) {
        fatal_error("Error, failed to register signal handler.");
    }

    /* 11-13. */
    payload_open();
    if (!ready) {
        extraction_started.store(true);
        extract_payload();
        if (kept && Role == ROLE_PARENT) kept_folder_place();
    } else if (ProgramMode) {
        /* P: the kept folder serves as it is; the program's name is the
         * first entry's, which its marker lists first, so no part of the
         * payload needs decoding. */
        const wchar_t* listed = nullptr;
        size_t listed_length = 0;
        if (kept_first_listed_name(&listed, &listed_length)) {
            record_first_entry(listed, listed_length);
        } else {
            read_first_entry();
        }
    }
    if (Role == ROLE_CHILD) {
        /* 15. C: the application runs on this thread, from the folder the
         * parent made and holds, which this process holds too. */
        if (FirstEntryPath[0] == L'\0') fatal_error("Error, attached data holds no application.");
        verify_parent_folder();
        return hand_off_to_application(argc, argv, FirstEntryPath,
                                       (settings.flags & PACK_SECTION_FLAG_SEARCH_PATH_DLLS) != 0);
    }
    /* P: the folder is final (a kept folder is in place): what the sweep
     * goes by while the child runs. */
    prepare_stale_sweep(chosen_template ? target_template : nullptr, chosen_template ? settings.keep_versions : 0);
    /* P: while this process runs, its folder counts as in use. */
    publish_target_folder(chosen_template);

    /* 14. P */
    payload_close();
    if (ProgramMode) {
        start_program();
    } else {
        launch_child();
    }
    return (int)supervise_child();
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
