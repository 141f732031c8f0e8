/* ******************************************************************
 * phases_bench.cpp — where a launcher's own start-up time goes.
 *
 *   bench_phases BLOB
 *
 * Runs, once each and in the launcher's order, the in-process steps of a
 * parent and then of a child with the launcher core itself, over the
 * payload in the file BLOB, and prints "NAME_ms=MS" for each:
 *   parent: role_parent, prepare_parent, expand_target, splash_check
 *           (start_splash in an image without a splash picture: the
 *           resource is looked for, nothing is shown),
 *           console_handler,
 *           extract (payload_open, the whole walk, payload_close; the
 *           first directory check's {HOME} is the first call into the
 *           delay-loaded SHELL32),
 *           child_command_line (the two published variables and the
 *           rebuilt command line), cleanup (removing the folder);
 *   child:  role_child (TOLBEK_ONEFILE_PARENT names a live process of
 *           the same executable: here this one), expand_child,
 *           first_entry (payload_open and the first name only).
 * Process start and exit are not steps of the code: bench_timer measures
 * them. Run it as a fresh process per sample: the own-path cache and the
 * first calls into system DLLs make first calls dearer, as in a launcher.
 ****************************************************************** */
#include <windows.h>
#include <stdio.h>

#include "bench/mapped_file.h"
#include "bench/stopwatch.h"
#include "launcher/child.h"
#include "launcher/cleanup.h"
#include "launcher/role.h"
#include "launcher/state.h"
#include "launcher/target_folder.h"
#include "paths/environment.h"
#include "paths/own_path.h"
#include "paths/template.h"
#include "payload/extract.h"
#include "payload/stream.h"
#include "static_src/OnefileSplashScreen.h"

extern "C" {
int _dowildcard = 0;
}

template <typename Step>
static void phase(const char* name, Step step)
{
    StopwatchStart start = stopwatch_start();
    step();
    printf("%s_ms=%.3f\n", name, stopwatch_ms(start));
}

static void expand_target(void)
{
    if (!expand_template(TargetDirectory, TARGET_DIRECTORY_TEMPLATE, PATH_BUFFER_CAPACITY)) {
        fprintf(stderr, "bench_phases: the target folder does not expand\n");
        exit(1);
    }
    normalise_target_directory();
}

static void run_parent(const MappedFile& blob)
{
    environment_unset(ENV_ONEFILE_PARENT);
    phase("role_parent", [] { Role = decide_role(); });
    phase("prepare_parent", [] { prepare_parent_environment(); });
    phase("expand_target", [] { expand_target(); });
    phase("splash_check", [] { start_splash(); });
    phase("console_handler", [] { SetConsoleCtrlHandler(console_control_handler, TRUE); });
    phase("extract", [&] {
        payload_set_blob(blob.data, blob.size);
        payload_open();
        extraction_started.store(true);
        folder_extract(&TargetFolder);
        payload_close();
    });
    phase("child_command_line", [] {
        environment_set(ENV_ONEFILE_DIRECTORY, L"C:\\folder\\of\\the\\launcher");
        environment_set(ENV_ORIGINAL_ARGV0, __wargv[0]);
        build_child_command_line();
    });
    SetConsoleCtrlHandler(console_control_handler, FALSE);
}

/* After run_parent: TOLBEK_ONEFILE_PARENT names this very process. */
static void run_child(const MappedFile& blob)
{
    phase("role_child", [] { Role = decide_role(); });
    if (Role != ROLE_CHILD) {
        fprintf(stderr, "bench_phases: the child's role decision did not say child\n");
        exit(1);
    }
    phase("expand_child", [] { expand_target(); });
    FirstEntryPath[0] = L'\0';
    phase("first_entry", [&] {
        payload_set_blob(blob.data, blob.size);
        payload_open();
        read_first_entry(TargetDirectory);
    });
    payload_close();
}

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: bench_phases BLOB\n");
        return 2;
    }
    MappedFile blob;
    if (!map_file(argv[1], &blob)) {
        DWORD code = GetLastError();
        fprintf(stderr, "bench_phases: cannot map %ls (%lu)\n", argv[1], code);
        return 1;
    }
    run_parent(blob);
    run_child(blob);
    /* The parent removes the folder once the child has ended. */
    Role = ROLE_PARENT;
    phase("cleanup", [] { folder_remove(&TargetFolder); });
    unmap_file(&blob);
    return 0;
}
