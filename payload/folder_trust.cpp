/* ******************************************************************
 * folder_trust.cpp — owners, ACEs and labels of a folder and its
 * ancestors.
 ****************************************************************** */
#include "payload/folder_trust.h"

#include <windows.h>
#include <aclapi.h>
#include <wchar.h>

#include "paths/path_buffer.h"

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

/* A SID of up to eight sub-authorities, in storage of its own. */
struct SidBuffer {
    DWORD bytes[(SECURITY_MAX_SID_SIZE + sizeof(DWORD) - 1) / sizeof(DWORD)];
};

/* The SIDs that may write: the token's user and default owner (and
 * AppContainer), SYSTEM, Administrators, and for ancestors also
 * TrustedInstaller. */
struct TrustedSids {
    SidBuffer user, owner, container, system, administrators, installer;
    bool has_container;
    DWORD integrity; /* the token's mandatory level RID */
};

static bool make_sid(SidBuffer* out, BYTE authority_value, BYTE count, const DWORD* sub_authorities)
{
    SID_IDENTIFIER_AUTHORITY authority = {{0, 0, 0, 0, 0, authority_value}};
    PSID sid = (PSID)out->bytes;
    if (!InitializeSid(sid, &authority, count)) return false;
    for (BYTE i = 0; i < count; i++) *GetSidSubAuthority(sid, i) = sub_authorities[i];
    return true;
}

static bool copy_token_sid(HANDLE token, TOKEN_INFORMATION_CLASS kind, SidBuffer* out)
{
    DWORD buffer[(sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE) / sizeof(DWORD) + 1];
    DWORD length = 0;
    if (!GetTokenInformation(token, kind, buffer, sizeof(buffer), &length)) return false;
    /* TOKEN_USER, TOKEN_OWNER and TOKEN_APPCONTAINER_INFORMATION each
     * begin with the SID's pointer. */
    PSID sid = kind == TokenUser ? ((TOKEN_USER*)buffer)->User.Sid : *(PSID*)buffer;
    if (sid == NULL) return false;
    return CopySid(sizeof(out->bytes), (PSID)out->bytes, sid) != FALSE;
}

static DWORD token_integrity(HANDLE token)
{
    DWORD buffer[(sizeof(TOKEN_MANDATORY_LABEL) + SECURITY_MAX_SID_SIZE) / sizeof(DWORD) + 1];
    DWORD length = 0;
    /* Systems without integrity levels run everything at medium. */
    if (!GetTokenInformation(token, TokenIntegrityLevel, buffer, sizeof(buffer), &length)) {
        return SECURITY_MANDATORY_MEDIUM_RID;
    }
    PSID label = ((TOKEN_MANDATORY_LABEL*)buffer)->Label.Sid;
    return *GetSidSubAuthority(label, *GetSidSubAuthorityCount(label) - 1);
}

static bool read_trusted_sids(TrustedSids* sids)
{
    HANDLE token = NULL;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    bool read = copy_token_sid(token, TokenUser, &sids->user) && copy_token_sid(token, TokenOwner, &sids->owner);
    DWORD inside = 0;
    DWORD length = 0;
    sids->has_container = read && GetTokenInformation(token, TokenIsAppContainer, &inside, sizeof(inside), &length) &&
                          inside != 0 && copy_token_sid(token, TokenAppContainerSid, &sids->container);
    sids->integrity = token_integrity(token);
    CloseHandle(token);
    static const DWORD system[] = {SECURITY_LOCAL_SYSTEM_RID};
    static const DWORD administrators[] = {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS};
    /* NT SERVICE\TrustedInstaller, which owns the system's own folders. */
    static const DWORD installer[] = {80, 956008885u, 3418522649u, 1831038044u, 1853292631u, 2271478464u};
    return read && make_sid(&sids->system, 5, 1, system) && make_sid(&sids->administrators, 5, 2, administrators) &&
           make_sid(&sids->installer, 5, 6, installer);
}

static bool same_sid(PSID sid, const SidBuffer& known)
{
    return EqualSid(sid, (PSID)known.bytes) != FALSE;
}

/* Whether `sid` is one of those that may write; TrustedInstaller only
 * when `with_installer`. */
static bool trusted(PSID sid, const TrustedSids& sids, bool with_installer)
{
    return same_sid(sid, sids.user) || same_sid(sid, sids.owner) || same_sid(sid, sids.system) ||
           same_sid(sid, sids.administrators) || (sids.has_container && same_sid(sid, sids.container)) ||
           (with_installer && same_sid(sid, sids.installer));
}

/* Whether no ACE of `dacl` that applies to the object itself grants any of
 * `rights` to a SID outside the trusted ones. A missing DACL grants
 * everything to everybody. */
static bool dacl_grants_only_trusted(PACL dacl, ACCESS_MASK rights, const TrustedSids& sids, bool with_installer)
{
    if (dacl == NULL) return false;
    for (DWORD i = 0; i < dacl->AceCount; i++) {
        ACE_HEADER* header = NULL;
        if (!GetAce(dacl, i, (void**)&header)) return false;
        if (header->AceFlags & INHERIT_ONLY_ACE) continue;
        bool plain_allow = header->AceType == ACCESS_ALLOWED_ACE_TYPE ||
                           header->AceType == ACCESS_ALLOWED_CALLBACK_ACE_TYPE;
        bool other_allow = header->AceType == ACCESS_ALLOWED_OBJECT_ACE_TYPE ||
                           header->AceType == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE ||
                           header->AceType == ACCESS_ALLOWED_COMPOUND_ACE_TYPE;
        /* An allowing ACE of a form a folder does not use is not read:
         * it is taken as granting what it may. */
        if (other_allow) return false;
        if (!plain_allow) continue;
        ACCESS_ALLOWED_ACE* ace = (ACCESS_ALLOWED_ACE*)header;
        if ((ace->Mask & rights) != 0 && !trusted((PSID)&ace->SidStart, sids, with_installer)) return false;
    }
    return true;
}

/* The mandatory level of `sacl`'s label; medium when it has none. */
static DWORD label_level(PACL sacl)
{
    if (sacl == NULL) return SECURITY_MANDATORY_MEDIUM_RID;
    for (DWORD i = 0; i < sacl->AceCount; i++) {
        ACE_HEADER* header = NULL;
        if (!GetAce(sacl, i, (void**)&header)) continue;
        if (header->AceType != SYSTEM_MANDATORY_LABEL_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) continue;
        PSID label = (PSID)&((SYSTEM_MANDATORY_LABEL_ACE*)header)->SidStart;
        return *GetSidSubAuthority(label, *GetSidSubAuthorityCount(label) - 1);
    }
    return SECURITY_MANDATORY_MEDIUM_RID;
}

/*-*******************************************************
 *  The folder
 *********************************************************/

bool folder_is_private(HANDLE folder)
{
    TrustedSids sids;
    if (!read_trusted_sids(&sids)) return false;
    PSID owner = NULL;
    PACL dacl = NULL;
    PACL sacl = NULL;
    PSECURITY_DESCRIPTOR descriptor = NULL;
    if (GetSecurityInfo(folder, SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION, &owner,
                        NULL, &dacl, &sacl, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    /* A process at a lower level of the same user (a sandbox) cannot write
     * up to a folder labelled at this process's level; above medium the
     * user's own unelevated programs count as the user. */
    DWORD required = sids.integrity < SECURITY_MANDATORY_MEDIUM_RID ? sids.integrity : SECURITY_MANDATORY_MEDIUM_RID;
    bool owned = owner != NULL && (same_sid(owner, sids.user) || same_sid(owner, sids.owner));
    bool result = owned && dacl_grants_only_trusted(dacl, WRITE_RIGHTS, sids, false) && label_level(sacl) >= required;
    LocalFree(descriptor);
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
    /* Host and share. */
    const wchar_t* host_end = wcschr(path + at, L'\\');
    if (host_end == NULL || host_end == path + at) return 0;
    const wchar_t* share_end = wcschr(host_end + 1, L'\\');
    if (share_end == host_end + 1) return 0;
    return share_end == NULL ? wcslen(path) : (size_t)(share_end - path);
}

/* One ancestor: trusted, missing (fine), or neither. */
static bool ancestor_is_private(const wchar_t* path, const TrustedSids& sids)
{
    PSID owner = NULL;
    PACL dacl = NULL;
    PSECURITY_DESCRIPTOR descriptor = NULL;
    DWORD code = GetNamedSecurityInfoW(path, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                       &owner, NULL, &dacl, NULL, &descriptor);
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return true;
    if (code != ERROR_SUCCESS) return false;
    bool result = owner != NULL && trusted(owner, sids, true) && dacl_grants_only_trusted(dacl, RENAME_RIGHTS, sids, true);
    LocalFree(descriptor);
    return result;
}

bool ancestors_are_private(const wchar_t* folder)
{
    TrustedSids sids;
    if (!read_trusted_sids(&sids)) return false;
    size_t root = root_length(folder);
    if (root == 0) return false;
    wchar_t path[PATH_BUFFER_CAPACITY];
    path_copy(path, PATH_BUFFER_CAPACITY, folder);
    size_t length = wcslen(path);
    while (length > root) {
        /* Up one level. */
        while (length > root && path[length - 1] != L'\\') length--;
        if (length > root) length--;
        wchar_t kept = path[length];
        path[length] = L'\0';
        bool at_root = length <= root;
        /* The drive's root is named with its backslash ("C:" alone is the
         * drive's current folder). */
        if (at_root && path[length - 1] == L':') {
            path[length] = L'\\';
            path[length + 1] = L'\0';
        }
        if (!ancestor_is_private(path, sids)) return false;
        path[length] = kept;
        if (at_root) break;
    }
    return true;
}
