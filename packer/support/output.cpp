/* ******************************************************************
 * output.cpp — outputs that appear complete or not at all.
 ****************************************************************** */
#include "packer/support/output.h"

#include "packer/platform/removal.h"
#include "packer/platform/unique_files.h"
#include "packer/support/cleanup.h"
#include "packer/support/error.h"

/* The stem of a temporary name beside `final_path`: hidden, the base name
 * cut so the whole name stays within the 255 bytes of a file name. */
static std::string temporary_stem(const std::string& final_path, const char* suffix)
{
    std::string base = final_component(final_path);
    if (base.size() > 200) base.resize(200);
    return folder_of(final_path) + PATH_SEPARATOR + "." + base + suffix;
}

/*-*******************************************************
 *  Pending file
 *********************************************************/

PendingFile pending_create(const std::string& final_path)
{
    CreatedFile created = create_unique_file(temporary_stem(final_path, ".tolbek-"), final_path);
    return PendingFile{final_path, created.path, created.file, cleanup_register(created.path, false)};
}

void pending_commit(PendingFile* file, bool executable)
{
    try {
        close_written_file(&file->file, executable, file->final_path);
        replace_file(file->temp_path, file->final_path, file->final_path);
    } catch (...) {
        pending_discard(file);
        throw;
    }
    cleanup_forget(file->cleanup);
    file->cleanup = -1;
}

void pending_discard(PendingFile* file)
{
    if (file->file != NATIVE_FILE_NONE) native_close(&file->file);
    remove_file_now(file->temp_path.c_str());
    cleanup_forget(file->cleanup);
    file->cleanup = -1;
}
