/* ******************************************************************
 * progress.cpp — the one updating progress line of a long packing run.
 ****************************************************************** */
#include "packer/payload/progress.h"

#include <stdio.h>

#include <chrono>

#include "packer/platform/terminal.h"

/* Seconds between two drawings. */
static const double REDRAW_INTERVAL = 0.25;

/* Monotonic time in seconds. */
static double now_seconds(void)
{
    // The steady clock ignores changes to the system time, but its epoch is arbitrary: only
    // differences between two values mean something.
    std::chrono::duration<double> since_epoch = std::chrono::steady_clock::now().time_since_epoch();
    return since_epoch.count();
}

void progress_start(Progress* progress, bool wanted, uint64_t files, uint64_t bytes)
{
    *progress = Progress{};
    // Switches the drawing only; the counts are kept either way.
    progress->enabled = wanted && error_stream_is_terminal();
    progress->total_files = files;
    progress->total_bytes = bytes;
    progress->start_time = now_seconds();
    // Counts as a drawing, so the first line appears a full interval after the start and a very
    // short run shows none.
    progress->last_draw_time = progress->start_time;
}

void progress_set_totals(Progress* progress, uint64_t files, uint64_t bytes)
{
    progress->total_files = files;
    progress->total_bytes = bytes;
}

// Keeps the totals, `enabled` and the time of the last drawing, so a restart does not bring the
// next redraw forward.
void progress_restart(Progress* progress)
{
    progress->done_files = 0;
    progress->done_bytes = 0;
    progress->output_bytes = 0;
    // Must be emptied together with `done_files`, which indexes it; the new run's offsets begin at
    // zero again.
    progress->file_ends.clear();
    progress->start_time = now_seconds();
}

/*-*******************************************************
 *  Drawing
 *********************************************************/

static double mebibytes(uint64_t bytes)
{
    return (double)bytes / (1024.0 * 1024.0);
}

/* Redraws the line in place. */
static void draw(const Progress* progress, double now)
{
    double elapsed = now - progress->start_time;
    // The average since the start, not the current speed.
    double speed = elapsed > 0 ? (double)progress->done_bytes / elapsed : 0;
    // Input over output: 300 MiB packed into 100 MiB shows 3.00.
    double ratio = progress->output_bytes > 0 ? (double)progress->done_bytes / (double)progress->output_bytes : 1;
    unsigned percent = progress->total_bytes > 0 ? (unsigned)(100 * progress->done_bytes / progress->total_bytes) : 100;
    // \r goes back to the first column and \033[K erases to the end of the line, so a shorter text
    // leaves no remains of a longer one.
    fprintf(stderr, "\r\033[Kfiles %llu/%llu  %.1f/%.1f MiB (%u%%)  ratio %.2f  %.1f MiB/s  ",
            (unsigned long long)progress->done_files, (unsigned long long)progress->total_files,
            mebibytes(progress->done_bytes), mebibytes(progress->total_bytes), percent, ratio,
            mebibytes((uint64_t)speed));
    if (speed > 0) {
        // The subtraction cannot wrap, because progress_update() caps `done_bytes` at the total
        // just before drawing. With 300 MiB left at 4 MiB/s this is 75 seconds, shown as 1:15.
        long left = (long)((double)(progress->total_bytes - progress->done_bytes) / speed);
        fprintf(stderr, "%ld:%02ld left", left / 60, left % 60);
    } else {
        /* Nothing compressed yet: no estimate rather than a wrong one. */
        fputs("-:-- left", stderr);
    }
    fflush(stderr);
}

void progress_update(Progress* progress, uint64_t input_total, uint64_t output_total)
{
    /* The input also holds the names and sizes of the entry stream. */
    progress->done_bytes = input_total < progress->total_bytes ? input_total : progress->total_bytes;
    progress->output_bytes = output_total;
    // File ends are stream offsets, names and size fields included, so they are compared with the
    // uncapped `input_total`. With ends 100, 250 and 400, an input of 260 gives two files done;
    // the next call goes on from the third.
    while (progress->done_files < progress->file_ends.size() &&
           progress->file_ends[progress->done_files] <= input_total) {
        progress->done_files++;
    }
    if (!progress->enabled) return;
    double now = now_seconds();
    if (now - progress->last_draw_time < REDRAW_INTERVAL) return;
    progress->last_draw_time = now;
    draw(progress, now);
}

void progress_file_fed(Progress* progress, uint64_t stream_end)
{
    progress->file_ends.push_back(stream_end);
}

void progress_finish(Progress* progress)
{
    if (!progress->enabled) return;
    fputs("\r\033[K", stderr);
    fflush(stderr);
    // Later updates still count but draw nothing, and a second call returns at once.
    progress->enabled = false;
}
