/* ******************************************************************
 * cli.cpp — the command line of tolbek-pack.
 ****************************************************************** */
#include "packer/cli/cli.h"

#include <zstd.h>

#include "packer/check/target_template.h"
#include "packer/image/product.h"
#include "packer/payload/writer.h"
#include "packer/support/error.h"

/*-*******************************************************
 *  Option table
 *********************************************************/

#define PACK_STRINGIFY(x) #x
#define PACK_TEXT_OF(x) PACK_STRINGIFY(x)
#define PACK_DEFAULT_LEVEL_TEXT PACK_TEXT_OF(PACK_DEFAULT_LEVEL)

/* Commands as bits, for the table. */
enum { FOR_BUILD = 1, FOR_BLOB = 2, FOR_LINK = 4, FOR_LIST = 8, FOR_INFO = 16, FOR_ALL = 31 };

struct OptionRow {
    const char* name;
    unsigned commands;
    std::optional<std::string> Options::*value; /* NULL for a flag or a list */
    bool Options::*flag;
    const char* help;                            /* lines for --help; NULL: shown with another row */
    std::vector<std::string> Options::*list = nullptr; /* an option that may be repeated */
};

static const OptionRow OPTION_TABLE[] = {
    {"--dll", FOR_BUILD | FOR_BLOB, &Options::dll, nullptr,
     "  --dll APP.dll      the application DLL (PE32+ x86-64, exporting run_code); the\n"
     "                     first entry, named by its file name\n"},
    {"--exe", FOR_BUILD | FOR_BLOB, &Options::exe, nullptr,
     "  --exe PROGRAM.exe  instead of --dll: a program (PE32+ x86-64, Windows GUI or\n"
     "                     console subsystem); the first entry, named by its file\n"
     "                     name; the launcher extracts and starts it as its child\n"},
    {"--exe", FOR_LINK, nullptr, &Options::link_program,
     "  --exe              the payload's first entry is a program (written by\n"
     "                     `blob --exe`), which the launcher starts; required for\n"
     "                     such a payload and refused for any other\n"},
    {"--data", FOR_BUILD | FOR_BLOB, &Options::data, nullptr,
     "  --data DIR         add every file below DIR, named by its path relative to DIR;\n"
     "                     symbolic links are followed; names Windows could not\n"
     "                     create as given (or would take as equal) are refused\n"},
    {"--dll-path", FOR_BUILD | FOR_BLOB, nullptr, nullptr,
     "  --dll-path DIR     where to find DLLs the packed DLLs import that are neither\n"
     "                     Windows system DLLs nor packed; found ones are packed beside\n"
     "                     APP.dll and their own imports followed (repeatable, searched\n"
     "                     in order); any other such DLL is refused as missing\n",
     &Options::dll_path},
    {"--allow-missing", FOR_BUILD | FOR_BLOB, nullptr, nullptr,
     "  --allow-missing NAME  accept that the DLL NAME is not packed: the target\n"
     "                     machine has it (repeatable)\n",
     &Options::allow_missing},
    {"--level", FOR_BUILD | FOR_BLOB, nullptr, nullptr,
     "  --level N          zstd level 1..22 (default " PACK_DEFAULT_LEVEL_TEXT ")\n"},
    {"--threads", FOR_BUILD | FOR_BLOB, nullptr, nullptr,
     "  --threads N        compression threads (default: all processors); the payload\n"
     "                     is the same whatever N is\n"},
    {"--blob", FOR_LINK, &Options::blob, nullptr,
     "  --blob PAYLOAD.bin a payload written by `blob`; its magic, frame start and\n"
     "                     trailer are checked, its content is written as it is\n"},
    {"--console", FOR_BUILD | FOR_LINK, nullptr, &Options::console,
     "  --console          a console program: it takes the caller's console and\n"
     "                     standard streams, and the caller waits for it (default:\n"
     "                     a windowed program; with --exe, the program's own kind);\n"
     "                     no picture unless --splash is given\n"},
    {"--gui", FOR_BUILD | FOR_LINK, nullptr, &Options::gui,
     "  --gui              a windowed launcher, whatever the program's subsystem\n"},
    {"--splash", FOR_BUILD | FOR_LINK, &Options::splash, nullptr,
     "  --splash IMAGE.png picture shown while unpacking (default: the kit's; with\n"
     "                     --console or --exe, none)\n"},
    {"--no-splash", FOR_BUILD | FOR_LINK, nullptr, &Options::no_splash,
     "  --no-splash        no picture (with --console or --exe, the same as leaving it\n"
     "                     out)\n"},
    {"--icon", FOR_BUILD | FOR_LINK, &Options::icon, nullptr,
     "  --icon APP.ico     the launcher's icon (default: the kit's; with --exe, the\n"
     "                     program's first icon group, else the kit's)\n"},
    {"--manifest", FOR_BUILD | FOR_LINK, &Options::manifest, nullptr,
     "  --manifest FILE    the launcher's application manifest, byte for byte: well-\n"
     "                     formed XML with an <assembly> root (default: the kit's;\n"
     "                     with --exe, the kit's with the program's\n"
     "                     requestedExecutionLevel and uiAccess)\n"},
    {"--company", FOR_BUILD | FOR_LINK, &Options::company, nullptr,
     "  --company TEXT     CompanyName and {COMPANY} (default: the kit's; with --exe,\n"
     "                     the program's CompanyName, else the kit's)\n"},
    {"--product", FOR_BUILD | FOR_LINK, &Options::product, nullptr,
     "  --product TEXT     ProductName and {PRODUCT} (default: the kit's; with --exe,\n"
     "                     the program's ProductName, else the kit's)\n"},
    {"--version", FOR_BUILD | FOR_LINK, &Options::version, nullptr,
     "  --version A.B.C.D  file and product version and {VERSION} (default: the kit's;\n"
     "                     with --exe, the program's ProductVersion, else its\n"
     "                     FileVersion, as up to four numbers, else the kit's); with\n"
     "                     --exe the launcher carries the program's own version\n"
     "                     resource unless --company, --product or --version is given\n"},
    {"--target-dir", FOR_BUILD | FOR_LINK, &Options::target_dir, nullptr,
     "  --target-dir TEMPLATE  the folder the launcher extracts into (default\n"
     "                     {TEMP}\\Morvane9K_{PID}_{TIME_US}, new for every start and\n"
     "                     removed at exit); without {PID}, {TIME}, {TIME_US} or\n"
     "                     {RANDOM} the folder is kept and later starts reuse it;\n"
     "                     a kept folder must be the application's own, not a\n"
     "                     well-known folder itself ({HOME}\\Documents,\n"
     "                     {CACHE_DIR}\\Temp, C:\\Program Files, ...)\n"},
    {"--keep-versions", FOR_BUILD | FOR_LINK, nullptr, nullptr,
     "  --keep-versions N  with a kept folder whose name holds {VERSION}: each start\n"
     "                     removes the folders of this application's other\n"
     "                     payloads beside it, oldest first, until N remain, its\n"
     "                     own included; folders in use stay (default: keep all)\n"},
    {"--search-path-dlls", FOR_BUILD | FOR_LINK, nullptr, &Options::search_path_dlls,
     "  --search-path-dlls the application may also load DLLs by name from the\n"
     "                     absolute folders on PATH, after the extraction folder\n"
     "                     (some GPU runtimes need this); never from the launcher's\n"
     "                     folder or the current one (default: the extraction folder\n"
     "                     and System32 only)\n"},
    {"--payload-outside", FOR_BUILD | FOR_LINK, nullptr, &Options::payload_outside,
     "  --payload-outside  put the payload after the image's sections, where the\n"
     "                     launcher maps it from its own file, whatever its size\n"
     "                     (for testing; a payload that would take the image to\n"
     "                     2 GiB goes there anyway)\n"},
    {"--kit", FOR_BUILD | FOR_LINK, &Options::kit, nullptr,
     "  --kit DIR          the launcher kit (default: $TOLBEK_KIT, else the folder\n"
     "                     kit beside the folder holding tolbek-pack: bin/../kit)\n"},
    {"-o", FOR_BUILD | FOR_BLOB | FOR_LINK, &Options::output, nullptr,
     "  -o, --output PATH  the file to write; it appears only when complete; refused\n"
     "                     before any work when it is a folder, its folder is missing,\n"
     "                     Windows cannot hold its name, it lies inside --data, or it\n"
     "                     is one of the files the command reads\n"},
    {"--output", FOR_BUILD | FOR_BLOB | FOR_LINK, &Options::output, nullptr, nullptr},
    {"--quiet", FOR_ALL, nullptr, &Options::quiet,
     "  --quiet            no progress line (it shows only on a terminal anyway) and\n"
     "                     no summary line\n"},
};

static const struct {
    const char* name;
    Command command;
    unsigned bit;
} COMMAND_TABLE[] = {
    {"build", COMMAND_BUILD, FOR_BUILD},
    {"blob", COMMAND_BLOB, FOR_BLOB},
    {"link", COMMAND_LINK, FOR_LINK},
    {"list", COMMAND_LIST, FOR_LIST},
    {"info", COMMAND_INFO, FOR_INFO},
};

/* The table row of the option `name` for the command `bit`; else any row
 * of that name (which the command does not take), or NULL. An option may
 * mean one thing to one command and another to another (--exe). */
static const OptionRow* find_option(const std::string& name, unsigned bit)
{
    const OptionRow* other = nullptr;
    for (const OptionRow& row : OPTION_TABLE) {
        if (name != row.name) continue;
        if ((row.commands & bit) != 0) return &row;
        if (other == nullptr) other = &row;
    }
    return other;
}

/*-*******************************************************
 *  Values
 *********************************************************/

/* A decimal integer within [low, high]. */
static int parse_number(const std::string& option, const std::string& text, int low, int high)
{
    long value = 0;
    bool digits = !text.empty() && text.size() <= 9;
    for (char c : text) {
        if (c < '0' || c > '9') digits = false;
        else value = value * 10 + (c - '0');
    }
    if (!digits || value < low || value > high) {
        throw UsageError(option + " wants a whole number from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", not '" + text + "'");
    }
    return (int)value;
}

/* The largest --keep-versions: more versions than anyone keeps. */
#define KEEP_VERSIONS_MAX 9999

/* The largest --threads zstd accepts (1 without thread support). */
static int max_threads(void)
{
    ZSTD_bounds bounds = ZSTD_cParam_getBounds(ZSTD_c_nbWorkers);
    return !ZSTD_isError(bounds.error) && bounds.upperBound > 1 ? bounds.upperBound : 1;
}

/* Stores `value` for the option `row`; numbers are checked here. */
static void store_value(Options* options, const OptionRow& row, const std::string& value)
{
    std::string name = row.name;
    if (name == "--level") options->level = parse_number(name, value, 1, ZSTD_maxCLevel());
    else if (name == "--threads") options->threads = parse_number(name, value, 1, max_threads());
    else if (name == "--keep-versions") options->keep_versions = parse_number(name, value, 1, KEEP_VERSIONS_MAX);
    else if (row.list != nullptr) (options->*row.list).push_back(value);
    else (options->*row.value) = value;
}

/* Whether the option of `row` was set by an earlier argument. */
static bool already_given(const Options& options, const OptionRow& row)
{
    std::string name = row.name;
    if (name == "--level") return options.level.has_value();
    if (name == "--threads") return options.threads.has_value();
    if (name == "--keep-versions") return options.keep_versions.has_value();
    if (row.flag != nullptr) return options.*row.flag;
    if (row.list != nullptr) return false;
    return (options.*row.value).has_value();
}

/*-*******************************************************
 *  Checks after parsing
 *********************************************************/

static void require(const std::optional<std::string>& value, const char* option, const char* command)
{
    if (!value) throw UsageError(std::string(command) + " needs " + option);
}

/* Exactly one of --dll and --exe. */
static void require_application(const Options& options, const char* command)
{
    if (options.dll && options.exe) throw UsageError("--dll and --exe exclude each other");
    if (!options.dll && !options.exe) throw UsageError(std::string(command) + " needs --dll or --exe");
}

/* Throws UsageError when a given product text cannot be used. */
static void check_text(const std::optional<std::string>& text, const char* option)
{
    if (!text) return;
    const char* problem = product_text_problem(*text);
    if (problem != nullptr) throw UsageError(std::string(option) + " " + problem);
}

/* Throws UsageError for what the arguments one by one cannot show: a
 * required option missing, options that exclude each other, bad values. */
static void check_combination(const Options& options)
{
    switch (options.command) {
    case COMMAND_BUILD:
        require_application(options, "build");
        require(options.output, "-o", "build");
        break;
    case COMMAND_BLOB:
        require_application(options, "blob");
        require(options.output, "-o", "blob");
        break;
    case COMMAND_LINK:
        require(options.blob, "--blob", "link");
        require(options.output, "-o", "link");
        break;
    case COMMAND_LIST:
        require(options.file, "a FILE", "list");
        break;
    case COMMAND_INFO:
        require(options.file, "a FILE", "info");
        break;
    default:
        break;
    }
    if (options.splash && options.no_splash) throw UsageError("--splash and --no-splash exclude each other");
    if (options.console && options.gui) throw UsageError("--console and --gui exclude each other");
    if (options.search_path_dlls && (options.exe || options.link_program)) {
        throw UsageError("--search-path-dlls and --exe exclude each other: a program finds its DLLs as Windows "
                         "searches for any program");
    }
    unsigned version[4];
    if (options.version && !parse_version(*options.version, version)) {
        throw UsageError("--version wants A.B.C.D with each part 0..65535, not '" + *options.version + "'");
    }
    check_text(options.company, "--company");
    check_text(options.product, "--product");
    if (options.target_dir) {
        if (std::optional<std::string> problem = target_template_problem(*options.target_dir)) {
            throw UsageError("--target-dir '" + *options.target_dir + "' " + *problem);
        }
    }
    if (options.keep_versions) {
        std::optional<std::string> problem = options.target_dir ? keep_versions_problem(*options.target_dir)
                                                                : keep_versions_problem("");
        if (problem) throw UsageError("--keep-versions " + *problem);
    }
}

/*-*******************************************************
 *  Parsing
 *********************************************************/

/* Splits "--name=value"; returns whether there was a '='. */
static bool split_inline(const std::string& argument, std::string* name, std::string* value)
{
    size_t equals = argument.find('=');
    if (argument.compare(0, 2, "--") != 0 || equals == std::string::npos) {
        *name = argument;
        return false;
    }
    *name = argument.substr(0, equals);
    *value = argument.substr(equals + 1);
    return true;
}

/* Reads the arguments of `command` from arguments[1] on. */
static void parse_command_arguments(Options* options, unsigned bit, const char* command,
                                    const std::vector<std::string>& arguments)
{
    for (size_t i = 1; i < arguments.size(); i++) {
        const std::string& argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            options->help_for = options->command;
            options->command = COMMAND_HELP;
            return;
        }
        std::string name, value;
        bool inline_value = split_inline(argument, &name, &value);
        if (name.size() > 1 && name[0] == '-') {
            const OptionRow* row = find_option(name, bit);
            if (row == nullptr) throw UsageError("unknown option " + name);
            if ((row->commands & bit) == 0) throw UsageError(std::string(command) + " does not take " + name);
            if (already_given(*options, *row)) throw UsageError(name + " given twice");
            if (row->flag != nullptr) {
                if (inline_value) throw UsageError(name + " takes no value");
                options->*row->flag = true;
                continue;
            }
            if (!inline_value) {
                if (i + 1 >= arguments.size()) throw UsageError(name + " needs a value");
                value = arguments[++i];
            }
            store_value(options, *row, value);
        } else if ((bit == FOR_LIST || bit == FOR_INFO) && !options->file) {
            options->file = argument;
        } else {
            throw UsageError("unexpected argument '" + argument + "'");
        }
    }
}

Options parse_command_line(const std::vector<std::string>& arguments)
{
    Options options;
    if (arguments.empty()) throw UsageError("no command given");
    const std::string& first = arguments[0];
    if (first == "--help" || first == "-h" || first == "help") return options;
    if (first == "--version") {
        if (arguments.size() > 1) throw UsageError("--version takes no arguments");
        options.command = COMMAND_VERSION;
        return options;
    }
    for (const auto& entry : COMMAND_TABLE) {
        if (first != entry.name) continue;
        options.command = entry.command;
        parse_command_arguments(&options, entry.bit, entry.name, arguments);
        if (options.command != COMMAND_HELP) check_combination(options);
        return options;
    }
    throw UsageError("unknown command '" + first + "'");
}

/*-*******************************************************
 *  Help
 *********************************************************/


struct CommandHelp {
    Command command;
    unsigned bit;
    const char* usage;
    const char* summary;
};

static const CommandHelp COMMAND_HELP_TABLE[] = {
    {COMMAND_BUILD, FOR_BUILD,
     "  tolbek-pack build --dll APP.dll | --exe PROGRAM.exe [--data DIR] [--dll-path DIR]...\n"
     "                    [--allow-missing NAME]... [--console | --gui] [--splash IMAGE.png | --no-splash]\n"
     "                    [--icon APP.ico] [--company TEXT]\n"
     "                    [--product TEXT] [--version A.B.C.D] [--level N] [--threads N]\n"
     "                    [--target-dir TEMPLATE] [--keep-versions N] [--search-path-dlls] [--payload-outside]\n"
     "                    [--kit DIR] [--quiet]\n"
     "                    -o OUT.exe\n",
     "  build  pack APP.dll (or PROGRAM.exe) and the files below DIR, and write the\n"
     "         launcher OUT.exe\n"},
    {COMMAND_BLOB, FOR_BLOB,
     "  tolbek-pack blob  --dll APP.dll | --exe PROGRAM.exe [--data DIR] [--dll-path DIR]...\n"
     "                    [--allow-missing NAME]...\n"
     "                    [--level N] [--threads N] [--quiet] -o PAYLOAD.bin\n",
     "  blob   pack only, into a payload file\n"},
    {COMMAND_LINK, FOR_LINK,
     "  tolbek-pack link  --blob PAYLOAD.bin [--exe] [--console | --gui]\n"
     "                    [--splash IMAGE.png | --no-splash]\n"
     "                    [--icon APP.ico] [--company TEXT] [--product TEXT]\n"
     "                    [--version A.B.C.D] [--target-dir TEMPLATE] [--keep-versions N]\n"
     "                    [--search-path-dlls] [--payload-outside]\n"
     "                    [--kit DIR] [--quiet] -o OUT.exe\n",
     "  link   write a launcher around an existing payload file, taken as it is\n"},
    {COMMAND_LIST, FOR_LIST, "  tolbek-pack list  FILE\n",
     "  list   print size and name of each entry of a payload file or a launcher\n"},
    {COMMAND_INFO, FOR_INFO, "  tolbek-pack info  FILE\n",
     "  info   print what the launcher FILE will do, one \"name: value\" per line\n"},
};

static const char HELP_INFO[] =
    "\n"
    "FILE is a launcher made by tolbek-pack. Fields, one per line as \"name: value\":\n"
    "  kind             GUI or console (the launcher's subsystem)\n"
    "  mode             DLL or program (the first entry is loaded, or started)\n"
    "  entry            the first entry's name\n"
    "  template         the extraction folder's template\n"
    "  template-source  default, or chosen with --target-dir\n"
    "  folder           per-run (new for each start, removed at exit) or kept\n"
    "  company, product, version   the product texts ({COMPANY}, {PRODUCT},\n"
    "                   {VERSION})\n"
    "  payload-identity the payload's XXH64 as 16 hex digits (recorded with a\n"
    "                   chosen template, else computed the same way)\n"
    "  payload-size     the payload's length in bytes\n"
    "  payload-outside  yes when the payload lies after the image's sections\n"
    "  signed           yes when the file has a certificate directory\n"
    "  execution-level  what its manifest asks Windows for: asInvoker,\n"
    "                   highestAvailable or requireAdministrator (\", uiAccess\"\n"
    "                   added when true), or none\n"
    "  keep-versions    only for a kept folder: how many kept versions a start\n"
    "                   leaves (--keep-versions), or all\n"
    "  folder-path      only for a kept folder, and only when run on Windows: the\n"
    "                   folder the template gives for this user on this machine\n"
    "  folder-fallback, untrusted-ancestor   only then, when a folder above it\n"
    "                   is a link or others may change it: every start runs from\n"
    "                   a per-run folder in {TEMP} instead; names that folder\n"
    "A file that is not a launcher gives one line and status 1.\n";

static const char HELP_CHECKS[] =
    "\n"
    "Before writing anything, build and blob check that APP.dll is a PE32+ x86-64\n"
    "DLL exporting run_code (or PROGRAM.exe a PE32+ x86-64 program for the Windows\n"
    "GUI or console subsystem), and that every DLL the packed files import is a\n"
    "Windows system DLL, packed, found with --dll-path, or accepted with\n"
    "--allow-missing.\n"
    "A successful run prints one summary line unless --quiet.\n";

static const char HELP_ENVIRONMENT[] =
    "\n"
    "Environment: TOLBEK_KIT.\n";

static const char HELP_EXIT[] = "Exit status: 0 done, 1 failed, 2 command line not understood.\n";

/* The help lines of the options `bits` selects. */
static std::string options_help(unsigned bits)
{
    std::string text = "\nOptions:\n";
    for (const OptionRow& row : OPTION_TABLE) {
        if ((row.commands & bits) != 0 && row.help != nullptr) {
            text += row.help;
        }
    }
    return text;
}

static std::string program_help(void)
{
    std::string text = "Usage:\n";
    for (const CommandHelp& entry : COMMAND_HELP_TABLE) text += entry.usage;
    text += "  tolbek-pack --help | --version | COMMAND --help\n\nCommands:\n";
    for (const CommandHelp& entry : COMMAND_HELP_TABLE) text += entry.summary;
    return text + options_help(FOR_ALL) + HELP_CHECKS + HELP_ENVIRONMENT + HELP_EXIT;
}

std::string help_text(Command command)
{
    for (const CommandHelp& entry : COMMAND_HELP_TABLE) {
        if (entry.command != command) continue;
        std::string text = std::string("Usage:\n") + entry.usage + "\n" + (entry.summary + 2);
        if (command == COMMAND_LIST) {
            text += "\nFILE is a launcher made by tolbek-pack or a payload file; each entry is\n"
                    "printed as its size, a tab and its name.\n";
        } else if (command == COMMAND_INFO) {
            text += HELP_INFO;
        } else {
            text += options_help(entry.bit);
        }
        if (command == COMMAND_BUILD || command == COMMAND_BLOB) text += HELP_CHECKS;
        if (command == COMMAND_BUILD || command == COMMAND_LINK) text += HELP_ENVIRONMENT;
        return text + HELP_EXIT;
    }
    return program_help();
}
