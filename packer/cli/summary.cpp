/* ******************************************************************
 * summary.cpp — the one line a successful run prints.
 ****************************************************************** */
#include "packer/cli/summary.h"

#include <stdio.h>

#include "packer/support/error.h"

std::string size_text(uint64_t bytes)
{
    static const char* const UNITS[] = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    double value = (double)bytes / 1024;
    int unit = 0;
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        unit++;
    }
    char text[32];
    snprintf(text, sizeof(text), "%.1f %s", value, UNITS[unit]);
    return text;
}

std::string entry_count_text(uint64_t count)
{
    return std::to_string(count) + (count == 1 ? " entry" : " entries");
}

/* "IN -> OUT (R%)" */
static std::string ratio_text(uint64_t input, uint64_t output)
{
    char ratio[32] = "-";
    if (input > 0) snprintf(ratio, sizeof(ratio), "%.1f%%", 100.0 * (double)output / (double)input);
    return size_text(input) + " -> " + size_text(output) + " (" + ratio + ")";
}

std::string summary_line(const Summary& summary, const LauncherSummary* launcher)
{
    char seconds[32];
    snprintf(seconds, sizeof(seconds), "%.2f s", summary.seconds);
    std::string line = "tolbek-pack: wrote " + quoted(summary.output) + ": " + summary.what;
    if (launcher == nullptr) return line + ", " + ratio_text(summary.input_bytes.value_or(0), summary.output_bytes) + " in " + seconds;
    line += summary.input_bytes ? ", payload " + ratio_text(*summary.input_bytes, launcher->blob_bytes)
                                : " " + size_text(launcher->blob_bytes);
    uint64_t launcher_bytes = summary.output_bytes > launcher->blob_bytes ? summary.output_bytes - launcher->blob_bytes : 0;
    line += ", launcher " + size_text(launcher_bytes) + (launcher->kept ? ", kept folder" : ", per-run folder") + ", in " +
            seconds;
    if (!launcher->kind.empty()) line += " (" + launcher->kind + "; " + launcher->texts + ")";
    return line;
}
