/* ******************************************************************
 * commands.cpp — what each command of tolbek-pack does.
 ****************************************************************** */
#include "packer/commands.h"

#include <stdio.h>

#include "packer/error.h"
#include "packer/files.h"
#include "packer/link.h"
#include "packer/list.h"
#include "packer/output.h"
#include "packer/progress.h"
#include "packer/tree.h"
#include "packer/writer.h"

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

/* Collects the entries and writes their blob to `target`. */
static uint64_t pack_blob(const Options& options, const BlobTarget& target)
{
    std::vector<Entry> entries = collect_entries(*options.dll, options.data);
    Progress progress;
    progress_start(&progress, !options.quiet, entries.size(), total_size(entries));
    try {
        uint64_t length = write_blob(target, entries, compression_settings(options), &progress);
        progress_finish(&progress);
        return length;
    } catch (...) {
        progress_finish(&progress);
        throw;
    }
}

/* The product texts: the options, else the kit's defaults. */
static ProductTexts product_texts(const Options& options, const Kit& kit)
{
    ProductTexts texts;
    texts.company = options.company.value_or(kit.company);
    texts.product = options.product.value_or(kit.product);
    std::string version = options.version.value_or(kit.version);
    if (!parse_version(version, texts.version)) throw PackError("kit.conf: version is not A.B.C.D: " + version);
    if (const char* problem = product_text_problem(texts.company)) throw PackError(std::string("kit.conf: company ") + problem);
    if (const char* problem = product_text_problem(texts.product)) throw PackError(std::string("kit.conf: product ") + problem);
    return texts;
}

/* Everything of a link but the blob, checked. */
static LinkRequest link_request(const Options& options)
{
    LinkRequest request;
    check_output_name(*options.output);
    request.kit = load_kit(find_kit_folder(options.kit));
    request.texts = product_texts(options, request.kit);
    if (!options.no_splash) request.splash = options.splash.value_or(request.kit.folder + "/resources/splash.png");
    if (request.splash) check_splash_file(*request.splash);
    request.icon = options.icon.value_or(request.kit.folder + "/resources/app.ico");
    check_icon_file(request.icon);
    request.output = *options.output;
    return request;
}

/* Links in a fresh work folder, removed afterwards; `prepare` may first
 * put the blob into the folder and complete the request. */
template <typename Prepare>
static void link_in_work_folder(LinkRequest& request, Prepare prepare)
{
    WorkFolder folder = work_folder_create(request.output);
    try {
        prepare(&folder);
        link_launcher(request, &folder);
    } catch (...) {
        work_folder_remove(&folder);
        throw;
    }
    work_folder_remove(&folder);
}

/*-*******************************************************
 *  Commands
 *********************************************************/

static int run_blob(const Options& options)
{
    PendingFile file = pending_create(*options.output);
    try {
        pack_blob(options, BlobTarget{file.file, *options.output});
        pending_commit(&file, false);
    } catch (...) {
        pending_discard(&file);
        throw;
    }
    return PACK_EXIT_SUCCESS;
}

/* build: kit and pictures checked, blob written into the work folder,
 * launcher linked around it. */
static int run_build(const Options& options)
{
    LinkRequest request = link_request(options);
    link_in_work_folder(request, [&](WorkFolder* folder) {
        request.blob_path = work_folder_file(folder, "payload.bin");
        NativeFileCloser blob{native_create_new(request.blob_path, request.blob_path)};
        request.blob_length = pack_blob(options, BlobTarget{blob.file, request.blob_path});
        native_finish_written(&blob.file, request.blob_path);
    });
    return PACK_EXIT_SUCCESS;
}

/* link: the given blob, unchecked, linked as it is. */
static int run_link(const Options& options)
{
    LinkRequest request = link_request(options);
    request.blob_path = *options.blob;
    request.blob_length = regular_file_size(request.blob_path);
    link_in_work_folder(request, [](WorkFolder*) {});
    return PACK_EXIT_SUCCESS;
}

/* list: the entries on standard output. */
static int run_list(const Options& options)
{
    list_file(*options.file, stdout);
    if (fflush(stdout) != 0) throw_system_error("cannot write the listing");
    return PACK_EXIT_SUCCESS;
}

int run_command(const Options& options)
{
    switch (options.command) {
    case COMMAND_BUILD: return run_build(options);
    case COMMAND_BLOB: return run_blob(options);
    case COMMAND_LINK: return run_link(options);
    case COMMAND_LIST: return run_list(options);
    case COMMAND_VERSION: printf("tolbek-pack %s\n", TOLBEK_PACK_VERSION); return PACK_EXIT_SUCCESS;
    case COMMAND_HELP: fputs(help_text().c_str(), stdout); return PACK_EXIT_SUCCESS;
    }
    return PACK_EXIT_FAILURE;
}
