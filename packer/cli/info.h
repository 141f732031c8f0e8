/* ******************************************************************
 * info.h — `tolbek-pack info FILE`: what a launcher will do, read from
 * its headers, its settings head and its payload's first entry.
 *
 * One field per line, "name: value", in this order:
 *   kind: GUI | console            the launcher's subsystem
 *   mode: DLL | program            program: PACK_SECTION_FLAG_PROGRAM
 *   entry: NAME                    the first entry, which it loads or starts
 *   template: TEMPLATE             the extraction folder's template
 *   template-source: default | chosen
 *   folder: per-run | kept         kept: the template names no per-run value
 *   company: TEXT
 *   product: TEXT
 *   version: A.B.C.D
 *   payload-identity: 16 hex digits  the XXH64 the head records with a
 *                                  chosen template, else computed the same
 *                                  way from the blob
 *   payload-size: N                the blob's length in bytes
 *   payload-outside: yes | no      the blob lies past the image's sections
 *   signed: yes | no               a certificate directory is present
 *   execution-level: LEVEL         what its manifest asks Windows for:
 *                                  asInvoker, highestAvailable or
 *                                  requireAdministrator, with ", uiAccess"
 *                                  when that is true; "none" without a
 *                                  requestedExecutionLevel
 *   keep-versions: N | all         a kept folder only: what --keep-versions
 *                                  gave
 *   folder-path: PATH              a kept folder only, and only on Windows:
 *                                  the template expanded for this user here
 *                                  (packer/check/template_expansion.h)
 * Scripts may rely on the names; fields may be added later.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_CLI_INFO_H
#define TOLBEK_PACKER_CLI_INFO_H

#include <stdio.h>

#include <string>

/* Prints the fields of the launcher `path` to `out`. Throws PackError,
 * before printing anything, for a file that is not a launcher made by
 * tolbek-pack or whose settings or payload are damaged. */
void print_launcher_info(const std::string& path, FILE* out);

#endif
