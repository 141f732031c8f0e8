/* ******************************************************************
 * private_folder.h — the security of the extraction folder.
 *
 * The parent creates TargetDirectory itself, new, with a protected DACL
 * (SE_DACL_PROTECTED) whose ACEs grant FILE_ALL_ACCESS to the current user
 * and to SYSTEM (and, inside an AppContainer, to that AppContainer), each
 * OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, so everything made below
 * grants exactly the same. No ACE of the folder above reaches it, so a TEMP
 * that every user may write (the system's own, for a service) gives nobody
 * else a way in. Owner and group are left to the system's defaults.
 ****************************************************************** */
#ifndef TOLBEK_FOLDER_PRIVATE_FOLDER_H
#define TOLBEK_FOLDER_PRIVATE_FOLDER_H

#include <windows.h>

/* Bytes that the DACL may take: its header and three ACEs, each with a SID
 * of at most SECURITY_MAX_SID_SIZE bytes. */
#define PRIVATE_FOLDER_ACL_CAPACITY 512

/* Fills `attributes` (handle not inheritable) with the private folder's
 * security descriptor. The descriptor and its DACL live in module-level
 * storage and stay valid for the rest of the process; a second call builds
 * them anew. Returns ERROR_SUCCESS, or the system error code of the call
 * that failed (the process token cannot be read, or a SID does not fit). */
DWORD private_folder_attributes(SECURITY_ATTRIBUTES* attributes);

#endif
