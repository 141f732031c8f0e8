/* ******************************************************************
 * payload_check.h — whether a file is a payload blob (common/payload_layout.h),
 * checked by its frame and the bytes around it, without decoding.
 *
 * A payload starts with the magic "VRX" and a Zstandard frame header
 * (magic 0xFD2FB528, then the frame header descriptor); it ends with the
 * trailer, a u64 equal to the number of bytes before it, preceded by
 * the two zero filler bytes. The frame's window must fit the launcher's
 * (at most 2^27 bytes, the layout's window log 27; a single-segment frame
 * declares its window as its content size). Bytes after the frame and
 * before the filler are not read by the launcher and are allowed.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_CHECK_PAYLOAD_CHECK_H
#define TOLBEK_PACKER_CHECK_PAYLOAD_CHECK_H

#include <stdint.h>

#include <string>

/* Why the `size` bytes at `data` are not a payload ("its trailer does
 * not give its length"), or "" when they look like one. */
std::string payload_problem(const unsigned char* data, uint64_t size);

/* Throws PackError "--blob 'path' is not a payload: <why>". */
void check_payload_file(const std::string& path);

#endif
