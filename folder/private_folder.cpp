/* ******************************************************************
 * private_folder.cpp — the extraction folder's security descriptor, an
 * absolute one.
 ****************************************************************** */
#include "folder/private_folder.h"

/*-*******************************************************
 *  State
 *********************************************************/

static SECURITY_DESCRIPTOR FolderDescriptor;
/* DWORD-aligned, as an ACL must be. */
static DWORD FolderAcl[PRIVATE_FOLDER_ACL_CAPACITY / sizeof(DWORD)];

/* TOKEN_USER or TOKEN_APPCONTAINER_INFORMATION with the SID behind it. */
static DWORD UserBuffer[(sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE) / sizeof(DWORD) + 1];
static DWORD AppContainerBuffer[(sizeof(TOKEN_APPCONTAINER_INFORMATION) + SECURITY_MAX_SID_SIZE) / sizeof(DWORD) + 1];

/* S-1-5-18, the local system account. */
static SID LocalSystemSid = {SID_REVISION, 1, SECURITY_NT_AUTHORITY, {SECURITY_LOCAL_SYSTEM_RID}};

static const DWORD FOLDER_ACE_FLAGS = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

/*-*******************************************************
 *  Token
 *********************************************************/

/* The AppContainer SID when the process runs inside one, else NULL.
 * Systems before Windows 8 do not know the query and have no
 * AppContainers; a failed query is taken as "not inside one". */
static PSID app_container_sid(HANDLE token)
{
    DWORD inside = 0;
    DWORD length = 0;
    if (!GetTokenInformation(token, TokenIsAppContainer, &inside, sizeof(inside), &length) || inside == 0) {
        return NULL;
    }
    if (!GetTokenInformation(token, TokenAppContainerSid, AppContainerBuffer, sizeof(AppContainerBuffer),
                             &length)) {
        return NULL;
    }
    return ((TOKEN_APPCONTAINER_INFORMATION*)AppContainerBuffer)->TokenAppContainer;
}

/*-*******************************************************
 *  Descriptor
 *********************************************************/

static bool add_full_control(PACL acl, PSID sid)
{
    return AddAccessAllowedAceEx(acl, ACL_REVISION, FOLDER_ACE_FLAGS, FILE_ALL_ACCESS, sid) != FALSE;
}

DWORD private_folder_attributes(SECURITY_ATTRIBUTES* attributes)
{
    HANDLE token = NULL;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return GetLastError();
    DWORD length = 0;
    if (!GetTokenInformation(token, TokenUser, UserBuffer, sizeof(UserBuffer), &length)) {
        DWORD code = GetLastError();
        CloseHandle(token);
        return code;
    }
    PSID user = ((TOKEN_USER*)UserBuffer)->User.Sid;
    PSID container = app_container_sid(token);
    CloseHandle(token);

    PACL acl = (PACL)FolderAcl;
    if (!InitializeAcl(acl, sizeof(FolderAcl), ACL_REVISION)) return GetLastError();
    if (!add_full_control(acl, user)) return GetLastError();
    if (!add_full_control(acl, &LocalSystemSid)) return GetLastError();
    if (container != NULL && !add_full_control(acl, container)) return GetLastError();

    if (!InitializeSecurityDescriptor(&FolderDescriptor, SECURITY_DESCRIPTOR_REVISION)) return GetLastError();
    if (!SetSecurityDescriptorDacl(&FolderDescriptor, TRUE, acl, FALSE)) return GetLastError();
    if (!SetSecurityDescriptorControl(&FolderDescriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
        return GetLastError();
    }
    attributes->nLength = sizeof(*attributes);
    attributes->lpSecurityDescriptor = &FolderDescriptor;
    attributes->bInheritHandle = FALSE;
    return ERROR_SUCCESS;
}
