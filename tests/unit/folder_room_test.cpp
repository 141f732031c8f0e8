// The folder room's rules, called in this process on records of the tests'
// own (folder/extraction_folder.h): the walk that makes missing folders
// above a path, making a folder as a hold with the private descriptor,
// opening a folder by its identity, removing only the held folder, two
// walks in one process, whom a kept folder and its ancestors let write,
// and what a start makes of a kept folder it finds. What ends the process
// (a refused folder, a failing walk) runs in core_probe instead
// (tests/e2e).
//
// Where the tests stand between the core and the system: CreateDirectoryW
// and GetTokenInformation through this program's import slots, swapped for
// one test's time; NtCreateFile and NtQuerySecurityObject, which the core
// looks up once per process and keeps, through forwarding functions handed
// out from this program's start on, which a test points elsewhere for its
// own time.
#include <windows.h>
#include <sddl.h>
#include <winternl.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/launcher_run.h"
#include "tests/e2e/test_blob.h"
#include "tests/fixtures/import_slot.h"
#include "tests/fixtures/security_answer.h"

#include "folder/extraction_folder.h"
#include "folder/folder_handle.h"
#include "folder/folder_trust.h"
#include "folder/kept_folder.h"
#include "folder/sweep.h"
#include "launcher/role.h"
#include "launcher/state.h"
#include "paths/environment.h"
#include "paths/path_buffer.h"
#include "paths/random_name.h"
#include "payload/extract.h"
#include "payload/stream.h"

using namespace tolbek_test;

extern "C" void* __imp_CreateDirectoryW;
extern "C" void* __imp_GetTokenInformation;

namespace {

/*-*******************************************************
 *  Records, payloads, streams
 *********************************************************/

// A record of the test's own over a buffer of its own. Its hold is closed
// when the test ends, before the work folder goes.
struct OwnRecord {
    wchar_t path[PATH_BUFFER_CAPACITY];
    ExtractionFolder folder;

    explicit OwnRecord(const std::wstring& folder_path)
    {
        path[0] = L'\0';
        path_copy(path, PATH_BUFFER_CAPACITY, folder_path.c_str());
        folder_record_init(&folder, path);
    }
    ~OwnRecord()
    {
        HANDLE hold = folder_take_hold(&folder);
        if (hold != nullptr) CloseHandle(hold);
        free(folder.listing.units);
    }
    OwnRecord(const OwnRecord&) = delete;
    OwnRecord& operator=(const OwnRecord&) = delete;
};

// The walk of `entries` into the record's folder, as a parent extracts.
void extract_entries(ExtractionFolder* folder, const std::vector<BlobEntry>& entries)
{
    std::string blob = make_payload_blob(entries);
    payload_set_blob(reinterpret_cast<const unsigned char*>(blob.data()), blob.size());
    payload_open();
    folder_extract(folder);
    payload_close();
}

// What the core writes to standard error while `step` runs.
std::string error_stream_of(const std::function<void()>& step)
{
    testing::internal::CaptureStderr();
    step();
    return testing::internal::GetCapturedStderr();
}

// The launch markers of this process's environment, put back as they were
// when the test ends: a parent's steps set them.
class LaunchMarkersKept {
public:
    LaunchMarkersKept()
    {
        for (const char* name : NAMES) saved_[name] = environment_get(name);
    }
    ~LaunchMarkersKept()
    {
        for (auto& [name, value] : saved_) {
            if (value != nullptr) {
                environment_set(name, value);
                free(value);
            } else {
                environment_unset(name);
            }
        }
    }

private:
    static constexpr const char* NAMES[] = {ENV_ONEFILE_PARENT, ENV_ONEFILE_START, ENV_ONEFILE_TIME_US,
                                            ENV_ONEFILE_RANDOM, ENV_ONEFILE_TARGET, ENV_ONEFILE_FOLDER_ID};
    std::map<const char*, wchar_t*> saved_;
};

// Relative path -> bytes of every file below `root`.
std::map<std::wstring, std::string> folder_contents(const std::wstring& root, const std::wstring& relative = L"")
{
    std::map<std::wstring, std::string> contents;
    std::wstring folder = relative.empty() ? root : root + L"\\" + relative;
    for (const std::wstring& name : folder_entries(folder)) {
        std::wstring path = relative.empty() ? name : relative + L"\\" + name;
        if (is_directory(root + L"\\" + path)) {
            contents.merge(folder_contents(root, path));
        } else {
            contents[path] = read_file(root + L"\\" + path);
        }
    }
    return contents;
}

// Relative path -> bytes of `entries`, as folder_contents gives them.
std::map<std::wstring, std::string> folder_files(const std::vector<BlobEntry>& entries)
{
    std::map<std::wstring, std::string> files;
    for (const BlobEntry& entry : entries) files[entry.name] = entry.content;
    return files;
}

// Volume serial and file index of the object open as `handle`, as text;
// empty when the system gives none.
std::string object_identity(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(handle, &information)) return "";
    return std::to_string(information.dwVolumeSerialNumber) + ":" + std::to_string(information.nFileIndexHigh) +
           ":" + std::to_string(information.nFileIndexLow);
}

HANDLE open_folder(const std::wstring& path, DWORD access)
{
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

std::string object_identity(const std::wstring& path)
{
    HANDLE handle = open_folder(path, FILE_READ_ATTRIBUTES);
    if (handle == INVALID_HANDLE_VALUE) return "";
    std::string identity = object_identity(handle);
    CloseHandle(handle);
    return identity;
}

// The access a handle was granted (NtQueryObject, ObjectBasicInformation).
bool granted_access(HANDLE handle, ACCESS_MASK* granted)
{
    typedef LONG(NTAPI * QueryObjectFunction)(HANDLE, OBJECT_INFORMATION_CLASS, PVOID, ULONG, PULONG);
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    QueryObjectFunction query =
        ntdll != nullptr ? (QueryObjectFunction)(void*)GetProcAddress(ntdll, "NtQueryObject") : nullptr;
    PUBLIC_OBJECT_BASIC_INFORMATION information;
    ULONG length = 0;
    if (query == nullptr || query(handle, ObjectBasicInformation, &information, sizeof(information), &length) < 0) {
        return false;
    }
    *granted = information.GrantedAccess;
    return true;
}

/*-*******************************************************
 *  Security descriptors as text
 *********************************************************/

std::string sid_text(PSID sid)
{
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return "<bad sid " + std::to_string(GetLastError()) + ">";
    std::string result = narrow(text);
    LocalFree(text);
    return result;
}

// The token's user, asked before any token query is swapped.
std::string token_user_sid()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "<no token>";
    DWORD buffer[256];
    DWORD needed = 0;
    BOOL got = GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &needed);
    CloseHandle(token);
    return got ? sid_text(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid) : "<no user>";
}

// A folder creation's security in one line: "length=ok|bad inherit=<0|1>
// control=<hex>", then per ACE " | type=<n> flags=<hex> mask=<hex> sid=<SID>".
std::string security_line(const SECURITY_ATTRIBUTES* attributes)
{
    if (attributes == nullptr || attributes->lpSecurityDescriptor == nullptr) return "no-descriptor";
    PSECURITY_DESCRIPTOR descriptor = attributes->lpSecurityDescriptor;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!GetSecurityDescriptorControl(descriptor, &control, &revision)) {
        return "control-failed=" + std::to_string(GetLastError());
    }
    char head[80];
    snprintf(head, sizeof(head), "length=%s inherit=%d control=0x%04x",
             attributes->nLength == sizeof(*attributes) ? "ok" : "bad", (int)attributes->bInheritHandle,
             (unsigned)control);
    std::string line = head;
    BOOL present = FALSE, defaulted = FALSE;
    PACL acl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted) || !present || acl == nullptr) {
        return line + " no-dacl";
    }
    for (DWORD i = 0; i < acl->AceCount; i++) {
        ACE_HEADER* header = nullptr;
        if (!GetAce(acl, i, reinterpret_cast<void**>(&header))) return line + " ace-failed";
        char ace_text[80];
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            snprintf(ace_text, sizeof(ace_text), " | type=%u", (unsigned)header->AceType);
            line += ace_text;
            continue;
        }
        ACCESS_ALLOWED_ACE* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
        snprintf(ace_text, sizeof(ace_text), " | type=%u flags=0x%02x mask=0x%08lx sid=", (unsigned)header->AceType,
                 (unsigned)header->AceFlags, (unsigned long)ace->Mask);
        line += ace_text + sid_text(&ace->SidStart);
    }
    return line;
}

/*-*******************************************************
 *  Where the tests stand between the core and the system
 *********************************************************/

typedef LONG(NTAPI* NtCreateFileFunction)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                          ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
typedef LONG(NTAPI* QuerySecurityFunction)(HANDLE, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR, ULONG, PULONG);
typedef BOOL(WINAPI* CreateDirectoryFunction)(LPCWSTR, LPSECURITY_ATTRIBUTES);
typedef BOOL(WINAPI* TokenInformationFunction)(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD, PDWORD);

NtCreateFileFunction RealNtCreateFile;
QuerySecurityFunction RealNtQuerySecurityObject;

// What a test makes of the two looked-up functions; empty: the system's.
std::function<void(const OBJECT_ATTRIBUTES* object, ULONG disposition, ULONG options, LONG status)> SeeNtCreateFile;
std::function<std::optional<std::wstring>(HANDLE object)> AnswerSecurityQuery;

LONG NTAPI forwarding_nt_create_file(PHANDLE handle, ACCESS_MASK access, POBJECT_ATTRIBUTES object,
                                     PIO_STATUS_BLOCK status, PLARGE_INTEGER size, ULONG attributes, ULONG share,
                                     ULONG disposition, ULONG options, PVOID ea, ULONG ea_length)
{
    LONG result = RealNtCreateFile(handle, access, object, status, size, attributes, share, disposition, options, ea,
                                   ea_length);
    if (SeeNtCreateFile) SeeNtCreateFile(object, disposition, options, result);
    return result;
}

std::wstring with_user(std::wstring sddl)
{
    std::wstring user = widen(token_user_sid());
    for (size_t at; (at = sddl.find(L"{USER}")) != std::wstring::npos;) sddl.replace(at, 6, user);
    return sddl;
}

// NtQuerySecurityObject answered from SDDL ("{USER}": the token's user).
LONG answer_from_sddl(const std::wstring& sddl, PSECURITY_DESCRIPTOR out, ULONG length, PULONG needed)
{
    return answer_security_query(with_user(sddl).c_str(), out, length, needed);
}

LONG NTAPI forwarding_query_security(HANDLE object, SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR out, ULONG length,
                                     PULONG needed)
{
    std::optional<std::wstring> sddl = AnswerSecurityQuery ? AnswerSecurityQuery(object) : std::nullopt;
    if (sddl) return answer_from_sddl(*sddl, out, length, needed);
    return RealNtQuerySecurityObject(object, what, out, length, needed);
}

// Before any test, so before the core's first lookup.
const bool LookupsForwarded =
    hook_looked_up_function("NtCreateFile", (void*)forwarding_nt_create_file, (void**)&RealNtCreateFile) &&
    hook_looked_up_function("NtQuerySecurityObject", (void*)forwarding_query_security,
                            (void**)&RealNtQuerySecurityObject);

// Every security query answered by `answer` while this lives.
class SecurityAnswers {
public:
    explicit SecurityAnswers(std::function<std::optional<std::wstring>(HANDLE)> answer)
    {
        AnswerSecurityQuery = std::move(answer);
    }
    ~SecurityAnswers() { AnswerSecurityQuery = nullptr; }
};

// One folder creation the core asked for.
struct FolderCreation {
    size_t length;         // of the path as CreateDirectoryW got it; 0 for NtCreateFile
    bool made;
    std::string security;  // security_line of what it was made with
};

CreateDirectoryFunction RealCreateDirectoryW;
std::vector<FolderCreation>* Creations;

BOOL WINAPI recording_create_directory(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes)
{
    BOOL made = RealCreateDirectoryW(path, attributes);
    DWORD code = GetLastError();
    Creations->push_back({wcslen(path), made != FALSE, security_line(attributes)});
    SetLastError(code);
    return made;
}

// Every folder creation of the core while this lives: CreateDirectoryW
// calls, and NtCreateFile calls with FILE_CREATE for a folder.
class CreationRecorder {
public:
    CreationRecorder()
    {
        Creations = &seen_;
        RealCreateDirectoryW =
            (CreateDirectoryFunction)replace_import_slot(&__imp_CreateDirectoryW, (void*)recording_create_directory);
        SeeNtCreateFile = [this](const OBJECT_ATTRIBUTES* object, ULONG disposition, ULONG options, LONG status) {
            if (disposition != 2 || (options & 1) == 0) return;
            SECURITY_ATTRIBUTES seen = {sizeof(seen), object->SecurityDescriptor, FALSE};
            seen_.push_back({0, status >= 0, security_line(&seen)});
        };
    }
    ~CreationRecorder()
    {
        SeeNtCreateFile = nullptr;
        if (RealCreateDirectoryW != nullptr) replace_import_slot(&__imp_CreateDirectoryW, (void*)RealCreateDirectoryW);
        Creations = nullptr;
    }
    bool active() const { return LookupsForwarded && RealCreateDirectoryW != nullptr; }
    const std::vector<FolderCreation>& seen() const { return seen_; }

private:
    std::vector<FolderCreation> seen_;
};

TokenInformationFunction RealGetTokenInformation;

// A token inside AppContainer S-1-15-2-1-2-3-4-5-6-7; every other query is
// answered by the system.
BOOL WINAPI app_container_token_information(HANDLE token, TOKEN_INFORMATION_CLASS kind, LPVOID buffer, DWORD size,
                                            PDWORD needed)
{
    if (kind == TokenIsAppContainer) {
        *needed = sizeof(DWORD);
        if (size < sizeof(DWORD)) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        *static_cast<DWORD*>(buffer) = 1;
        return TRUE;
    }
    if (kind == TokenAppContainerSid) {
        PSID sid = nullptr;
        if (!ConvertStringSidToSidW(L"S-1-15-2-1-2-3-4-5-6-7", &sid)) return FALSE;
        DWORD sid_length = GetLengthSid(sid);
        *needed = sizeof(TOKEN_APPCONTAINER_INFORMATION) + sid_length;
        if (size < *needed) {
            LocalFree(sid);
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        TOKEN_APPCONTAINER_INFORMATION* information = static_cast<TOKEN_APPCONTAINER_INFORMATION*>(buffer);
        information->TokenAppContainer = static_cast<PSID>(information + 1);
        CopySid(sid_length, information->TokenAppContainer, sid);
        LocalFree(sid);
        return TRUE;
    }
    return RealGetTokenInformation(token, kind, buffer, size, needed);
}

// The process seen as inside an AppContainer while this lives.
class InsideAppContainer {
public:
    InsideAppContainer()
    {
        RealGetTokenInformation = (TokenInformationFunction)replace_import_slot(
            &__imp_GetTokenInformation, (void*)app_container_token_information);
    }
    ~InsideAppContainer()
    {
        if (RealGetTokenInformation != nullptr) {
            replace_import_slot(&__imp_GetTokenInformation, (void*)RealGetTokenInformation);
        }
    }
    bool active() const { return RealGetTokenInformation != nullptr; }
};

/*-*******************************************************
 *  The walk up and back down
 *********************************************************/

struct WalkCase {
    const char* name;
    int missing;     // folders missing below the work folder, one per level
    int level_size;  // code units of each missing folder's name
    bool long_form;  // the work folder in its \\?\ form
};

void PrintTo(const WalkCase& c, std::ostream* os)
{
    *os << c.name;
}

class ParentWalk : public testing::TestWithParam<WalkCase> {};

// For k missing levels: CreateDirectoryW fails from the deepest level up to
// the topmost missing one, which it makes, then makes each level on the way
// back down: 2k - 1 calls. A file directly in an existing folder costs one
// call, which reports the folder as existing.
TEST_P(ParentWalk, CreatesEachMissingLevelInOrder)
{
    const WalkCase& c = GetParam();
    PrivateFolder work(L"unit_parent_walk");
    std::wstring base = c.long_form ? L"\\\\?\\" + work.path() : work.path();
    std::vector<std::wstring> levels;  // top down
    std::wstring folder = base;
    for (int i = 0; i < c.missing; i++) {
        folder += L"\\" + std::wstring(c.level_size, (wchar_t)(L'a' + i % 26));
        levels.push_back(folder);
    }
    std::wstring file = folder + L"\\file.bin";

    std::vector<std::string> expected;
    if (c.missing == 0) expected.push_back("create " + std::to_string(base.size()) + " fail");
    for (int i = c.missing - 1; i >= 0; i--) {
        expected.push_back("create " + std::to_string(levels[i].size()) + (i == 0 ? " ok" : " fail"));
    }
    for (int i = 1; i < c.missing; i++) expected.push_back("create " + std::to_string(levels[i].size()) + " ok");
    expected.push_back("result=true");

    std::vector<std::string> got;
    {
        CreationRecorder recorder;
        ASSERT_TRUE(recorder.active());
        bool exists = false;
        EXPECT_EQ(error_stream_of([&] { exists = ensure_parent_directories(file.c_str(), nullptr); }), "");
        for (const FolderCreation& creation : recorder.seen()) {
            got.push_back("create " + std::to_string(creation.length) + (creation.made ? " ok" : " fail"));
        }
        got.push_back(std::string("result=") + (exists ? "true" : "false"));
    }
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); i++) ASSERT_EQ(got[i], expected[i]) << "call " << i;
    EXPECT_TRUE(is_directory(folder));
}

// The walk keeps one path buffer, not one per level: the deep chain of 400
// levels would need far more stack than a test program's 2 MiB otherwise.
const WalkCase WALK_CASES[] = {
    {"folder_exists", 0, 1, false},
    {"three_missing", 3, 5, false},
    {"three_missing_long_form", 3, 5, true},
    {"deep_chain_long_form", 400, 1, true},
};

INSTANTIATE_TEST_SUITE_P(Chains, ParentWalk, testing::ValuesIn(WALK_CASES),
                         [](const testing::TestParamInfo<WalkCase>& info) { return info.param.name; });

TEST(ParentWalkBounds, APathWithoutSeparatorNeedsNoFolder)
{
    CreationRecorder recorder;
    ASSERT_TRUE(recorder.active());
    EXPECT_TRUE(ensure_parent_directories(L"file.bin", nullptr));
    EXPECT_EQ(recorder.seen().size(), 0u);
}

/*-*******************************************************
 *  Making the folder
 *********************************************************/

struct MakeCase {
    const char* name;
    int missing;        // levels above the folder that do not exist yet
    bool kept_sibling;  // the record names a kept folder: the hold may rename
};

void PrintTo(const MakeCase& c, std::ostream* os)
{
    *os << c.name;
}

class FolderMake : public testing::TestWithParam<MakeCase> {};

// folder_make creates the folder new, and every missing level above it,
// each with the private descriptor, and holds it: another handle cannot
// rename it (the hold shares no deletion). Only a kept folder's private
// sibling may be renamed through its hold.
TEST_P(FolderMake, GivesAHeldPrivateFolder)
{
    const MakeCase& c = GetParam();
    PrivateFolder work(L"unit_folder_make");
    std::wstring target = work.path();
    for (int i = 0; i < c.missing; i++) target += L"\\level" + std::to_wstring(i);
    target += L"\\target";
    OwnRecord record(target);
    if (c.kept_sibling) path_copy(record.folder.kept_path, PATH_BUFFER_CAPACITY, (work.path() + L"\\kept").c_str());

    SECURITY_ATTRIBUTES private_attributes;
    ASSERT_EQ(private_folder_attributes(&private_attributes), (DWORD)ERROR_SUCCESS);
    std::string private_line = security_line(&private_attributes);
    HANDLE hold = nullptr;
    std::vector<FolderCreation> creations;
    {
        CreationRecorder recorder;
        ASSERT_TRUE(recorder.active());
        hold = folder_make(&record.folder, (target + L"\\app.dll").c_str());
        creations = recorder.seen();
    }
    ASSERT_NE(hold, nullptr);
    EXPECT_EQ(record.folder.hold.load(), hold);
    EXPECT_TRUE(is_directory(target));
    EXPECT_TRUE(folder_is_named(hold, target.c_str()));
    // Each missing level is made once; the folder's own first creation
    // fails while a level above it is missing.
    EXPECT_EQ(creations.size(), c.missing == 0 ? 1u : (size_t)(2 * c.missing + 1));
    for (const FolderCreation& creation : creations) EXPECT_EQ(creation.security, private_line);

    std::wstring moved = target + L"_moved";
    EXPECT_FALSE(MoveFileExW(target.c_str(), moved.c_str(), 0));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
    // A rename through a handle needs its DELETE access (Wine renames
    // through any handle, so the access itself is what is checked).
    ACCESS_MASK granted = 0;
    ASSERT_TRUE(granted_access(hold, &granted));
    EXPECT_EQ((granted & DELETE) != 0, c.kept_sibling);
    if (c.kept_sibling) {
        EXPECT_TRUE(folder_rename(hold, moved.c_str())) << GetLastError();
        EXPECT_TRUE(is_directory(moved));
    }
}

const MakeCase MAKE_CASES[] = {
    {"new_path", 0, false},
    {"missing_ancestors", 2, false},
    {"kept_sibling_renamable", 0, true},
};

INSTANTIATE_TEST_SUITE_P(Folders, FolderMake, testing::ValuesIn(MAKE_CASES),
                         [](const testing::TestParamInfo<MakeCase>& info) { return info.param.name; });

struct SecurityCase {
    const char* name;
    bool app_container;
};

void PrintTo(const SecurityCase& c, std::ostream* os)
{
    *os << c.name;
}

class TargetFolderSecurity : public testing::TestWithParam<SecurityCase> {};

// What the target's creation and its missing ancestor's get: a protected
// DACL with full control for the user and SYSTEM (and the AppContainer,
// inside one), each inherited by files and folders below, and no other ACE.
TEST_P(TargetFolderSecurity, GrantsFullControlToTheOwnersOnly)
{
    const SecurityCase& c = GetParam();
    PrivateFolder work(L"unit_target_security");
    std::wstring target = work.path() + L"\\missing\\target";
    std::string user = token_user_sid();
    OwnRecord record(target);
    std::vector<FolderCreation> creations;
    {
        CreationRecorder recorder;
        ASSERT_TRUE(recorder.active());
        std::optional<InsideAppContainer> container;
        if (c.app_container) {
            container.emplace();
            ASSERT_TRUE(container->active());
        }
        EXPECT_EQ(error_stream_of([&] { folder_make(&record.folder, (target + L"\\app.dll").c_str()); }), "");
        creations = recorder.seen();
    }
    EXPECT_TRUE(is_directory(target));

    ASSERT_EQ(user.rfind("S-1-", 0), 0u) << user;
    const std::string full = "type=0 flags=0x03 mask=0x001f01ff sid=";
    std::multiset<std::string> expected = {full + user, full + "S-1-5-18"};
    if (c.app_container) expected.insert(full + "S-1-15-2-1-2-3-4-5-6-7");

    // The first creation of the target fails for the missing ancestor,
    // which is made next; the second one makes the target. All three carry
    // the same descriptor: nobody else may rename an ancestor either.
    ASSERT_EQ(creations.size(), 3u);
    for (const FolderCreation& creation : creations) {
        const std::string& call = creation.security;
        std::vector<std::string> parts;
        for (size_t start = 0;;) {
            size_t bar = call.find(" | ", start);
            parts.push_back(call.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
            if (bar == std::string::npos) break;
            start = bar + 3;
        }
        // SE_DACL_PRESENT | SE_DACL_PROTECTED, not self-relative: nothing
        // of the folder above is merged in.
        EXPECT_EQ(parts[0], "length=ok inherit=0 control=0x1004");
        EXPECT_EQ(std::multiset<std::string>(parts.begin() + 1, parts.end()), expected) << call;
    }
}

const SecurityCase SECURITY_CASES[] = {
    {"plain_process", false},
    {"inside_app_container", true},
};

INSTANTIATE_TEST_SUITE_P(Tokens, TargetFolderSecurity, testing::ValuesIn(SECURITY_CASES),
                         [](const testing::TestParamInfo<SecurityCase>& info) { return info.param.name; });

/*-*******************************************************
 *  Two walks in one process
 *********************************************************/

// Each walk composes its entries' paths below its own folder: the second
// one names its own first entry and makes its subfolders in its own
// folder, not in the first walk's.
TEST(FolderExtract, EachWalkWritesBelowItsOwnFolder)
{
    PrivateFolder work(L"unit_two_walks");
    const std::vector<BlobEntry> entries = {{L"app.dll", "dll"}, {L"sub\\data.txt", "data"}};
    for (const wchar_t* name : {L"first", L"second"}) {
        std::wstring target = work.path() + L"\\" + name;
        OwnRecord record(target);
        extract_entries(&record.folder, entries);
        EXPECT_EQ(narrow(FirstEntryPath), narrow(target + L"\\app.dll"));
        EXPECT_EQ(folder_contents(target), folder_files(entries)) << narrow(name);
    }
}

/*-*******************************************************
 *  Opening a folder by its identity
 *********************************************************/

enum class Name { folder_a, missing, below_missing };
enum class Identity { folder_a, folder_b, none };

struct IdentifiedCase {
    const char* name;
    Name path;
    Identity identity;
    DWORD error;  // 0: the open gives the object
};

void PrintTo(const IdentifiedCase& c, std::ostream* os)
{
    *os << c.name;
}

class FolderOpenIdentified : public testing::TestWithParam<IdentifiedCase> {};

// A name leads to the object that was checked only while that object has
// it: another object under the name, a missing name or no identity at all
// give no handle, with the documented code; folder_is_named agrees.
TEST_P(FolderOpenIdentified, GivesTheObjectOnlyUnderItsName)
{
    const IdentifiedCase& c = GetParam();
    PrivateFolder work(L"unit_open_identified");
    std::wstring a = work.path() + L"\\a";
    std::wstring b = work.path() + L"\\b";
    ASSERT_TRUE(CreateDirectoryW(a.c_str(), nullptr)) << GetLastError();
    ASSERT_TRUE(CreateDirectoryW(b.c_str(), nullptr)) << GetLastError();
    HANDLE held = open_folder(c.identity == Identity::folder_b ? b : a, FILE_READ_ATTRIBUTES);
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
    wchar_t identity[FOLDER_IDENTITY_CAPACITY];
    ASSERT_TRUE(folder_identity(held, identity));

    std::wstring path = c.path == Name::folder_a ? a
                        : c.path == Name::missing ? work.path() + L"\\missing"
                                                  : work.path() + L"\\missing\\below";
    HANDLE opened = folder_open_identified(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           c.identity == Identity::none ? nullptr : identity);
    DWORD code = GetLastError();
    if (c.error == 0) {
        ASSERT_NE(opened, INVALID_HANDLE_VALUE) << code;
        EXPECT_EQ(object_identity(opened), object_identity(a));
        CloseHandle(opened);
    } else {
        EXPECT_EQ(opened, INVALID_HANDLE_VALUE);
        EXPECT_EQ(code, c.error);
    }
    if (c.identity != Identity::none) {
        EXPECT_EQ(folder_is_named(held, path.c_str()), c.error == 0);
    }
    CloseHandle(held);
}

const IdentifiedCase IDENTIFIED_CASES[] = {
    {"same_object", Name::folder_a, Identity::folder_a, 0},
    {"another_object_under_the_name", Name::folder_a, Identity::folder_b, ERROR_FILE_INVALID},
    {"missing_name", Name::missing, Identity::folder_a, ERROR_FILE_NOT_FOUND},
    {"below_a_missing_name", Name::below_missing, Identity::folder_a, ERROR_PATH_NOT_FOUND},
    {"no_identity", Name::folder_a, Identity::none, ERROR_FILE_INVALID},
};

INSTANTIATE_TEST_SUITE_P(Names, FolderOpenIdentified, testing::ValuesIn(IDENTIFIED_CASES),
                         [](const testing::TestParamInfo<IdentifiedCase>& info) { return info.param.name; });

/*-*******************************************************
 *  Removal
 *********************************************************/

class FolderRemove : public testing::TestWithParam<bool> {};

// folder_remove removes the folder the record holds, and nothing when its
// path names another folder by now: one put there after a rename that got
// past the hold (which on Windows the hold refuses; the test's hold shares
// deletion to stand for it). The hold is gone either way.
TEST_P(FolderRemove, RemovesOnlyTheHeldFolder)
{
    bool renamed_past_hold = GetParam();
    PrivateFolder work(L"unit_folder_remove");
    std::wstring target = work.path() + L"\\target";
    OwnRecord record(target);
    std::wstring aside = target + L".moved";
    if (renamed_past_hold) {
        ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr)) << GetLastError();
        HANDLE sharing = open_folder(target, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES);
        ASSERT_NE(sharing, INVALID_HANDLE_VALUE) << GetLastError();
        folder_hold_handle(&record.folder, sharing);
        write_file(target + L"\\app.dll", "the launcher's");
        ASSERT_TRUE(MoveFileExW(target.c_str(), aside.c_str(), 0)) << GetLastError();
        ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr)) << GetLastError();
        write_file(target + L"\\app.dll", "somebody else's");
    } else {
        folder_make(&record.folder, (target + L"\\app.dll").c_str());
        write_file(target + L"\\app.dll", "the launcher's");
    }

    folder_remove(&record.folder);

    EXPECT_EQ(record.folder.hold.load(), nullptr);
    if (!renamed_past_hold) {
        EXPECT_FALSE(path_exists(target));
        return;
    }
    EXPECT_EQ(read_file(target + L"\\app.dll"), "somebody else's");
    EXPECT_EQ(read_file(aside + L"\\app.dll"), "the launcher's");
}

INSTANTIATE_TEST_SUITE_P(Holds, FolderRemove, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
    return std::string(info.param ? "path_names_another_folder" : "held_folder");
});

/*-*******************************************************
 *  Whom a kept folder and its ancestors let write
 *********************************************************/

// The descriptor the launcher makes its folders with.
const wchar_t PRIVATE[] = L"O:{USER}D:P(A;OICI;FA;;;{USER})(A;OICI;FA;;;SY)";
// An ancestor as a user's profile folders are: the user and SYSTEM may do
// everything, everybody may read.
const wchar_t ANCESTOR[] = L"O:{USER}D:(A;OICI;FA;;;SY)(A;OICI;FA;;;{USER})(A;OICI;0x1200a9;;;WD)";
const wchar_t INSTALLER[] = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
const wchar_t ANOTHER_USERS[] = L"O:S-1-5-21-1-2-3-1001D:P(A;OICI;FA;;;{USER})";

struct TrustCase {
    const char* name;
    std::wstring folder;    // SDDL of the kept folder
    std::wstring ancestor;  // SDDL of each of its ancestors
    bool folder_private;
    bool ancestors_private;
};

void PrintTo(const TrustCase& c, std::ostream* os)
{
    *os << c.name;
}

class KeptFolderTrust : public testing::TestWithParam<TrustCase> {};

// A kept folder is reused only when nobody but the user (the default owner,
// SYSTEM, Administrators) can have written it, and is used at all only when
// nobody else can rename one of its ancestors: a start under an ancestor
// that others may rename runs from a per-run folder in TEMP instead. The
// descriptors are answers of the security query: Wine keeps no real ones.
TEST_P(KeptFolderTrust, DecidesFromOwnerAcesAndLabel)
{
    const TrustCase& c = GetParam();
    ASSERT_TRUE(LookupsForwarded);
    PrivateFolder work(L"unit_kept_trust");
    HANDLE folder = open_folder(work.path(), FILE_LIST_DIRECTORY | READ_CONTROL);
    ASSERT_NE(folder, INVALID_HANDLE_VALUE) << GetLastError();
    SecurityAnswers answers([&](HANDLE object) { return object == folder ? c.folder : c.ancestor; });
    EXPECT_EQ(folder_is_private(folder), c.folder_private);
    CloseHandle(folder);
    /* The value may come back for an ancestor's handle. */
    folder = INVALID_HANDLE_VALUE;
    std::wstring kept = work.path() + L"\\kept";
    size_t existing = 0;
    EXPECT_EQ(ancestor_chain_is_private(kept.c_str(), &existing, nullptr), c.ancestors_private);

    // A start of a kept folder there: the folder it extracts into.
    LaunchMarkersKept markers;
    prepare_parent_environment();
    OwnRecord record(kept);
    EXPECT_FALSE(kept_folder_prepare(&record.folder));
    std::string target = narrow(record.path);
    if (c.ancestors_private) {
        EXPECT_EQ(target.rfind(narrow(work.path()) + "\\kept~new-", 0), 0u) << target;
    } else {
        EXPECT_NE(target.find("\\Morvane9K_"), std::string::npos) << target;
        EXPECT_EQ(target.find(narrow(work.path())), std::string::npos) << target;
    }
}

std::vector<TrustCase> trust_cases()
{
    std::wstring p = PRIVATE;
    std::wstring a = ANCESTOR;
    std::wstring installer = INSTALLER;
    return {
        {"private", p, a, true, true},
        {"administrators_may_write", p + L"(A;OICI;FA;;;BA)", a, true, true},
        {"everybody_may_read", p + L"(A;OICI;0x1200a9;;;WD)", a, true, true},
        {"everybody_may_write_data", p + L"(A;;0x2;;;WD)", a, false, true},
        {"users_may_delete", p + L"(A;;0x10000;;;BU)", a, false, true},
        {"another_user_may_change_permissions", p + L"(A;;0x40000;;;S-1-5-21-1-2-3-1001)", a, false, true},
        {"authenticated_users_all_generic", p + L"(A;;GA;;;AU)", a, false, true},
        {"everybody_full_but_inherit_only", p + L"(A;OICIIO;FA;;;WD)", a, true, true},
        {"everybody_denied", p + L"(D;;FA;;;WD)", a, true, true},
        {"no_dacl", L"O:{USER}D:NO_ACCESS_CONTROL", a, false, true},
        {"owned_by_another_user", ANOTHER_USERS, a, false, true},
        {"owned_by_system", L"O:SYD:P(A;OICI;FA;;;{USER})", a, false, true},
        {"low_label", p + L"S:(ML;;NW;;;LW)", a, false, true},
        {"medium_label", p + L"S:(ML;;NW;;;ME)", a, true, true},
        {"high_label", p + L"S:(ML;;NW;;;HI)", a, true, true},
        {"ancestor_of_trusted_installer", p, L"O:" + installer + L"D:(A;;FA;;;" + installer + L")(A;;0x1200a9;;;BU)",
         true, true},
        {"ancestor_of_another_user", p, L"O:S-1-5-21-1-2-3-1001D:(A;;FA;;;SY)", true, false},
        {"ancestor_users_may_delete_children", p, a + L"(A;;0x40;;;BU)", true, false},
        {"ancestor_users_may_delete", p, a + L"(A;;0x10000;;;BU)", true, false},
        {"ancestor_users_may_change_permissions", p, a + L"(A;;0x40000;;;BU)", true, false},
        {"ancestor_users_may_take_ownership", p, a + L"(A;;0x80000;;;BU)", true, false},
        {"ancestor_users_may_add_folders", p, a + L"(A;;0x4;;;AU)", true, true},
        {"ancestor_users_may_add_files", p, a + L"(A;CI;0x2;;;BU)", true, true},
        {"ancestor_creator_owner_inherit_only", p, a + L"(A;OICIIO;FA;;;CO)", true, true},
        {"ancestor_modify_inherit_only", p, a + L"(A;OICIIO;0x1301bf;;;AU)", true, true},
        {"ancestor_without_dacl", p, L"O:{USER}D:NO_ACCESS_CONTROL", true, false},
    };
}

INSTANTIATE_TEST_SUITE_P(Descriptors, KeptFolderTrust, testing::ValuesIn(trust_cases()),
                         [](const testing::TestParamInfo<TrustCase>& info) { return info.param.name; });

/*-*******************************************************
 *  What a start makes of a kept folder
 *********************************************************/

const unsigned char THIS_PAYLOAD[KEPT_IDENTITY_SIZE] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const unsigned char OLDER_PAYLOAD[KEPT_IDENTITY_SIZE] = {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
const wchar_t KEPT_TEMPLATE[] = L"{TEMP}\\kept";

const std::vector<BlobEntry> THIS_ENTRIES = {{L"app.dll", "this payload's dll"}, {L"sub\\data.txt", "this"}};
const std::vector<BlobEntry> OLDER_ENTRIES = {{L"app.dll", "the older payload's dll"}, {L"old.txt", "older"}};

// A start of the kept folder `kept` for the payload `identity`, on a
// record of its own.
struct KeptStart {
    OwnRecord record;
    KeptStart(const std::wstring& kept, const unsigned char* identity) : record(kept)
    {
        kept_set_identity(&record.folder, identity, KEPT_TEMPLATE);
    }
    bool prepare() { return kept_folder_prepare(&record.folder); }
    // The parent's steps after a prepare that found nothing to reuse.
    void extract_and_place(const std::vector<BlobEntry>& entries)
    {
        extract_entries(&record.folder, entries);
        kept_folder_place(&record.folder);
    }
};

// Whether `path` is `kept` + "~new-<this process's id>-<random name>".
bool is_private_sibling(const std::wstring& path, const std::wstring& kept)
{
    std::wstring prefix = kept + L"~new-" + std::to_wstring(GetCurrentProcessId()) + L"-";
    return path.rfind(prefix, 0) == 0 && is_random_name(path.c_str() + prefix.size());
}

enum class Found { nothing, complete, empty_folder, untagged_marker };

struct KeptCase {
    const char* name;
    Found found;                // what the kept folder F is when the start looks
    bool older_payload;         // F's marker names another payload (stale)
    bool held_by_first_start;   // the start that made F still runs
    bool another_users;         // F's descriptor names another user as owner
    bool reused;                // the start runs from F as it is
    bool runs_from_kept;        // after the extraction: from F (else from P)
};

void PrintTo(const KeptCase& c, std::ostream* os)
{
    *os << c.name;
}

class KeptFolderStart : public testing::TestWithParam<KeptCase> {};

// kept_folder_prepare reuses a complete F of this payload, held as it is
// (also while another start runs from it), and names the first file its
// marker lists. Anything else is extracted into P ("F~new-<pid>-<random>")
// and kept_folder_place puts P in F's place: in place of nothing, or of a
// stale F, which is retired unless a running start holds it. A foreign F
// (no marker of a launcher, or another user's) is neither reused nor
// replaced: the start runs from P, and F stays as it was.
TEST_P(KeptFolderStart, ReusesReplacesOrLeavesTheFolder)
{
    const KeptCase& c = GetParam();
    ASSERT_TRUE(LookupsForwarded);
    LaunchMarkersKept markers;
    PrivateFolder work(L"unit_kept_start");
    std::wstring kept = work.path() + L"\\kept";

    std::optional<KeptStart> first;
    if (c.found == Found::complete) {
        first.emplace(kept, c.older_payload ? OLDER_PAYLOAD : THIS_PAYLOAD);
        ASSERT_FALSE(first->prepare());
        first->extract_and_place(c.older_payload ? OLDER_ENTRIES : THIS_ENTRIES);
        ASSERT_TRUE(first->record.folder.kept.load());
        if (!c.held_by_first_start) CloseHandle(folder_take_hold(&first->record.folder));
    } else if (c.found != Found::nothing) {
        ASSERT_TRUE(CreateDirectoryW(kept.c_str(), nullptr)) << GetLastError();
        if (c.found == Found::untagged_marker) write_file(kept + L"\\" + MARKER_FILE_NAME_WIDE, "my own notes");
    }
    std::map<std::wstring, std::string> before = folder_contents(kept);
    std::string kept_identity = object_identity(kept);
    std::optional<SecurityAnswers> answers;
    if (c.another_users) {
        answers.emplace([&](HANDLE object) -> std::optional<std::wstring> {
            if (object_identity(object) == kept_identity) return std::wstring(ANOTHER_USERS);
            return std::nullopt;
        });
    }

    KeptStart start(kept, THIS_PAYLOAD);
    ExtractionFolder& folder = start.record.folder;
    ASSERT_EQ(start.prepare(), c.reused);
    EXPECT_EQ(narrow(folder.kept_path), narrow(kept));
    if (c.reused) {
        EXPECT_EQ(narrow(folder.path), narrow(kept));
        EXPECT_TRUE(folder.kept.load());
        EXPECT_NE(folder.hold.load(), nullptr);
        EXPECT_EQ(std::wstring(folder.first_listed, folder.first_listed_length), L"app.dll");
        EXPECT_TRUE(folder_contents(kept) == before);
        return;
    }
    std::wstring sibling = folder.path;
    EXPECT_TRUE(is_private_sibling(sibling, kept)) << narrow(sibling);
    EXPECT_FALSE(folder.kept.load());

    start.extract_and_place(THIS_ENTRIES);

    EXPECT_EQ(folder.kept.load(), c.runs_from_kept);
    std::map<std::wstring, std::string> files = folder_contents(folder.path);
    files.erase(MARKER_FILE_NAME_WIDE);
    EXPECT_EQ(files, folder_files(THIS_ENTRIES));
    if (c.runs_from_kept) {
        EXPECT_EQ(narrow(folder.path), narrow(kept));
        EXPECT_TRUE(path_exists(kept + L"\\" + MARKER_FILE_NAME_WIDE));
        // P became F; a stale F was renamed aside and removed.
        EXPECT_EQ(folder_entries(work.path()), std::vector<std::wstring>{L"kept"});
        return;
    }
    EXPECT_EQ(narrow(folder.path), narrow(sibling));
    EXPECT_TRUE(folder_contents(kept) == before) << "the kept folder was changed";
}

const KeptCase KEPT_CASES[] = {
    {"missing_is_extracted_into_place", Found::nothing, false, false, false, false, true},
    {"complete_is_reused", Found::complete, false, false, false, true, false},
    {"complete_in_use_is_reused", Found::complete, false, true, false, true, false},
    {"stale_is_replaced", Found::complete, true, false, false, false, true},
    {"stale_in_use_is_left", Found::complete, true, true, false, false, false},
    {"foreign_empty_folder_is_left", Found::empty_folder, false, false, false, false, false},
    {"foreign_untagged_marker_is_left", Found::untagged_marker, false, false, false, false, false},
    {"foreign_another_users_is_left", Found::complete, false, false, true, false, false},
};

INSTANTIATE_TEST_SUITE_P(Folders, KeptFolderStart, testing::ValuesIn(KEPT_CASES),
                         [](const testing::TestParamInfo<KeptCase>& info) { return info.param.name; });

struct RunningCase {
    const char* name;
    const wchar_t* path;
    const wchar_t* kept_path;
    bool kept; /* as run_from_kept_folder leaves it: KeptFolderStart checks it is set when the path is F */
    const wchar_t* kept_name;
};

// The sweep's plan tells a start from the kept folder itself from one of
// a private sibling or a per-run folder.
TEST(RunningFromKeptFolder, OnlyWhenThePathIsTheKeptFolder)
{
    const RunningCase cases[] = {
        {"per_run", L"C:\\temp\\Morvane9K_1_000001", L"", false, L""},
        {"private_sibling", L"C:\\temp\\kept~new-1-IQHFT9HQGrI", L"C:\\temp\\kept", false, L"kept"},
        {"kept_folder", L"C:\\temp\\kept", L"C:\\temp\\kept", true, L"kept"},
    };
    for (const RunningCase& c : cases) {
        OwnRecord record(c.path);
        path_copy(record.folder.kept_path, PATH_BUFFER_CAPACITY, c.kept_path);
        record.folder.kept.store(c.kept);
        std::unique_ptr<SweepPlan> plan(new SweepPlan());
        plan_stale_sweep(plan.get(), &record.folder, nullptr, 0);
        EXPECT_EQ(plan->runs_from_kept_folder, c.kept) << c.name;
        EXPECT_EQ(narrow(plan->kept_name), narrow(c.kept_name)) << c.name;
        EXPECT_EQ(narrow(plan->folder), narrow(c.path)) << c.name;
    }
}

}  // namespace
