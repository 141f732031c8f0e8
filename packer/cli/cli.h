/* ******************************************************************
 * cli.h — the command line of tolbek-pack.
 *
 * A contract users' scripts rely on:
 *   tolbek-pack build --dll APP.dll | --exe PROGRAM.exe [--data DIR]
 *                     [--dll-path DIR]...
 *                     [--allow-missing NAME]... [--console | --gui] [--splash
 *                     IMAGE.png | --no-splash] [--icon APP.ico] [--manifest FILE]
 *                     [--company TEXT]
 *                     [--product TEXT] [--version A.B.C.D] [--level N]
 *                     [--threads N] [--target-dir TEMPLATE]
 *                     [--keep-versions N] [--search-path-dlls] [--payload-outside] [--kit DIR] [--quiet] -o OUT.exe
 *   tolbek-pack blob  --dll APP.dll | --exe PROGRAM.exe [--data DIR]
 *                     [--dll-path DIR]...
 *                     [--allow-missing NAME]... [--level N] [--threads N]
 *                     [--quiet] -o PAYLOAD.bin
 *   tolbek-pack link  --blob PAYLOAD.bin [--exe] [--console | --gui]
 *                     [--splash IMAGE.png |
 *                     --no-splash]
 *                     [--icon APP.ico] [--manifest FILE] [--company TEXT]
 *                     [--product TEXT]
 *                     [--version A.B.C.D] [--target-dir TEMPLATE]
 *                     [--keep-versions N] [--search-path-dlls] [--payload-outside] [--kit DIR] [--quiet] -o OUT.exe
 *   tolbek-pack list  FILE
 *   tolbek-pack info  FILE                  (fields: packer/cli/info.h)
 *   tolbek-pack --help | --version          (also: tolbek-pack CMD --help)
 * An option's value is the next argument or follows '=' (--level=12).
 * Each option may be given once, but --dll-path and --allow-missing,
 * which add up. Exit status: 0 done, 1 failed,
 * 2 command line not understood.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_CLI_H
#define TOLBEK_PACKER_CLI_H

#include <optional>
#include <string>
#include <vector>

enum Command { COMMAND_BUILD, COMMAND_BLOB, COMMAND_LINK, COMMAND_LIST, COMMAND_INFO, COMMAND_HELP, COMMAND_VERSION };

struct Options {
    Command command = COMMAND_HELP;
    std::optional<std::string> dll, exe, data, splash, icon, company, product, version, kit, output, blob, file,
        target_dir, manifest;
    bool no_splash = false;
    bool console = false; /* the console launcher image */
    bool gui = false;     /* the GUI launcher image, whatever the program's subsystem */
    bool link_program = false; /* link's bare --exe: the blob's first entry is a program */
    bool payload_outside = false; /* the blob after the sections, outside the image */
    bool quiet = false;
    bool search_path_dlls = false; /* the child also loads DLLs from PATH */
    std::optional<int> level, threads, keep_versions;
    std::vector<std::string> dll_path, allow_missing; /* repeatable options */
    Command help_for = COMMAND_HELP; /* with COMMAND_HELP: the command whose page is asked */
};

/* Reads the arguments after the program name. Throws UsageError with one
 * line saying what is wrong: an unknown command or option, an option the
 * command does not take or given twice, a missing value or required
 * option, --splash with --no-splash, --dll with --exe, --console with
 * --gui, --search-path-dlls with --exe, a level or thread count out of range,
 * a version not A.B.C.D (each 0..65535), --keep-versions without a kept
 * folder's template (keep_versions_problem), a text that is not UTF-8 or holds
 * control characters. */
Options parse_command_line(const std::vector<std::string>& arguments);

/* The help page of `command`; the program's page for COMMAND_HELP. */
std::string help_text(Command command);

#endif
