/* ******************************************************************
 * output.cpp — outputs that appear complete or not at all.
 ****************************************************************** */
#include "packer/support/output.h"

#include "packer/platform/folder_listing.h"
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

/*-*******************************************************
 *  Work folder
 *********************************************************/

WorkFolder work_folder_create(const std::string& final_path)
{
    std::string name = create_unique_folder(temporary_stem(absolute_path(final_path), ".work-"), final_path);
    return WorkFolder{name, {cleanup_register(name, true)}};
}

std::string work_folder_file(WorkFolder* folder, const std::string& name)
{
    std::string path = folder->path + PATH_SEPARATOR + name;
    folder->cleanups.push_back(cleanup_register(path, false));
    return path;
}

void work_folder_remove(WorkFolder* folder)
{
    try {
        for (const std::string& name : folder_members(folder->path, folder->path)) {
            remove_file_now((folder->path + PATH_SEPARATOR + name).c_str());
        }
    } catch (const PackError&) {
        /* A folder that cannot be listed is left for the rmdir to fail. */
    }
    remove_folder_now(folder->path.c_str());
    for (int handle : folder->cleanups) cleanup_forget(handle);
    folder->cleanups.clear();
}
