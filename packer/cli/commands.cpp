/* ******************************************************************
 * commands.cpp — what each command of tolbek-pack does.
 ****************************************************************** */
#include "packer/cli/commands.h"

#include <stdio.h>

#include <chrono>
#include <functional>

#include "packer/check/blob_mode.h"
#include "packer/check/inputs.h"
#include "packer/check/output_path.h"
#include "packer/check/payload_check.h"
#include "packer/check/target_template.h"
#include "packer/cli/face.h"
#include "packer/cli/info.h"
#include "packer/cli/summary.h"
#include "packer/cli/texts.h"
#include "packer/image/image_file.h"
#include "packer/image/launcher_kind.h"
#include "packer/image/link.h"
#include "common/section.h"
#include "packer/image/manifest.h"
#include "packer/payload/entry_feed.h"
#include "packer/payload/list.h"
#include "packer/payload/progress.h"
#include "packer/payload/tree.h"
#include "packer/payload/writer.h"
#include "packer/support/error.h"
#include "packer/support/files.h"
#include "packer/support/output.h"

#ifndef TOLBEK_PACK_VERSION
#define TOLBEK_PACK_VERSION "unknown"
#endif

/*-*******************************************************
 *  Pieces shared by the commands
 *********************************************************/

static CompressionSettings compression_settings(const Options& options)
{
    return CompressionSettings{options.level.value_or(PACK_DEFAULT_LEVEL),
                               options.threads.value_or(default_thread_count())};
}

/* Writes the blob of the feed's entries to `target`. */
static uint64_t pack_blob(const Options& options, EntryFeed* feed, const BlobTarget& target)
{
    Progress progress;
    progress_start(&progress, !options.quiet, 0, 0);
    try {
        uint64_t length = write_blob_from_feed(target, feed, compression_settings(options), &progress);
        progress_finish(&progress);
        return length;
    } catch (...) {
        progress_finish(&progress);
        throw;
    }
}

/* Runs `write` (which packs the feed's entries) while another thread
 * finds and checks them (checked_entries()); returns the final entries'
 * count and size, all the summary needs (a copy of every entry would be
 * made and freed on this thread after the packing). When the inputs are
 * refused, that is what is thrown, whatever went wrong meanwhile (an
 * output that could not be created, say), as when the checks came first. */
static FeedTotals pack_while_checking(const Options& options, const std::function<void(EntryFeed*)>& write)
{
    EntryFeed feed;
    entry_feed_collect(&feed, [&options](const EntrySink& found) { return checked_entries(options, found); });
    try {
        write(&feed);
        FeedTotals entries = entry_feed_verdict(&feed);
        entry_feed_join(&feed);
        return entries;
    } catch (...) {
        std::exception_ptr failure = std::current_exception();
        try {
            entry_feed_verdict(&feed);
        } catch (...) {
            failure = std::current_exception();
        }
        entry_feed_join(&feed);
        std::rethrow_exception(failure);
    }
}

/* The user's manifest, checked; else for a program the kit's with the
 * program's execution level; else none, which leaves the kit's. */
static std::optional<std::string> launcher_manifest(const Options& options, const Kit& kit, const ProgramFace* face)
{
    if (options.manifest) {
        std::string text = read_manifest_file(*options.manifest);
        check_manifest(text, "--manifest " + quoted(*options.manifest));
        return text;
    }
    if (face == nullptr || !face->execution_level) return std::nullopt;
    std::string kit_manifest = kit.folder + "/" + KIT_MANIFEST;
    return manifest_with_execution_level(read_manifest_file(kit_manifest), *face->execution_level, quoted(kit_manifest));
}

/* Everything of a launcher but the blob, read and checked. */
static LinkRequest link_request(const Options& options, TextOrigins* origins)
{
    LinkRequest request;
    check_output_name(*options.output);
    bool program = options.exe || options.link_program;
    std::optional<ProgramFace> face = program_face_of(options);
    request.kind = choose_launcher_kind(program, face ? face->subsystem : 0, options.console, options.gui);
    request.kit = load_kit(find_kit_folder(options.kit), request.kind);
    request.texts = launcher_texts(options, request.kit, face ? &*face : nullptr, origins);
    /* The template was checked with the command line; {COMPANY} and
     * {PRODUCT} are known only now, the kit's defaults included. */
    if (options.target_dir) {
        TemplateTexts values{request.texts.company, request.texts.product};
        if (std::optional<std::string> problem = target_template_problem(*options.target_dir, &values)) {
            throw UsageError("--target-dir '" + *options.target_dir + "' " + *problem);
        }
    }
    /* A console launcher shows the kit's picture only when asked to; the
     * kit's picture belongs to the DLL launcher, so a program's launcher
     * shows one only with --splash. */
    std::optional<std::string> splash = options.splash;
    if (!splash && !options.no_splash && !options.console && !program) {
        splash = request.kit.folder + "/resources/splash.png";
    }
    std::string icon = options.icon.value_or(request.kit.folder + "/resources/app.ico");
    TakenResources taken;
    taken.manifest = launcher_manifest(options, request.kit, face ? &*face : nullptr);
    if (face) {
        taken.icon = face->icon;
        if (!version_texts_given(options)) taken.version = face->version;
    }
    request.resources = launcher_resources(request.kit, icon, splash, request.texts, *options.output, taken);
    request.output = *options.output;
    request.target_template = options.target_dir.value_or("");
    request.keep_versions = (uint32_t)options.keep_versions.value_or(0);
    if (options.search_path_dlls) request.section_flags |= PACK_SECTION_FLAG_SEARCH_PATH_DLLS;
    if (program) request.section_flags |= PACK_SECTION_FLAG_PROGRAM;
    request.payload_outside = options.payload_outside;
    return request;
}

/* -o checked on its own, then against the files the command reads. */
static void check_output(const Options& options)
{
    check_output_path(*options.output);
    std::vector<NamedInput> inputs;
    const std::pair<const char*, const std::optional<std::string>*> read[] = {
        {"--dll", &options.dll},       {"--exe", &options.exe},   {"--icon", &options.icon},
        {"--splash", &options.splash}, {"--blob", &options.blob}, {"--manifest", &options.manifest}};
    for (const auto& [option, path] : read) {
        if (*path) inputs.push_back(NamedInput{std::string("the ") + option + " file", **path});
    }
    check_output_is_no_input(*options.output, inputs);
}

/* Seconds since the command started. */
static double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/* Prints the summary line of a finished run unless --quiet. */
static void report_done(const Options& options, Summary summary, const LauncherSummary* launcher = nullptr)
{
    if (options.quiet) return;
    summary.output_bytes = regular_file_size(summary.output);
    puts(summary_line(summary, launcher).c_str());
}

/* What the summary line tells of the launcher of `request` with a blob of
 * `blob_bytes`: a program's launcher names its kind and its texts' origins. */
static LauncherSummary launcher_summary(const LinkRequest& request, uint64_t blob_bytes, const TextOrigins& origins)
{
    /* No template is the default per-run one. */
    bool kept = !request.target_template.empty() && target_template_is_kept(request.target_template);
    LauncherSummary launcher{blob_bytes, kept, "", ""};
    if ((request.section_flags & PACK_SECTION_FLAG_PROGRAM) != 0) {
        launcher.kind = launcher_kind_text(request.kind);
        launcher.texts = text_origins_text(origins);
    }
    return launcher;
}

/*-*******************************************************
 *  Commands
 *********************************************************/

static int run_blob(const Options& options)
{
    auto start = std::chrono::steady_clock::now();
    check_output(options);
    FeedTotals entries = pack_while_checking(options, [&](EntryFeed* feed) {
        PendingFile file = pending_create(*options.output);
        try {
            pack_blob(options, feed, BlobTarget{file.file, *options.output});
            pending_commit(&file, false);
        } catch (...) {
            pending_discard(&file);
            throw;
        }
    });
    report_done(options, Summary{*options.output, entry_count_text(entries.entries), entries.content, 0,
                                 seconds_since(start)});
    return PACK_EXIT_SUCCESS;
}

/* build: output, kit, pictures and inputs checked, then the blob written
 * straight into the launcher. */
static int run_build(const Options& options)
{
    auto start = std::chrono::steady_clock::now();
    check_output(options);
    TextOrigins origins;
    LinkRequest request = link_request(options, &origins);
    uint64_t blob_length = 0;
    FeedTotals entries = pack_while_checking(options, [&](EntryFeed* feed) {
        link_launcher(request, [&](NativeFile file, const BlobRoom& room) {
            blob_length = pack_blob(options, feed, BlobTarget{file, request.output, room.bytes, room.refusal});
            return blob_length;
        });
    });
    LauncherSummary launcher = launcher_summary(request, blob_length, origins);
    report_done(options, Summary{*options.output, entry_count_text(entries.entries), entries.content, 0,
                                 seconds_since(start)},
                &launcher);
    return PACK_EXIT_SUCCESS;
}

/* link: the given blob, checked to be a payload by its frame and the
 * bytes around it, and copied in as it is. */
static int run_link(const Options& options)
{
    auto start = std::chrono::steady_clock::now();
    check_output(options);
    check_payload_file(*options.blob);
    check_blob_mode(*options.blob, options.link_program);
    TextOrigins origins;
    LinkRequest request = link_request(options, &origins);
    uint64_t blob_length = regular_file_size(*options.blob);
    check_blob_fits(request, blob_length);
    link_launcher(request, [&](NativeFile file, const BlobRoom&) {
        return image_copy_file(file, *options.blob, request.output);
    });
    LauncherSummary launcher = launcher_summary(request, blob_length, origins);
    report_done(options, Summary{*options.output, "payload " + quoted(*options.blob), std::nullopt, 0,
                                 seconds_since(start)},
                &launcher);
    return PACK_EXIT_SUCCESS;
}

/* list: the entries on standard output. */
static int run_list(const Options& options)
{
    list_file(*options.file, stdout);
    if (fflush(stdout) != 0) throw_system_error("cannot write the listing");
    return PACK_EXIT_SUCCESS;
}

/* info: what the launcher will do, on standard output. */
static int run_info(const Options& options)
{
    print_launcher_info(*options.file, stdout);
    if (fflush(stdout) != 0) throw_system_error("cannot write the fields");
    return PACK_EXIT_SUCCESS;
}

int run_command(const Options& options)
{
    switch (options.command) {
    case COMMAND_BUILD: return run_build(options);
    case COMMAND_BLOB: return run_blob(options);
    case COMMAND_LINK: return run_link(options);
    case COMMAND_LIST: return run_list(options);
    case COMMAND_INFO: return run_info(options);
    case COMMAND_VERSION: printf("tolbek-pack %s\n", TOLBEK_PACK_VERSION); return PACK_EXIT_SUCCESS;
    case COMMAND_HELP: fputs(help_text(options.help_for).c_str(), stdout); return PACK_EXIT_SUCCESS;
    }
    return PACK_EXIT_FAILURE;
}
