/* ******************************************************************
 * assembly.h — the assembly source that places the payload and the
 * product texts in a launcher (GNU as, x86_64 PE: C symbols carry no
 * leading underscore).
 *
 * Defines what launcher/main.cpp and launcher/product.h declare:
 * tolbek_payload_start and tolbek_payload_length in the section of
 * section.h, and tolbek_company_name, tolbek_product_name and
 * tolbek_version_text as NUL-terminated UTF-16 arrays in .rdata, written
 * as numbers so no text needs escaping.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_ASSEMBLY_H
#define TOLBEK_PACKER_ASSEMBLY_H

#include <stdint.h>

#include <string>

#include "packer/product.h"

/* `path` as a GNU as string literal: every byte outside a safe set as a
 * three-digit octal escape, so quotes, backslashes and blanks pass. */
std::string gas_string(const std::string& path);

/* The source: the blob from the file `blob_path` (length `blob_length`)
 * by .incbin, then the product texts. Texts must be valid UTF-8. */
std::string payload_assembly(const std::string& blob_path, uint64_t blob_length, const ProductTexts& texts);

#endif
