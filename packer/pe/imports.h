/* ******************************************************************
 * imports.h — the DLLs a PE image imports, at load time and delay-loaded.
 *
 * Import directory (data directory 1): 20-byte descriptors, ended by one
 * whose fields are all zero:
 *   +12  u32 Name: RVA of the DLL's NUL-terminated name
 * Delay-load import directory (data directory 13): 32-byte descriptors,
 * ended by one whose name field is zero:
 *   +0   u32 Attributes: bit 0 set when the fields are RVAs; clear in the
 *        oldest form, whose fields are virtual addresses (ImageBase added;
 *        a value below ImageBase is read as an RVA)
 *   +4   u32 DllNameRVA
 ****************************************************************** */
#ifndef TOLBEK_PACKER_PE_IMPORTS_H
#define TOLBEK_PACKER_PE_IMPORTS_H

#include <string>
#include <vector>

#include "packer/pe/pe_view.h"

/* The names of the DLLs `image` imports, from both directories, each once
 * (compared without case), in the order met. Throws PeFormatError when a
 * descriptor or a name lies outside the image. */
std::vector<std::string> imported_dll_names(const PeView& image);

#endif
