/* ******************************************************************
 * summary.h — the one line a successful run prints on standard output.
 *
 *   blob:  tolbek-pack: wrote 'OUT': N entries, IN -> OUT (R%) in T s
 *   build: tolbek-pack: wrote 'OUT': N entries, payload IN -> BLOB (R%),
 *          launcher L, per-run folder, in T s
 *   link:  tolbek-pack: wrote 'OUT': payload 'P.bin' BLOB, launcher L,
 *          kept folder, in T s
 * R is the payload's size as a share of what it holds; L is the launcher
 * file without its payload; the folder is "per-run folder" or "kept
 * folder" as the template says. A program's launcher (build and link)
 * adds its kind and where its texts came from (texts.h) at the end:
 *   " (GUI launcher; company, product and version from the version
 *   resource)", " (console launcher; company and product from the file
 *   name, version 0.0.0.0 as the program has none)".
 * Sizes in bytes below 1 KiB, else in KiB, MiB or GiB with one decimal.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_SUMMARY_H
#define TOLBEK_PACKER_SUMMARY_H

#include <stdint.h>

#include <optional>
#include <string>

struct Summary {
    std::string output;
    std::string what;      /* "3 entries", "payload 'p.bin'" */
    std::optional<uint64_t> input_bytes; /* what the payload holds; unknown to link */
    uint64_t output_bytes;               /* the output file's size */
    double seconds;
};

/* What a launcher's line adds. */
struct LauncherSummary {
    uint64_t blob_bytes;
    bool kept;
    std::string kind;  /* "console launcher" or "GUI launcher"; empty for a DLL's */
    std::string texts; /* where a program's texts came from (texts.h) */
};

/* The line of a run; `launcher` null for a payload file. */
std::string summary_line(const Summary& summary, const LauncherSummary* launcher = nullptr);

/* "1 entry", "N entries". */
std::string entry_count_text(uint64_t count);

/* A size for people: "512 bytes", "1.5 KiB", "3.2 MiB". */
std::string size_text(uint64_t bytes);

#endif
