/* ******************************************************************
 * output_path.cpp — whether -o names a file the packer can write.
 ****************************************************************** */
#include "packer/check/output_path.h"

#include <filesystem>
#include <set>

#include "packer/payload/names.h"
#include "packer/platform/file_status.h"
#include "packer/platform/paths.h"
#include "packer/support/error.h"
#include "packer/support/output.h"

/* The status of what `path` leads to; false when there is nothing. */
static bool status_if_any(const std::string& path, FileStatus* status)
{
    try {
        *status = file_status(path, path);
        return true;
    } catch (const PackError&) {
        return false;
    }
}

void check_output_path(const std::string& output)
{
    std::string shown = "-o " + ::quoted(output);
    FileStatus info;
    if (status_if_any(output, &info) && info.kind == FILE_KIND_FOLDER) {
        throw PackError(shown + " is a folder; name the file to write");
    }
    std::string folder = folder_of(output);
    if (!status_if_any(folder, &info)) {
        throw PackError(shown + ": the folder " + ::quoted(folder) + " does not exist");
    }
    if (info.kind != FILE_KIND_FOLDER) throw PackError(shown + ": " + ::quoted(folder) + " is not a folder");
    const char* problem = component_problem(final_component(output));
    if (problem != nullptr) throw PackError(shown + " " + problem);
}

void check_output_is_no_input(const std::string& output, const std::vector<NamedInput>& inputs)
{
    for (const NamedInput& input : inputs) {
        if (same_file(output, input.path)) {
            throw PackError("-o " + ::quoted(output) + " is " + input.what +
                            ", so writing it would replace that input; write it elsewhere");
        }
    }
}

/* The real path of `path`, or "" when it cannot be resolved. */
static std::string real_path(const std::string& path)
{
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::canonical(std::filesystem::u8path(path), error);
    return error ? std::string() : resolved.u8string();
}

static bool same_folder(const FileStatus& a, const std::string& path)
{
    FileStatus b;
    return status_if_any(path, &b) && a.identity == b.identity;
}

void check_output_outside_data(const std::string& output, const std::string& data_folder,
                               const std::vector<Entry>& entries)
{
    std::string folder = real_path(folder_of(output));
    std::string data = real_path(data_folder);
    bool ends_in_separator = !data.empty() && is_path_separator(data.back());
    bool inside = !folder.empty() && !data.empty() &&
                  (folder == data || folder.rfind(ends_in_separator ? data : data + PATH_SEPARATOR, 0) == 0);
    FileStatus info;
    if (!inside && status_if_any(folder_of(output), &info)) {
        std::set<std::string> walked;
        const std::string* previous = nullptr; /* the last path whose folder was taken */
        size_t previous_slash = std::string::npos;
        for (size_t i = 1; i < entries.size(); i++) {
            /* Files come folder by folder: one in the previous file's
             * folder adds nothing. */
            const std::string& path = entries[i].path;
            size_t slash = last_separator(path);
            if (previous != nullptr && slash != std::string::npos && slash == previous_slash &&
                path.compare(0, slash, *previous, 0, slash) == 0) {
                continue;
            }
            walked.insert(folder_of(path));
            previous = &path;
            previous_slash = slash;
        }
        for (const std::string& walked_folder : walked) inside = inside || same_folder(info, walked_folder);
    }
    if (inside) {
        throw PackError("-o " + ::quoted(output) + " lies inside --data " + ::quoted(data_folder) +
                        ", so it would be packed into itself; write it elsewhere");
    }
}
