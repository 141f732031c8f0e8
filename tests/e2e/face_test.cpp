// The face a program's launcher takes from its program, read back the way
// Windows reads it: the resource functions on both files loaded as data
// (the first icon group, as the shell picks it, each icon it names, the
// version resource), the version functions for the texts Explorer shows,
// and the subsystem in the launcher's headers. The fixtures are the face
// program (tests/fixtures/face_program.rc) and the launchers packed from
// it.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <string>

#include "tests/e2e/launcher_run.h"

namespace {

struct Face {
    bool loaded = false;
    std::string group;                 // the first icon group's bytes
    std::map<WORD, std::string> icons; // each icon the group names
    std::string version;               // RT_VERSION 1
};

std::string resource_bytes(HMODULE module, LPCWSTR name, LPCWSTR type)
{
    HRSRC found = FindResourceW(module, name, type);
    if (found == nullptr) return std::string();
    HGLOBAL loaded = LoadResource(module, found);
    const char* bytes = static_cast<const char*>(LockResource(loaded));
    return bytes == nullptr ? std::string() : std::string(bytes, SizeofResource(module, found));
}

BOOL CALLBACK first_name(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR found)
{
    std::wstring* out = reinterpret_cast<std::wstring*>(found);
    // A numbered group as "#N", which FindResourceW takes as the id.
    *out = IS_INTRESOURCE(name) ? L"#" + std::to_wstring((ULONG_PTR)name) : std::wstring(name);
    return FALSE;
}

Face face_of(const std::wstring& path)
{
    Face face;
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (module == nullptr) return face;
    face.loaded = true;
    std::wstring group_name;
    EnumResourceNamesW(module, RT_GROUP_ICON, first_name, reinterpret_cast<LONG_PTR>(&group_name));
    if (!group_name.empty()) face.group = resource_bytes(module, group_name.c_str(), RT_GROUP_ICON);
    // The group: 6-byte head with the count at +4, 14-byte entries whose
    // last two bytes are an RT_ICON id.
    for (size_t at = 6; face.group.size() >= 6 && at + 14 <= face.group.size(); at += 14) {
        WORD id = (WORD)((unsigned char)face.group[at + 12] | (unsigned char)face.group[at + 13] << 8);
        face.icons[id] = resource_bytes(module, MAKEINTRESOURCEW(id), RT_ICON);
    }
    face.version = resource_bytes(module, MAKEINTRESOURCEW(1), RT_VERSION);
    FreeLibrary(module);
    return face;
}

// The string `name` of the version resource's US English table, as
// Explorer's properties read it.
std::wstring version_string(const std::wstring& path, const std::wstring& name)
{
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    if (size == 0) return L"<no version resource>";
    std::string data(size, '\0');
    if (!GetFileVersionInfoW(path.c_str(), 0, size, &data[0])) return L"<unreadable>";
    wchar_t* value = nullptr;
    UINT length = 0;
    std::wstring query = L"\\StringFileInfo\\040904b0\\" + name;
    if (!VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &length)) return L"<missing>";
    return std::wstring(value);
}

// The subsystem field of the file's optional header.
WORD subsystem_of(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    char head[4096] = {};
    DWORD read = 0;
    ReadFile(file, head, sizeof(head), &read, nullptr);
    CloseHandle(file);
    LONG pe = reinterpret_cast<IMAGE_DOS_HEADER*>(head)->e_lfanew;
    if (pe <= 0 || (DWORD)pe + sizeof(IMAGE_NT_HEADERS64) > read) return 0;
    return reinterpret_cast<IMAGE_NT_HEADERS64*>(head + pe)->OptionalHeader.Subsystem;
}

std::wstring program_path(const std::wstring& name)
{
    wchar_t own[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH);
    std::wstring folder(own, length);
    return folder.substr(0, folder.find_last_of(L'\\')) + L"\\" + name + L".exe";
}

}  // namespace

TEST(LauncherFace, CarriesTheProgramsFirstIconGroupItsIconsAndItsVersionByteForByte)
{
    struct {
        const wchar_t* launcher;
        const wchar_t* program;
        WORD subsystem;
    } cases[] = {
        {L"face_gui", L"face_program", IMAGE_SUBSYSTEM_WINDOWS_GUI},
        {L"face_console", L"face_console_program", IMAGE_SUBSYSTEM_WINDOWS_CUI},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "launcher " << c.launcher);
        Face program = face_of(program_path(c.program));
        Face launcher = face_of(tolbek_test::launcher_path(c.launcher));
        ASSERT_TRUE(program.loaded && launcher.loaded);
        ASSERT_FALSE(program.group.empty());
        // The named group, which comes first: three icons, not the
        // numbered group's one.
        EXPECT_EQ(program.icons.size(), 3u);
        EXPECT_EQ(launcher.group, program.group);
        EXPECT_EQ(launcher.icons, program.icons);
        for (const auto& [id, bytes] : launcher.icons) EXPECT_FALSE(bytes.empty()) << "icon " << id;
        ASSERT_FALSE(program.version.empty());
        EXPECT_EQ(launcher.version, program.version);
        EXPECT_EQ(subsystem_of(tolbek_test::launcher_path(c.launcher)), c.subsystem);
        EXPECT_EQ(subsystem_of(program_path(c.program)), c.subsystem);
        EXPECT_EQ(version_string(tolbek_test::launcher_path(c.launcher), L"CompanyName"), L"Face Fixture Co");
        EXPECT_EQ(version_string(tolbek_test::launcher_path(c.launcher), L"LegalCopyright"), L"Tolbek tests");
    }
}

TEST(LauncherFace, OptionsReplaceTheIconTheTextsAndTheKind)
{
    // --console --icon (the kit's icon) --company "Restyled Co": the
    // version resource is written from the texts, those not given taken
    // from the program's.
    std::wstring restyled = tolbek_test::launcher_path(L"face_restyled");
    Face program = face_of(program_path(L"face_program"));
    Face launcher = face_of(restyled);
    ASSERT_TRUE(launcher.loaded);
    EXPECT_FALSE(launcher.group.empty());
    EXPECT_NE(launcher.group, program.group);
    EXPECT_NE(launcher.version, program.version);
    EXPECT_EQ(version_string(restyled, L"CompanyName"), L"Restyled Co");
    EXPECT_EQ(version_string(restyled, L"ProductName"), L"Face Fixture");
    EXPECT_EQ(version_string(restyled, L"ProductVersion"), L"3.1.4.0");
    EXPECT_EQ(version_string(restyled, L"LegalCopyright"), L"<missing>");
    EXPECT_EQ(subsystem_of(restyled), IMAGE_SUBSYSTEM_WINDOWS_CUI);
}
