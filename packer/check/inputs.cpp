/* ******************************************************************
 * inputs.cpp — the entries of a build or blob, checked.
 ****************************************************************** */
#include "packer/check/inputs.h"

#include "packer/check/dependencies.h"
#include "packer/check/dll_check.h"
#include "packer/check/output_path.h"

std::vector<Entry> checked_entries(const Options& options, const EntrySink& found)
{
    std::vector<Entry> entries = collect_entries(*options.dll, options.data, found);
    std::vector<std::string> imports = check_application_dll(*options.dll);
    if (options.data) check_output_outside_data(*options.output, *options.data, entries);
    add_top_level_entries(entries,
                          collect_dependencies(entries, imports, DependencySearch{options.dll_path, options.allow_missing}));
    return entries;
}
