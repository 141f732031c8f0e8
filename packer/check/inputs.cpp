/* ******************************************************************
 * inputs.cpp — the entries of a build or blob, checked.
 ****************************************************************** */
#include "packer/check/inputs.h"

#include "packer/check/dependencies.h"
#include "packer/check/dll_check.h"
#include "packer/check/output_path.h"
#include "packer/check/program_check.h"
#include "packer/support/error.h"

std::vector<Entry> checked_entries(const Options& options, const EntrySink& found)
{
    const char* option = options.exe ? "--exe" : "--dll";
    const std::string& application = options.exe ? *options.exe : *options.dll;
    std::vector<Entry> entries = collect_entries(application, options.data, found, option);
    std::vector<std::string> imports =
        options.exe ? check_application_program(application).imports : check_application_dll(application);
    if (options.data) check_output_outside_data(*options.output, *options.data, entries);
    std::vector<Entry> collected =
        collect_dependencies(entries, imports, DependencySearch{options.dll_path, options.allow_missing});
    for (const Entry& dll : collected) {
        check_output_is_no_input(*options.output, {{quoted(dll.path) + ", a DLL collected from --dll-path", dll.path}});
    }
    add_top_level_entries(entries, collected);
    return entries;
}
