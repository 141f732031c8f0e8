// What a packed launcher's image makes the system load before its first
// instruction. Every DLL in the import directory is loaded and initialised
// at start, in the parent and again in the child; the launcher's window,
// COM and shell functions are delay-loaded instead, so only KERNEL32 and
// the C runtime may be there. A function left out of its delay-load list
// falls back to the ordinary import library and brings its DLL back.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/launcher_run.h"

using namespace tolbek_test;

namespace {

std::string read_whole_file(const std::wstring& path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A bounds-checked view of a PE file as it lies on disk.
class PeFile {
public:
    explicit PeFile(std::string bytes) : bytes_(std::move(bytes)) {}

    template <typename T>
    const T* at(size_t offset) const
    {
        if (offset > bytes_.size() || bytes_.size() - offset < sizeof(T)) return nullptr;
        return reinterpret_cast<const T*>(bytes_.data() + offset);
    }

    const IMAGE_NT_HEADERS64* headers() const
    {
        const IMAGE_DOS_HEADER* dos = at<IMAGE_DOS_HEADER>(0);
        if (dos == nullptr || dos->e_magic != IMAGE_DOS_SIGNATURE) return nullptr;
        const IMAGE_NT_HEADERS64* nt = at<IMAGE_NT_HEADERS64>((size_t)dos->e_lfanew);
        if (nt == nullptr || nt->Signature != IMAGE_NT_SIGNATURE) return nullptr;
        return nt;
    }

    // The file offset of `rva`, or SIZE_MAX when no section holds it.
    size_t offset_of(DWORD rva) const
    {
        const IMAGE_NT_HEADERS64* nt = headers();
        size_t table = (size_t)((const char*)IMAGE_FIRST_SECTION(nt) - bytes_.data());
        for (WORD i = 0; i < nt->FileHeader.NumberOfSections; i++) {
            const IMAGE_SECTION_HEADER* section = at<IMAGE_SECTION_HEADER>(table + i * sizeof(IMAGE_SECTION_HEADER));
            if (section == nullptr) return SIZE_MAX;
            DWORD size = std::max(section->Misc.VirtualSize, section->SizeOfRawData);
            if (rva >= section->VirtualAddress && rva - section->VirtualAddress < size) {
                return section->PointerToRawData + (rva - section->VirtualAddress);
            }
        }
        return SIZE_MAX;
    }

    std::string string_at(DWORD rva) const
    {
        size_t offset = offset_of(rva);
        if (offset >= bytes_.size()) return "<outside the file>";
        size_t end = bytes_.find('\0', offset);
        return end == std::string::npos ? "<unterminated>" : bytes_.substr(offset, end - offset);
    }

private:
    std::string bytes_;
};

// The DLL names of the import directory, upper-cased and sorted.
std::vector<std::string> start_imports(const PeFile& pe)
{
    std::vector<std::string> names;
    const IMAGE_DATA_DIRECTORY& directory =
        pe.headers()->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    size_t offset = pe.offset_of(directory.VirtualAddress);
    for (;; offset += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        const IMAGE_IMPORT_DESCRIPTOR* descriptor = pe.at<IMAGE_IMPORT_DESCRIPTOR>(offset);
        if (descriptor == nullptr) {
            ADD_FAILURE() << "the import directory runs past the end of the file";
            break;
        }
        if (descriptor->Name == 0) break;
        std::string name = pe.string_at(descriptor->Name);
        std::transform(name.begin(), name.end(), name.begin(), [](char c) { return (char)toupper((unsigned char)c); });
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(StartImports, PackedLauncherLoadsOnlyKernelAndRuntimeAtStart)
{
    for (const wchar_t* name : {L"app", L"splash"}) {
        SCOPED_TRACE(testing::Message() << "launcher " << narrow(name));
        PeFile pe(read_whole_file(launcher_path(name)));
        ASSERT_NE(pe.headers(), nullptr) << "not a PE file";
        ASSERT_EQ(pe.headers()->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
        EXPECT_EQ(start_imports(pe), (std::vector<std::string>{"KERNEL32.DLL", "MSVCRT.DLL"}));
    }
}

}  // namespace
