/* ******************************************************************
 * version_resource.cpp — the texts and numbers of a version resource.
 ****************************************************************** */
#include "packer/pe/version_resource.h"

#include <functional>

#include "common/little_endian.h"

#include "packer/pe/pe_view.h"

#define BLOCK_HEAD_SIZE 6
#define BLOCK_TEXT 1
#define FIXED_INFO_SIZE 52
#define FIXED_INFO_SIGNATURE 0xFEEF04BDu

namespace {

struct Block {
    std::u16string key;
    size_t value, value_end;   /* the value's bytes */
    size_t children, end;      /* the children's bytes */
    unsigned type;
};

size_t align4(size_t offset)
{
    return (offset + 3) & ~(size_t)3;
}

unsigned u16(const std::string& data, size_t at)
{
    return read_le16(reinterpret_cast<const unsigned char*>(data.data()) + at);
}

uint32_t u32(const std::string& data, size_t at)
{
    return read_le32(reinterpret_cast<const unsigned char*>(data.data()) + at);
}

/* The block at `at`, which must end by `limit`. */
Block read_block(const std::string& data, size_t at, size_t limit)
{
    if (limit > data.size() || at > limit || limit - at < BLOCK_HEAD_SIZE) {
        throw PeFormatError("the version resource is damaged: a block is cut short");
    }
    size_t length = u16(data, at);
    if (length < BLOCK_HEAD_SIZE) throw PeFormatError("the version resource is damaged: a block is shorter than its head");
    Block block;
    block.end = length < limit - at ? at + length : limit;
    size_t value_length = u16(data, at + 2);
    block.type = u16(data, at + 4);
    size_t key = at + BLOCK_HEAD_SIZE;
    while (key + 1 < block.end && u16(data, key) != 0) {
        block.key.push_back((char16_t)u16(data, key));
        key += 2;
    }
    key += 2;
    block.value = align4(key) < block.end ? align4(key) : block.end;
    size_t value_bytes = block.type == BLOCK_TEXT ? value_length * 2 : value_length;
    block.value_end = value_bytes < block.end - block.value ? block.value + value_bytes : block.end;
    block.children = align4(block.value_end) < block.end ? align4(block.value_end) : block.end;
    return block;
}

/* Calls `visit` for each child of `parent`. */
void each_child(const std::string& data, const Block& parent, const std::function<void(const Block&)>& visit)
{
    size_t at = parent.children;
    while (at < parent.end && parent.end - at >= BLOCK_HEAD_SIZE) {
        Block child = read_block(data, at, parent.end);
        visit(child);
        at = align4(child.end);
    }
}

/* A text value up to its 0 unit or its end. */
std::u16string text_value(const std::string& data, const Block& block)
{
    std::u16string text;
    for (size_t at = block.value; at + 1 < block.value_end; at += 2) {
        char16_t unit = (char16_t)u16(data, at);
        if (unit == 0) break;
        text.push_back(unit);
    }
    return text;
}

void split_version(uint32_t high, uint32_t low, unsigned version[4])
{
    version[0] = high >> 16;
    version[1] = high & 0xFFFF;
    version[2] = low >> 16;
    version[3] = low & 0xFFFF;
}

}  // namespace

VersionResource read_version_resource(const std::string& data)
{
    Block root = read_block(data, 0, data.size());
    if (root.key != u"VS_VERSION_INFO") throw PeFormatError("the version resource is damaged: it is no VS_VERSION_INFO");
    VersionResource resource;
    if (root.value_end - root.value >= FIXED_INFO_SIZE && u32(data, root.value) == FIXED_INFO_SIGNATURE) {
        resource.has_fixed = true;
        split_version(u32(data, root.value + 8), u32(data, root.value + 12), resource.file_version);
        split_version(u32(data, root.value + 16), u32(data, root.value + 20), resource.product_version);
    }
    bool table_read = false;
    each_child(data, root, [&](const Block& file_info) {
        if (file_info.key != u"StringFileInfo" || table_read) return;
        each_child(data, file_info, [&](const Block& table) {
            if (table_read) return;
            table_read = true;
            each_child(data, table, [&](const Block& string) {
                resource.strings.emplace(string.key, text_value(data, string));
            });
        });
    });
    return resource;
}
