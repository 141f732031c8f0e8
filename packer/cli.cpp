/* ******************************************************************
 * cli.cpp — the command line of tolbek-pack.
 ****************************************************************** */
#include "packer/cli.h"

#include <zstd.h>

#include "packer/error.h"
#include "packer/product.h"
#include "packer/writer.h"

/*-*******************************************************
 *  Option table
 *********************************************************/

/* Commands as bits, for the table. */
enum { FOR_BUILD = 1, FOR_BLOB = 2, FOR_LINK = 4, FOR_LIST = 8, FOR_ALL = 15 };

struct OptionRow {
    const char* name;
    unsigned commands;
    std::optional<std::string> Options::*value; /* NULL for a flag */
    bool Options::*flag;
};

static const OptionRow OPTION_TABLE[] = {
    {"--dll", FOR_BUILD | FOR_BLOB, &Options::dll, nullptr},
    {"--data", FOR_BUILD | FOR_BLOB, &Options::data, nullptr},
    {"--level", FOR_BUILD | FOR_BLOB, nullptr, nullptr},
    {"--threads", FOR_BUILD | FOR_BLOB, nullptr, nullptr},
    {"--blob", FOR_LINK, &Options::blob, nullptr},
    {"--splash", FOR_BUILD | FOR_LINK, &Options::splash, nullptr},
    {"--no-splash", FOR_BUILD | FOR_LINK, nullptr, &Options::no_splash},
    {"--console", FOR_BUILD | FOR_LINK, nullptr, &Options::console},
    {"--icon", FOR_BUILD | FOR_LINK, &Options::icon, nullptr},
    {"--company", FOR_BUILD | FOR_LINK, &Options::company, nullptr},
    {"--product", FOR_BUILD | FOR_LINK, &Options::product, nullptr},
    {"--version", FOR_BUILD | FOR_LINK, &Options::version, nullptr},
    {"--kit", FOR_BUILD | FOR_LINK, &Options::kit, nullptr},
    {"-o", FOR_BUILD | FOR_BLOB | FOR_LINK, &Options::output, nullptr},
    {"--output", FOR_BUILD | FOR_BLOB | FOR_LINK, &Options::output, nullptr},
    {"--quiet", FOR_ALL, nullptr, &Options::quiet},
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
};

/* The table row of the option `name`, or NULL. */
static const OptionRow* find_option(const std::string& name)
{
    for (const OptionRow& row : OPTION_TABLE) {
        if (name == row.name) return &row;
    }
    return nullptr;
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
    else (options->*row.value) = value;
}

/* Whether the option of `row` was set by an earlier argument. */
static bool already_given(const Options& options, const OptionRow& row)
{
    std::string name = row.name;
    if (name == "--level") return options.level.has_value();
    if (name == "--threads") return options.threads.has_value();
    if (row.flag != nullptr) return options.*row.flag;
    return (options.*row.value).has_value();
}

/*-*******************************************************
 *  Checks after parsing
 *********************************************************/

static void require(const std::optional<std::string>& value, const char* option, const char* command)
{
    if (!value) throw UsageError(std::string(command) + " needs " + option);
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
        require(options.dll, "--dll", "build");
        require(options.output, "-o", "build");
        break;
    case COMMAND_BLOB:
        require(options.dll, "--dll", "blob");
        require(options.output, "-o", "blob");
        break;
    case COMMAND_LINK:
        require(options.blob, "--blob", "link");
        require(options.output, "-o", "link");
        break;
    case COMMAND_LIST:
        require(options.file, "a FILE", "list");
        break;
    default:
        break;
    }
    if (options.splash && options.no_splash) throw UsageError("--splash and --no-splash exclude each other");
    unsigned version[4];
    if (options.version && !parse_version(*options.version, version)) {
        throw UsageError("--version wants A.B.C.D with each part 0..65535, not '" + *options.version + "'");
    }
    check_text(options.company, "--company");
    check_text(options.product, "--product");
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
            options->command = COMMAND_HELP;
            return;
        }
        std::string name, value;
        bool inline_value = split_inline(argument, &name, &value);
        if (name.size() > 1 && name[0] == '-') {
            const OptionRow* row = find_option(name);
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
        } else if (bit == FOR_LIST && !options->file) {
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

#define PACK_STRINGIFY(x) #x
#define PACK_TEXT_OF(x) PACK_STRINGIFY(x)
#define PACK_DEFAULT_LEVEL_TEXT PACK_TEXT_OF(PACK_DEFAULT_LEVEL)

static const char HELP_USAGE[] =
    "Usage:\n"
    "  tolbek-pack build --dll APP.dll [--data DIR] [--console]\n"
    "                    [--splash IMAGE.png | --no-splash] [--icon APP.ico]\n"
    "                    [--company TEXT] [--product TEXT]\n"
    "                    [--version A.B.C.D] [--level N] [--threads N] [--kit DIR]\n"
    "                    [--quiet] -o OUT.exe\n"
    "  tolbek-pack blob  --dll APP.dll [--data DIR] [--level N] [--threads N] [--quiet]\n"
    "                    -o PAYLOAD.bin\n"
    "  tolbek-pack link  --blob PAYLOAD.bin [--console]\n"
    "                    [--splash IMAGE.png | --no-splash] [--icon APP.ico]\n"
    "                    [--company TEXT] [--product TEXT]\n"
    "                    [--version A.B.C.D] [--kit DIR] [--quiet] -o OUT.exe\n"
    "  tolbek-pack list  FILE\n"
    "  tolbek-pack --help | --version | COMMAND --help\n";

static const char HELP_COMMANDS[] =
    "\n"
    "Commands:\n"
    "  build  pack APP.dll and the files below DIR, and write the launcher OUT.exe\n"
    "  blob   pack only, into a payload file\n"
    "  link   write a launcher around an existing payload file, taken as it is\n"
    "  list   print size and name of each entry of a payload file or a launcher\n";

static const char HELP_OPTIONS[] =
    "\n"
    "Options:\n"
    "  --dll APP.dll      the application DLL; the first entry, named by its file name\n"
    "  --data DIR         add every file below DIR, named by its path relative to DIR;\n"
    "                     symbolic links are followed; names Windows could not\n"
    "                     create as given (or would take as equal) are refused\n"
    "  --console          a console program: it takes the caller's console and\n"
    "                     standard streams, and the caller waits for it (default:\n"
    "                     a windowed program); no picture unless --splash is given\n"
    "  --splash IMAGE.png picture shown while unpacking (default: the kit's; with\n"
    "                     --console, none)\n"
    "  --no-splash        no picture (with --console, the same as leaving it out)\n"
    "  --icon APP.ico     the launcher's icon (default: the kit's)\n"
    "  --company TEXT     CompanyName and {COMPANY} (default: the kit's)\n"
    "  --product TEXT     ProductName and {PRODUCT} (default: the kit's)\n"
    "  --version A.B.C.D  file and product version and {VERSION} (default: the kit's)\n"
    "  --level N          zstd level 1..22 (default " PACK_DEFAULT_LEVEL_TEXT ")\n"
    "  --threads N        compression threads (default: all processors); the payload\n"
    "                     is the same whatever N is\n"
    "  --kit DIR          the launcher kit (default: $TOLBEK_KIT, else the folder\n"
    "                     kit beside the folder holding tolbek-pack: bin/../kit)\n"
    "  -o, --output PATH  the file to write; it appears only when complete\n"
    "  --quiet            no progress line (it shows only on a terminal anyway)\n"
    "\n"
    "Environment: TOLBEK_KIT.\n"
    "Exit status: 0 done, 1 failed, 2 command line not understood.\n";

std::string help_text(void)
{
    return std::string(HELP_USAGE) + HELP_COMMANDS + HELP_OPTIONS;
}
