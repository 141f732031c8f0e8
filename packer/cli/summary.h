/* ******************************************************************
 * summary.h — the one line a successful run prints on standard output.
 *
 *   build, blob: tolbek-pack: wrote 'OUT': N entries, IN -> OUT (R%) in T s
 *   link:        tolbek-pack: wrote 'OUT': payload 'BLOB', IN -> OUT (R%) in T s
 * A program's launcher (build and link) adds its kind at the end:
 *   " (GUI launcher)" or " (console launcher)".
 * Sizes in bytes below 1 KiB, else in KiB, MiB or GiB with one decimal;
 * R is the output's size as a share of the input's.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_SUMMARY_H
#define TOLBEK_PACKER_SUMMARY_H

#include <stdint.h>

#include <string>

struct Summary {
    std::string output;
    std::string what;      /* "3 entries", "payload 'p.bin'" */
    uint64_t input_bytes;
    uint64_t output_bytes;
    double seconds;
};

/* `kind`: "console launcher" or "GUI launcher"; empty for none. */
std::string summary_line(const Summary& summary, const std::string& kind = std::string());

/* "1 entry", "N entries". */
std::string entry_count_text(uint64_t count);

/* A size for people: "512 bytes", "1.5 KiB", "3.2 MiB". */
std::string size_text(uint64_t bytes);

#endif
