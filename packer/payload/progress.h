/* ******************************************************************
 * progress.h — the one updating progress line of a long packing run.
 *
 * Drawn on standard error only when it is a terminal and --quiet is not
 * given, so logs and scripts see nothing of it. Redrawn at most a few
 * times a second; the line is cleared when the work ends.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_PROGRESS_H
#define TOLBEK_PACKER_PROGRESS_H

#include <stdint.h>

#include <vector>

struct Progress {
    bool enabled;
    uint64_t total_files, total_bytes;
    uint64_t done_files;              /* files compressed in full */
    uint64_t done_bytes;              /* input compressed so far */
    uint64_t output_bytes;            /* compressed output so far */
    double start_time, last_draw_time;
    /* Entry-stream offset at which each file fed so far ends, in order:
     * the compressor buffers whole jobs, so a file counts as done only
     * once its last byte has been compressed, like the byte count. */
    std::vector<uint64_t> file_ends;
};

/* Starts counting towards `files` files of `bytes` bytes in total. Draws
 * only when `wanted` and standard error is a terminal. */
void progress_start(Progress* progress, bool wanted, uint64_t files, uint64_t bytes);

/* Sets the totals counted towards, for a payload whose entries are still
 * being found. */
void progress_set_totals(Progress* progress, uint64_t files, uint64_t bytes);

/* Starts counting again from nothing, for the packing that starts over
 * (writer.cpp). */
void progress_restart(Progress* progress);

/* Records the totals so far: input bytes compressed (not merely handed to
 * the compressor, which buffers whole jobs) and output bytes produced.
 * Redraws when the last drawing is old enough. */
void progress_update(Progress* progress, uint64_t input_total, uint64_t output_total);

/* Records that one more file has been fed to the compressor, its
 * content ending at entry-stream offset `stream_end`. */
void progress_file_fed(Progress* progress, uint64_t stream_end);

/* Clears the line. Safe to call when nothing was drawn. */
void progress_finish(Progress* progress);

#endif
