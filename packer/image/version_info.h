/* ******************************************************************
 * version_info.h — the version resource (VS_VERSIONINFO) of a launcher.
 *
 * Fixed part: FILEVERSION and PRODUCTVERSION from the version numbers,
 * flags mask 0x3f, no flags, FILEOS VOS_NT_WINDOWS32 (0x40004), FILETYPE
 * VFT_APP (1). Strings in block "040904b0" (US English, UTF-16):
 * CompanyName, FileDescription (the product), FileVersion,
 * OriginalFilename, ProductName, ProductVersion; VarFileInfo's
 * Translation 0x409, 1200.
 *
 * Each block is: u16 length (the block, its children included, without
 * the padding after it), u16 value length (in words for text, bytes for
 * binary), u16 type (1 text, 0 binary), the key in UTF-16 with its 0,
 * padding to 4, the value, padding to 4, the children.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_IMAGE_VERSION_INFO_H
#define TOLBEK_PACKER_IMAGE_VERSION_INFO_H

#include <string>

#include "packer/image/product.h"

/* The resource's bytes. `file_name` becomes OriginalFilename. Texts must
 * have passed product_text_problem(). Throws PackError when the texts
 * make the resource longer than its 16-bit length field allows. */
std::string version_info(const ProductTexts& texts, const std::string& file_name);

#endif
