/* ******************************************************************
 * pack_settings.cpp — the packer's frame settings, as the packer has them.
 *
 *   bench_pack_settings
 *
 * Prints "level=N window_log=N job_size=N threads=N": the default level,
 * the fixed window log, the job size and the default number of workers of
 * `tolbek-pack blob`. The packer benchmark gives the same settings to the
 * zstd command it compares with, so the two cannot drift apart; this file
 * is the one place that names where the packer keeps them.
 ****************************************************************** */
#include <stdio.h>

#include "packer/payload/writer.h"
#include "common/payload_layout.h"

int main(void)
{
    printf("level=%d window_log=%d job_size=%u threads=%d\n", PACK_DEFAULT_LEVEL, PAYLOAD_WINDOW_LOG,
           (unsigned)PACK_JOB_SIZE, default_thread_count());
    return 0;
}
