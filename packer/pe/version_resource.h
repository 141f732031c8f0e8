/* ******************************************************************
 * version_resource.h — reads the texts and numbers of a version resource
 * (VS_VERSIONINFO, resource type 16) as a program carries it.
 *
 * The resource is a tree of blocks; each block is
 *
 *   +0   u16 wLength       the block with its children, without the
 *                          padding after it
 *   +2   u16 wValueLength  the value's length: in UTF-16 units for text,
 *                          in bytes for binary
 *   +4   u16 wType         1 text, 0 binary
 *   +6   the key, UTF-16 ending in a 0 unit
 *        padding to a multiple of 4 from the resource's start
 *        the value, padding to 4, then the children, each padded to 4
 *
 * The root's key is "VS_VERSION_INFO" and its value the 52-byte
 * VS_FIXEDFILEINFO (+0 u32 signature 0xFEEF04BD, +8 u32 file version
 * high, +12 low, +16 u32 product version high, +20 low: each half two
 * u16 numbers, the high one first). Its children are "StringFileInfo",
 * holding one string table per language (the key is the language and
 * code page as 8 hex digits), each holding one block per string (key:
 * the string's name, value: the text), and "VarFileInfo".
 *
 * Every read is bounded by the resource's bytes and by the enclosing
 * block. A block shorter than its own head, or a root that is no
 * VS_VERSION_INFO, gives PeFormatError; a block whose length runs past
 * its parent is cut at the parent's end (some resource compilers count
 * the padding), and a text without its 0 unit ends with its value.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_PE_VERSION_RESOURCE_H
#define TOLBEK_PACKER_PE_VERSION_RESOURCE_H

#include <map>
#include <string>

struct VersionResource {
    /* The strings of the first string table, by name. */
    std::map<std::u16string, std::u16string> strings;
    /* The fixed part's numbers, when the root holds a VS_FIXEDFILEINFO. */
    bool has_fixed = false;
    unsigned file_version[4] = {0, 0, 0, 0};
    unsigned product_version[4] = {0, 0, 0, 0};
};

/* Reads the resource's bytes `data`. Throws PeFormatError when its blocks
 * do not fit. */
VersionResource read_version_resource(const std::string& data);

#endif
