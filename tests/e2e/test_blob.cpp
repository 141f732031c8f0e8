#include "tests/e2e/test_blob.h"

#include <windows.h>

#include <cstdint>

#include <zstd.h>

namespace tolbek_test {

static void append_u64(std::string* out, uint64_t value)
{
    for (int i = 0; i < 8; i++) out->push_back((char)((value >> (8 * i)) & 0xFF));
}

static void append_name(std::string* out, const std::wstring& name)
{
    for (wchar_t unit : name) {
        out->push_back((char)(unit & 0xFF));
        out->push_back((char)((unit >> 8) & 0xFF));
    }
    out->append(2, '\0');
}

std::string make_entry_stream(const std::vector<BlobEntry>& entries)
{
    std::string stream;
    for (const BlobEntry& entry : entries) {
        append_name(&stream, entry.name);
        append_u64(&stream, entry.content.size());
        stream += entry.content;
    }
    stream.append(2, '\0');
    return stream;
}

std::string blob_around_frame(const std::string& frame)
{
    std::string blob = "VRX" + frame;
    blob.append(2, '\0');
    append_u64(&blob, blob.size());
    return blob;
}

std::string make_payload_blob(const std::vector<BlobEntry>& entries)
{
    std::string stream = make_entry_stream(entries);
    std::string frame(ZSTD_compressBound(stream.size()), '\0');
    size_t length = ZSTD_compress(frame.data(), frame.size(), stream.data(), stream.size(), 3);
    if (ZSTD_isError(length)) return std::string();
    frame.resize(length);
    return blob_around_frame(frame);
}

bool write_blob_file(const std::wstring& path, const std::string& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    BOOL ok = WriteFile(file, bytes.data(), (DWORD)bytes.size(), &written, nullptr);
    CloseHandle(file);
    return ok && written == bytes.size();
}

std::string pattern_bytes(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; i++) bytes[i] = (char)(i % 251);
    return bytes;
}

}  // namespace tolbek_test
