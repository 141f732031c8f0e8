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

std::string summary_line(const Summary& summary, const std::string& kind)
{
    char ratio[32] = "-";
    if (summary.input_bytes > 0) {
        snprintf(ratio, sizeof(ratio), "%.1f%%", 100.0 * (double)summary.output_bytes / (double)summary.input_bytes);
    }
    char seconds[32];
    snprintf(seconds, sizeof(seconds), "%.2f s", summary.seconds);
    return "tolbek-pack: wrote " + quoted(summary.output) + ": " + summary.what + ", " +
           size_text(summary.input_bytes) + " -> " + size_text(summary.output_bytes) + " (" + ratio + ") in " +
           seconds + (kind.empty() ? "" : " (" + kind + ")");
}
