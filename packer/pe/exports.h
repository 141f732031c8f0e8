/* ******************************************************************
 * exports.h — the names a PE image exports.
 *
 * Export directory (data directory 0), 40 bytes at its RVA:
 *   +24  u32 NumberOfNames
 *   +32  u32 AddressOfNames: RVA of NumberOfNames u32 RVAs, each of a
 *        NUL-terminated ASCII name
 * Exports by ordinal alone have no name and are not listed.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_PE_EXPORTS_H
#define TOLBEK_PACKER_PE_EXPORTS_H

#include <string>
#include <vector>

#include "packer/pe/pe_view.h"

/* The exported names, in the directory's order; empty without an export
 * directory. Throws PeFormatError when the directory or a name lies
 * outside the image. */
std::vector<std::string> exported_names(const PeView& image);

#endif
