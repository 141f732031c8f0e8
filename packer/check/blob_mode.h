/* ******************************************************************
 * blob_mode.h — whether a payload file holds what `link` was told.
 *
 * A payload written by `blob --exe` starts with a program, one written by
 * `blob --dll` with a DLL; nothing else in the payload tells them apart.
 * `link` takes the mode from its own command line (a bare --exe) and
 * checks it against the first entry's content, decoding only the first
 * bytes of it (its headers): a launcher that would start a DLL as a
 * program, or load a program as a DLL, is refused before it is written.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_CHECK_BLOB_MODE_H
#define TOLBEK_PACKER_CHECK_BLOB_MODE_H

#include <stdint.h>

#include <string>

/* Bytes of the first entry read to judge it; PE headers and section
 * tables lie well within them. */
#define BLOB_MODE_HEAD_BYTES (64u * 1024u)

/* With `program`, throws PackError unless the first entry of the payload
 * file `path` is a program examine_program() accepts; without it, when
 * the first entry is a PE program (a PE image without IMAGE_FILE_DLL).
 * The line names the entry and the --exe the command line lacks or has
 * in vain. Without `program`, a payload whose first entry cannot be
 * decoded that far passes (link takes a payload as it is); with it, it is
 * refused. */
void check_blob_mode(const std::string& path, bool program);

#endif
