/* ******************************************************************
 * folder_trust.cpp — owners, ACEs and labels of a folder and its
 * ancestors.
 *
 * Every start of a kept folder runs these checks before its application,
 * so they read through NTDLL, which is in every process: the token with
 * NtOpenProcessToken and NtQueryInformationToken, descriptors with
 * NtQuerySecurityObject, read by folder/security_descriptor.h. Through
 * ADVAPI32 the same reads first loaded ADVAPI32, sechost and ucrtbase,
 * which cost a later start more than the checks themselves.
 ****************************************************************** */
#include "folder/folder_trust.h"

#include <windows.h>
#include <string.h>
#include <wchar.h>

#include "common/little_endian.h"
#include "paths/path_buffer.h"
#include "folder/ntdll.h"
#include "folder/security_descriptor.h"

/* A descriptor larger than this is not read (two ACLs of at most 64 KiB
 * each, and three SIDs). */
#define DESCRIPTOR_MAX_SIZE (160u * 1024u)
/* Bytes of the descriptor read on the stack; larger ones go to the heap. */
#define DESCRIPTOR_STACK_SIZE 2048

/*-*******************************************************
 *  Who may
 *********************************************************/

/* What lets a SID change a folder's contents, delete or rename it or a
 * child of it, or change who may. */
static const ACCESS_MASK WRITE_RIGHTS = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD |
                                        FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                        GENERIC_ALL | MAXIMUM_ALLOWED;
/* What lets a SID rename an ancestor (DELETE on it, or FILE_DELETE_CHILD
 * on the folder above) or give itself that right. */
static const ACCESS_MASK RENAME_RIGHTS = FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL |
                                         MAXIMUM_ALLOWED;

/* A SID in storage of its own. */
struct SidBuffer {
    uint8_t bytes[SD_SID_MAX_SIZE];
    SdSid sid;
};

/* The SIDs that may write: the token's user and default owner (and
 * AppContainer), SYSTEM, Administrators, and for ancestors also
 * TrustedInstaller. */
struct TrustedSids {
    SidBuffer user, owner, container, system, administrators, installer;
    bool has_container;
    uint32_t integrity; /* the token's mandatory level RID */
};

/* Keeps a copy of the SID at `sid` of a token query's answer, which
 * holds `room` bytes from there. */
static bool keep_sid(const void* sid, size_t room, SidBuffer* out)
{
    const uint8_t* bytes = (const uint8_t*)sid;
    if (sid == NULL || room < 8) return false;
    size_t size = 8u + 4u * bytes[1];
    if (size > room || size > sizeof(out->bytes)) return false;
    memcpy(out->bytes, bytes, size);
    return sd_sid_from(out->bytes, size, &out->sid);
}

/* A SID of the NT authority (5) with these sub-authorities. */
static bool nt_authority_sid(SidBuffer* out, BYTE count, const DWORD* sub_authorities)
{
    uint8_t* bytes = out->bytes;
    memset(bytes, 0, 8);
    bytes[0] = 1;
    bytes[1] = count;
    bytes[7] = 5;
    for (BYTE i = 0; i < count; i++) write_le(bytes + 8 + 4 * i, sub_authorities[i], 4);
    return sd_sid_from(bytes, 8u + 4u * count, &out->sid);
}

/* Reads the SID that a token query's answer begins with a pointer to
 * (TOKEN_USER, TOKEN_OWNER, TOKEN_APPCONTAINER_INFORMATION and
 * TOKEN_MANDATORY_LABEL all do) into `out`. */
static bool token_sid(HANDLE token, TOKEN_INFORMATION_CLASS kind, SidBuffer* out)
{
    DWORD answer[(sizeof(TOKEN_MANDATORY_LABEL) + SD_SID_MAX_SIZE) / sizeof(DWORD) + 1];
    ULONG length = 0;
    if (!NT_SUCCESS(ntdll_functions()->NtQueryInformationToken(token, kind, answer, sizeof(answer), &length))) {
        return false;
    }
    const uint8_t* sid = *(const uint8_t* const*)answer;
    const uint8_t* end = (const uint8_t*)answer + (length < sizeof(answer) ? length : sizeof(answer));
    if (sid < (const uint8_t*)answer || sid >= end) return false;
    return keep_sid(sid, (size_t)(end - sid), out);
}

static bool read_token_sids(TrustedSids* sids)
{
    const NtdllFunctions* ntdll = ntdll_functions();
    HANDLE token = NULL;
    if (!NT_SUCCESS(ntdll->NtOpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))) return false;
    bool read = token_sid(token, TokenUser, &sids->user) && token_sid(token, TokenOwner, &sids->owner);
    DWORD inside = 0;
    ULONG length = 0;
    /* Systems before Windows 8 know neither query, nor AppContainers. */
    sids->has_container = read &&
                          NT_SUCCESS(ntdll->NtQueryInformationToken(token, TokenIsAppContainer, &inside,
                                                                    sizeof(inside), &length)) &&
                          inside != 0 && token_sid(token, TokenAppContainerSid, &sids->container);
    SidBuffer label;
    /* Systems without integrity levels run everything at medium. */
    bool labelled = token_sid(token, TokenIntegrityLevel, &label);
    sids->integrity = labelled ? sd_sid_last_sub_authority(&label.sid) : SECURITY_MANDATORY_MEDIUM_RID;
    CloseHandle(token);
    return read;
}

static bool read_trusted_sids(TrustedSids* sids)
{
    static const DWORD system[] = {SECURITY_LOCAL_SYSTEM_RID};
    static const DWORD administrators[] = {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS};
    /* NT SERVICE\TrustedInstaller, which owns the system's own folders. */
    static const DWORD installer[] = {80, 956008885u, 3418522649u, 1831038044u, 1853292631u, 2271478464u};
    /* Without the three calls the checks read through, nothing is trusted. */
    const NtdllFunctions* ntdll = ntdll_functions();
    if (ntdll->NtOpenProcessToken == NULL || ntdll->NtQueryInformationToken == NULL ||
        ntdll->NtQuerySecurityObject == NULL) {
        return false;
    }
    return read_token_sids(sids) && nt_authority_sid(&sids->system, 1, system) &&
           nt_authority_sid(&sids->administrators, 2, administrators) && nt_authority_sid(&sids->installer, 6, installer);
}

/* Whether `sid` is one of those that may write; TrustedInstaller only
 * when `with_installer`. */
static bool trusted(const SdSid* sid, const TrustedSids& sids, bool with_installer)
{
    return sd_sid_equal(sid, &sids.user.sid) || sd_sid_equal(sid, &sids.owner.sid) ||
           sd_sid_equal(sid, &sids.system.sid) || sd_sid_equal(sid, &sids.administrators.sid) ||
           (sids.has_container && sd_sid_equal(sid, &sids.container.sid)) ||
           (with_installer && sd_sid_equal(sid, &sids.installer.sid));
}

/* Whether no ACE of the descriptor's DACL that applies to the object
 * itself grants any of `rights` to a SID outside the trusted ones. A
 * missing DACL grants everything to everybody, and so does one that
 * cannot be read to its end. */
static bool dacl_grants_only_trusted(const SdDescriptor& descriptor, ACCESS_MASK rights, const TrustedSids& sids,
                                     bool with_installer)
{
    if (!descriptor.has_dacl) return false;
    size_t cursor = 0;
    uint16_t index = 0;
    SdAce ace;
    bool broken = false;
    while (sd_next_ace(&descriptor.dacl, &cursor, &index, &ace, &broken)) {
        if (ace.flags & SD_ACE_INHERIT_ONLY) continue;
        /* An allowing ACE of a form a folder does not use is not read:
         * it is taken as granting what it may. */
        if (ace.type == SD_ACE_ACCESS_ALLOWED_OBJECT || ace.type == SD_ACE_ACCESS_ALLOWED_CALLBACK_OBJECT ||
            ace.type == SD_ACE_ACCESS_ALLOWED_COMPOUND) {
            return false;
        }
        if (ace.type != SD_ACE_ACCESS_ALLOWED && ace.type != SD_ACE_ACCESS_ALLOWED_CALLBACK) continue;
        if ((ace.mask & rights) != 0 && !trusted(&ace.sid, sids, with_installer)) return false;
    }
    return !broken;
}

/* The mandatory level of the descriptor's label: medium when it has none,
 * 0 (untrusted) when its SACL cannot be read. */
static uint32_t label_level(const SdDescriptor& descriptor)
{
    if (!descriptor.has_sacl) return SECURITY_MANDATORY_MEDIUM_RID;
    size_t cursor = 0;
    uint16_t index = 0;
    SdAce ace;
    bool broken = false;
    while (sd_next_ace(&descriptor.sacl, &cursor, &index, &ace, &broken)) {
        if (ace.type != SD_ACE_MANDATORY_LABEL || (ace.flags & SD_ACE_INHERIT_ONLY)) continue;
        return sd_sid_last_sub_authority(&ace.sid);
    }
    return broken ? SECURITY_MANDATORY_UNTRUSTED_RID : SECURITY_MANDATORY_MEDIUM_RID;
}

/*-*******************************************************
 *  Descriptors
 *********************************************************/

/* A descriptor as the system gave it: in `local`, or on the heap when it
 * is larger. */
struct DescriptorBytes {
    unsigned char local[DESCRIPTOR_STACK_SIZE];
    unsigned char* heap;
    ULONG size;
};

/* Reads `what` of the object behind `object` into `out` and reads it;
 * false when either fails. `out->heap` is to be freed. */
static bool query_descriptor(HANDLE object, SECURITY_INFORMATION what, DescriptorBytes* out, SdDescriptor* read)
{
    out->heap = NULL;
    ULONG needed = 0;
    NTSTATUS status = ntdll_functions()->NtQuerySecurityObject(object, what, out->local, sizeof(out->local), &needed);
    unsigned char* bytes = out->local;
    if ((status == STATUS_BUFFER_TOO_SMALL || status == STATUS_BUFFER_OVERFLOW) && needed > sizeof(out->local) &&
        needed <= DESCRIPTOR_MAX_SIZE) {
        out->heap = (unsigned char*)HeapAlloc(GetProcessHeap(), 0, needed);
        if (out->heap == NULL) return false;
        bytes = out->heap;
        status = ntdll_functions()->NtQuerySecurityObject(object, what, bytes, needed, &needed);
    }
    if (!NT_SUCCESS(status)) return false;
    ULONG room = out->heap != NULL ? needed : (ULONG)sizeof(out->local);
    /* What the system wrote is at most the room it had. */
    out->size = needed != 0 && needed < room ? needed : room;
    return sd_read(bytes, out->size, read);
}

static void release_descriptor(DescriptorBytes* bytes)
{
    if (bytes->heap != NULL) HeapFree(GetProcessHeap(), 0, bytes->heap);
    bytes->heap = NULL;
}

/*-*******************************************************
 *  The folder
 *********************************************************/

bool is_plain_object(HANDLE handle, bool folder)
{
    /* The attributes alone: GetFileInformationByHandle also asks for the
     * volume's serial number, which under Wine is a call to another
     * process and cost a later start half a millisecond. */
    FILE_ATTRIBUTE_TAG_INFO info;
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof(info))) return false;
    if (folder && (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
    return (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

bool folder_is_private(HANDLE folder)
{
    TrustedSids sids;
    if (!read_trusted_sids(&sids)) return false;
    DescriptorBytes bytes;
    SdDescriptor descriptor;
    if (!query_descriptor(folder, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION,
                          &bytes, &descriptor)) {
        release_descriptor(&bytes);
        return false;
    }
    /* A process at a lower level of the same user (a sandbox) cannot write
     * up to a folder labelled at this process's level; above medium the
     * user's own unelevated programs count as the user. */
    uint32_t required = sids.integrity < SECURITY_MANDATORY_MEDIUM_RID ? sids.integrity : SECURITY_MANDATORY_MEDIUM_RID;
    bool owned = descriptor.has_owner &&
                 (sd_sid_equal(&descriptor.owner, &sids.user.sid) || sd_sid_equal(&descriptor.owner, &sids.owner.sid));
    bool result = owned && dacl_grants_only_trusted(descriptor, WRITE_RIGHTS, sids, false) &&
                  label_level(descriptor) >= required;
    release_descriptor(&bytes);
    return result;
}

/*-*******************************************************
 *  Ancestors
 *********************************************************/

/* Code units of the root that `path` starts with: "C:\", "\\?\C:\",
 * "\\host\share" or "\\?\UNC\host\share"; 0 when none is recognised. */
static size_t root_length(const wchar_t* path)
{
    size_t at = 0;
    bool unc = false;
    if (wcsncmp(path, L"\\\\?\\UNC\\", 8) == 0) {
        at = 8;
        unc = true;
    } else if (wcsncmp(path, L"\\\\?\\", 4) == 0) {
        at = 4;
    } else if (wcsncmp(path, L"\\\\", 2) == 0) {
        at = 2;
        unc = true;
    }
    if (!unc) {
        bool letter = (path[at] >= L'A' && path[at] <= L'Z') || (path[at] >= L'a' && path[at] <= L'z');
        return letter && path[at + 1] == L':' && path[at + 2] == L'\\' ? at + 3 : 0;
    }
    const wchar_t* host_end = wcschr(path + at, L'\\');
    if (host_end == NULL || host_end == path + at) return 0;
    const wchar_t* share_end = wcschr(host_end + 1, L'\\');
    if (share_end == host_end + 1) return 0;
    return share_end == NULL ? wcslen(path) : (size_t)(share_end - path);
}

/* What one ancestor is. */
enum AncestorState { ANCESTOR_PRIVATE, ANCESTOR_MISSING, ANCESTOR_UNTRUSTED };

/* One ancestor, opened as itself: a link or junction there is judged as
 * what it is, never followed. Its owner may point it elsewhere at any
 * moment, and every later use of the folder's path would follow it, so a
 * reparse point of any kind above the folder is untrusted, whoever owns
 * it. The attributes are asked through the handle and by name: Wine opens
 * a host link to a folder as its target even as itself, and only a look
 * by name shows the reparse attribute (0x410), which no Win32 call
 * removes; on Windows both name the link itself. */
static AncestorState judge_ancestor(const wchar_t* path, const TrustedSids& sids, bool at_root)
{
    HANDLE ancestor = CreateFileW(path, READ_CONTROL | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (ancestor == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ANCESTOR_MISSING : ANCESTOR_UNTRUSTED;
    }
    /* A file where a folder should be is no link: judged as before, the
     * folder's creation then fails below it. */
    bool plain = is_plain_object(ancestor, false);
    /* The root of a drive or share is the volume's own root folder, never
     * a link; Wine shows a drive letter mapped to a host folder by name as
     * one. */
    DWORD named = plain && !at_root ? GetFileAttributesW(path) : 0;
    plain = plain && named != INVALID_FILE_ATTRIBUTES && (named & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    DescriptorBytes bytes;
    SdDescriptor descriptor;
    bool result = plain &&
                  query_descriptor(ancestor, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &bytes,
                                   &descriptor) &&
                  descriptor.has_owner && trusted(&descriptor.owner, sids, true) &&
                  dacl_grants_only_trusted(descriptor, RENAME_RIGHTS, sids, true);
    if (plain) release_descriptor(&bytes);
    CloseHandle(ancestor);
    return result ? ANCESTOR_PRIVATE : ANCESTOR_UNTRUSTED;
}

bool ancestor_level_is_private(const wchar_t* path)
{
    TrustedSids sids;
    return read_trusted_sids(&sids) && judge_ancestor(path, sids, false) == ANCESTOR_PRIVATE;
}

bool ancestor_chain_is_private(const wchar_t* folder, size_t* existing, wchar_t* untrusted)
{
    *existing = 0;
    if (untrusted != NULL) untrusted[0] = L'\0';
    TrustedSids sids;
    if (!read_trusted_sids(&sids)) return false;
    size_t root = root_length(folder);
    if (root == 0) return false;
    /* The packer runs this rule too, without the launcher's aborting
     * copies: a path that does not fit is not trusted. */
    size_t length = wcslen(folder);
    if (length + 2 > PATH_BUFFER_CAPACITY) return false;
    wchar_t path[PATH_BUFFER_CAPACITY];
    wmemcpy(path, folder, length + 1);
    while (length > root) {
        while (length > root && path[length - 1] != L'\\') length--;
        if (length > root) length--;
        wchar_t kept = path[length];
        path[length] = L'\0';
        bool at_root = length <= root;
        size_t cut = length;
        /* The drive's root is named with its backslash ("C:" alone is the
         * drive's current folder). */
        if (at_root && path[length - 1] == L':') {
            path[length] = L'\\';
            path[length + 1] = L'\0';
        }
        AncestorState state = judge_ancestor(path, sids, at_root);
        if (state == ANCESTOR_UNTRUSTED) {
            if (untrusted != NULL) wmemcpy(untrusted, path, wcslen(path) + 1);
            return false;
        }
        if (state == ANCESTOR_PRIVATE && *existing == 0) *existing = cut;
        path[length] = kept;
        if (at_root) break;
    }
    return true;
}
