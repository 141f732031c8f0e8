/* ******************************************************************
 * limits.h — the largest launcher the packer writes.
 *
 * Image: the launcher's SizeOfImage (headers and every section as
 * mapped) stays below 2 GiB. Microsoft documents 2 GB as the most a
 * process's image and static data may take, on 64-bit Windows as on
 * 32-bit ("Memory Limits for Windows and Windows Server Releases": static
 * data and stack, 2 GB). Wine maps larger images, so the Windows tests
 * cannot show this limit; the threshold follows the documentation.
 *
 * File: a launcher is at most 4 GiB - 1 MiB. Authenticode finds the
 * certificate table that signing appends after the last section by a
 * 32-bit file offset and a 32-bit length, so a signed launcher must end
 * below 4 GiB; the last MiB is kept for the signature.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_IMAGE_LIMITS_H
#define TOLBEK_PACKER_IMAGE_LIMITS_H

#include <stdint.h>

#include <string>

#define LAUNCHER_IMAGE_LIMIT 0x80000000ull          /* SizeOfImage stays below */
#define LAUNCHER_FILE_LIMIT 0xFFF00000ull           /* the file's size is at most */

struct LauncherLimits {
    uint64_t image; /* SizeOfImage must stay below */
    uint64_t file;  /* the file's size is at most */
};

/* The limits above. A packer built with its tests (TOLBEK_PACK_TEST_LIMITS
 * defined) takes smaller ones from the environment variable of that name,
 * "IMAGE FILE" in bytes, so that tests reach them with small inputs; the
 * released packer has no such variable. */
LauncherLimits launcher_limits(void);

/* The one line of the refusal of a launcher past each limit. */
std::string image_limit_refusal(const LauncherLimits& limits);
std::string file_limit_refusal(const LauncherLimits& limits);

#endif
