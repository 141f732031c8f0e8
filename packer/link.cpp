/* ******************************************************************
 * link.cpp — links a launcher from a blob and the kit.
 ****************************************************************** */
#include "packer/link.h"

#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "packer/assembly.h"
#include "packer/error.h"
#include "packer/files.h"
#include "packer/process.h"
#include "packer/resources.h"

/*-*******************************************************
 *  Inputs
 *********************************************************/

void check_splash_file(const std::string& path)
{
    static const char signature[] = "\x89PNG\r\n\x1a\n";
    if (read_file_start(path, 8) != std::string(signature, 8)) {
        throw PackError("--splash " + quoted(path) + " is not a PNG file");
    }
}

void check_icon_file(const std::string& path)
{
    std::string start = read_file_start(path, 6);
    bool icon = start.size() == 6 && start[0] == 0 && start[1] == 0 && start[2] == 1 && start[3] == 0 &&
                (start[4] != 0 || start[5] != 0);
    if (!icon) throw PackError("--icon " + quoted(path) + " is not an ICO file");
}

/* The last component of `path`. */
static std::string file_name_of(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void check_output_name(const std::string& output)
{
    const char* problem = product_text_problem(file_name_of(output));
    if (problem != NULL) throw PackError("the file name of -o " + quoted(output) + " " + problem);
}

/* The tool from the environment variable `variable`, else `fallback`. A
 * name with a slash is made absolute: tools may run in another folder. */
static std::string tool(const char* variable, const char* fallback)
{
    const char* chosen = getenv(variable);
    std::string name = chosen != NULL && chosen[0] != '\0' ? chosen : fallback;
    if (name.find('/') != std::string::npos) name = absolute_path(name);
    return name;
}

/*-*******************************************************
 *  Steps
 *********************************************************/

static void write_payload_source(const LinkRequest& request, WorkFolder* folder)
{
    std::string source = payload_assembly(absolute_path(request.blob_path), request.blob_length, request.texts);
    write_text_file(work_folder_file(folder, "payload.s"), source);
}

/* Copies the pictures in and compiles the script to resources.o. */
static void compile_resources(const LinkRequest& request, WorkFolder* folder)
{
    copy_file(request.kit.folder + "/resources/app.manifest", work_folder_file(folder, RESOURCE_MANIFEST_FILE));
    copy_file(request.icon, work_folder_file(folder, RESOURCE_ICON_FILE));
    if (request.splash) copy_file(*request.splash, work_folder_file(folder, RESOURCE_SPLASH_FILE));
    std::string script = resource_script(request.texts, file_name_of(request.output), request.splash.has_value());
    write_text_file(work_folder_file(folder, "resources.rc"), script);
    work_folder_file(folder, "resources.o");
    /* Run in the work folder: every name windres and its preprocessor see
     * is one of the fixed names above. */
    run_tool_checked({tool("TOLBEK_WINDRES", "x86_64-w64-mingw32-windres"), "-c", "65001", "-O", "coff",
                      "-i", "resources.rc", "-o", "resources.o"},
                     folder->path, "compiling the resources");
}

/* The launcher's link. The stack reserve of 0x968000 bytes and the file
 * alignment are the launcher's own needs; no time stamp, so the same
 * inputs give the same executable. */
static std::vector<std::string> link_command(const LinkRequest& request, const std::string& folder,
                                             const std::string& executable)
{
    const std::string lib = request.kit.folder + "/lib";
    std::vector<std::string> command = {
        tool("TOLBEK_CXX", "x86_64-w64-mingw32-g++-posix"),
        "-municode", "-mwindows", "-static", "-static-libgcc", "-static-libstdc++",
        "-o", executable, lib + "/launcher_main.o", folder + "/payload.s", folder + "/resources.o",
        "-L" + lib, "-llauncher_core", "-lzstd"};
    for (const std::string& name : request.kit.system_libs) command.push_back("-l" + name);
    const char* tail[] = {"-Xlinker", "--stack", "-Xlinker", "0x968000,0x1000",
                          "-Xlinker", "--file-alignment", "-Xlinker", "0x1000",
                          "-Xlinker", "--no-insert-timestamp", "-s"};
    command.insert(command.end(), std::begin(tail), std::end(tail));
    return command;
}

void link_launcher(const LinkRequest& request, WorkFolder* folder)
{
    write_payload_source(request, folder);
    compile_resources(request, folder);
    std::string executable = work_folder_file(folder, "launcher.exe");
    run_tool_checked(link_command(request, folder->path, executable), std::string(), "linking the launcher");
    if (rename(executable.c_str(), request.output.c_str()) != 0) {
        throw_system_error("cannot create " + quoted(request.output));
    }
}
