/* ******************************************************************
 * remove_tree.cpp — a link-safe, iterative removal of one folder.
 *
 * Why each entry is named before it is deleted: other implementations of
 * the interface (Wine) follow every link whatever the flags say, and then
 * DeleteFileW or a delete disposition on a file link deletes the target
 * file, and a link to an empty folder takes that folder; their directory
 * listings do not even mark a link to a file. Only the handle's own name
 * tells a link opened as itself from a followed one everywhere.
 *
 * Why entries are opened relative to their folder's handle (NtOpenFile with
 * a root directory), not by a Win32 path: the Win32 layer rewrites some
 * names on the way (it drops a trailing dot or blank and takes CON, NUL,
 * COM1 or aux.txt for devices) and gives up on paths longer than MAX_PATH
 * where long paths are not enabled, so names an application can make
 * through "\\?\" or the native interface would otherwise stay, and the
 * folder with them. A relative open also costs no path composition and no
 * name translation per entry.
 *
 * Why the name is read with NtQueryObject (the name the object was opened
 * by, with its device): it tells what FileNameInfo tells, for names of any
 * length, and under Wine it costs half the client time of that query,
 * which there was as dear as the deletion itself. GetFinalPathNameByHandleW
 * would be as cheap there but gives up on names longer than MAX_PATH.
 ****************************************************************** */
#include "folder/remove_tree.h"

#include <windows.h>
#include <winternl.h>
#include <stddef.h>
#include <string.h>
#include <wchar.h>

#include "folder/ntdll.h"

/* Delete it, read its name, clear a read-only attribute. */
#define ENTRY_ACCESS (DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE)
/* A folder is listed through the handle that deletes it. */
#define FOLDER_ACCESS (ENTRY_ACCESS | FILE_LIST_DIRECTORY)
/* Only read its name: allowed next to any other opening. */
#define EXAMINE_ACCESS (FILE_READ_ATTRIBUTES | SYNCHRONIZE)
#define ENTRY_SHARING (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)
/* A link as itself; BACKUP_SEMANTICS is what opens a folder at all. */
#define ENTRY_FLAGS (FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS)
/* The same for NtOpenFile, synchronous as CreateFileW's handles are. */
#define ENTRY_OPTIONS (FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT)
/* Longest entry name a file system hands out, in code units. */
#define ENTRY_NAME_CAPACITY 256
/* One listing call's worth of entries, per folder being listed. */
#define LISTING_BYTES 16384
/* Folders the walk has entered before it needs more room for them. */
#define INITIAL_LEVELS 64
/* Entries the walk deletes itself before it starts the deleting threads:
 * a thread costs more than it saves on a small tree. */
#define DELETER_AFTER_ENTRIES 64
/* Handles waiting for the deleting threads. */
#define QUEUE_CAPACITY 256
#define DELETER_STACK_BYTES (64 * 1024)
/* Threads that check, mark and close what the walk opened: on two cores
 * under Wine two of them beat one and three (docs/performance.md). */
#define DELETER_THREADS 2

/* A folder the walk is inside: the one handle that lists, deletes and
 * opens its entries, its listing's current block and the length of its
 * name. */
struct WalkLevel {
    HANDLE folder;
    unsigned char* listing; /* LISTING_BYTES, FILE_ID_BOTH_DIR_INFO records */
    DWORD next;             /* offset of the next record, or LISTING_DRAINED */
    bool ended;             /* the system has no more records */
    size_t expected_length;
};

#define LISTING_DRAINED 0xFFFFFFFFu

/*-*******************************************************
 *  Native interface
 *********************************************************/

/* FileDispositionInformationEx (Windows 10 1809 on), which the headers
 * for older systems do not name, and its flags. */
#define DISPOSITION_EX_CLASS ((FILE_INFORMATION_CLASS)64)
#define DISPOSITION_DELETE 0x00000001u
#define DISPOSITION_IGNORE_READONLY 0x00000010u

/* How entries are deleted, shared by the walk and its deleting threads. */
struct Deletion {
    NtSetInformationFileFunction set_information;
    NtQueryInformationFileFunction query_information;
    /* The file system refused the disposition that ignores the read-only
     * attribute: the walk uses the plain one from then on. */
    std::atomic<bool> plain_only;
};

/* One item for the deleting threads: a handle, and for an entry the walk
 * has not checked yet the name it must have (a block of its own, freed by
 * the thread that takes it). A handle without a name is a folder's, which
 * the walk checked when it entered it. */
struct QueuedHandle {
    HANDLE handle;
    wchar_t* expected;
};

/* The hand-over from the walk to the deleting threads, in the walk's
 * order. Entries of one folder go in any order; a folder's own handle is
 * taken only once every item before it is done (first_ready), so that its
 * entries are closed (and so deleted) before it. */
struct DeletionQueue {
    SRWLOCK lock;
    CONDITION_VARIABLE changed; /* an item was added, taken or done, or the walk is done */
    QueuedHandle items[QUEUE_CAPACITY];
    size_t first;
    size_t count;
    size_t in_hand;                /* items taken and not done yet */
    bool done;                     /* the walk adds nothing more */
    bool left;                     /* a deleting thread failed on an item */
    bool unsafe;                   /* ... on one that must not reach the shell */
    const std::atomic<bool>* stop; /* the caller's, or NULL */
    Deletion* deletion;            /* the walk's */
    NtQueryObjectFunction query_object;
};

/* Room for the volume's prefix, which a name has beyond its path. */
#define OBJECT_NAME_PREFIX_UNITS 64

/* Room for one answer of NtQueryObject's ObjectNameInformation: a counted
 * string whose buffer follows it in the same block, the name after any
 * link the system followed ("\\Device\\HarddiskVolume2\\..." on
 * Windows). Each thread that checks names has its own. */
union NameBuffer {
    OBJECT_NAME_INFORMATION header;
    unsigned char bytes[sizeof(OBJECT_NAME_INFORMATION) +
                        (REMOVE_TREE_PATH_CAPACITY + OBJECT_NAME_PREFIX_UNITS) * sizeof(wchar_t)];
};

/* What checks a handle's name: the call and the thread's buffer. */
struct NameCheck {
    NtQueryObjectFunction query_object;
    NameBuffer* buffer;
};

struct Walk {
    wchar_t path[REMOVE_TREE_PATH_CAPACITY];     /* the root, as the caller named it */
    wchar_t expected[REMOVE_TREE_PATH_CAPACITY]; /* the system's name for the entry, if it is ours */
    NameBuffer object_name; /* the system's name for an opened handle */
    NameCheck names;        /* the walk's own check, into object_name */
    NtOpenFileFunction open_file;
    Deletion deletion;
    wchar_t entry[ENTRY_NAME_CAPACITY];          /* the current entry's name */
    size_t entry_length;                         /* in code units */
    DWORD entry_attributes;
    WalkLevel* levels;
    size_t depth;
    size_t level_capacity;
    size_t disposed;      /* entries handed to dispose() so far */
    RemoveTreeThreads threads;
    HANDLE deleters[DELETER_THREADS]; /* the deleting threads, or NULL */
    DeletionQueue* queue; /* its queue, or NULL while the walk deletes */
    const std::atomic<bool>* stop;
    bool left;   /* something could not be deleted */
    bool unsafe; /* something left is a link or could not be examined */
};

/*-*******************************************************
 *  Paths
 *********************************************************/

/* Appends "\" + `name` to `buffer` (of `length` units); false when it does
 * not fit. A name that already ends in a backslash (a drive's root, "\")
 * gets none. */
static bool append_component(wchar_t* buffer, size_t length, const wchar_t* name)
{
    size_t name_length = wcslen(name);
    bool separator = length == 0 || buffer[length - 1] != L'\\';
    if (length + (separator ? 1 : 0) + name_length + 1 > REMOVE_TREE_PATH_CAPACITY) return false;
    if (separator) buffer[length++] = L'\\';
    memcpy(buffer + length, name, (name_length + 1) * sizeof(wchar_t));
    return true;
}

/* Reads the system's name for the object behind `handle`: points `name`
 * at it and returns its length in code units, or 0 when it cannot be read
 * or does not fit. */
static size_t read_name(const NameCheck* check, HANDLE handle, const wchar_t** name)
{
    ULONG returned = 0;
    if (check->query_object(handle, ObjectNameInformation, check->buffer, sizeof(NameBuffer), &returned) !=
        STATUS_SUCCESS) {
        return 0;
    }
    const UNICODE_STRING* header = &check->buffer->header.Name;
    size_t length = header->Length / sizeof(wchar_t);
    if (header->Buffer == NULL || length >= REMOVE_TREE_PATH_CAPACITY) return 0;
    *name = header->Buffer;
    return length;
}

/* Whether the system names the object behind `handle` exactly as expected
 * (letter case aside, as the file system compares names). A system may
 * report an entry whose name ends in dots or blanks by the Win32 form of
 * that name, without them (Wine does); such a name still lies directly in
 * the verified folder, so it is taken as well, as long as something of the
 * entry's name is left; `expected` then holds that name. */
static bool named_as(const NameCheck* check, HANDLE handle, wchar_t* expected)
{
    const wchar_t* name = NULL;
    size_t length = read_name(check, handle, &name);
    if (length == 0) return false;
    int expected_length = (int)wcslen(expected);
    if (CompareStringOrdinal(name, (int)length, expected, expected_length, TRUE) == CSTR_EQUAL) return true;
    int trimmed = expected_length;
    while (trimmed > 0 && (expected[trimmed - 1] == L'.' || expected[trimmed - 1] == L' ')) trimmed--;
    if (trimmed == expected_length || trimmed == 0 || expected[trimmed - 1] == L'\\') return false;
    if (CompareStringOrdinal(name, (int)length, expected, trimmed, TRUE) != CSTR_EQUAL) return false;
    /* The entries of such a folder are named below that name. */
    expected[trimmed] = L'\0';
    return true;
}

/* Fills `expected` with the system's name for `root`: its parent's name
 * (whatever links lead there) plus its last component. */
static bool name_root(Walk* walk, const wchar_t* root)
{
    size_t length = wcslen(root);
    if (length + 1 > REMOVE_TREE_PATH_CAPACITY) return false;
    memcpy(walk->path, root, (length + 1) * sizeof(wchar_t));
    while (length > 0 && walk->path[length - 1] == L'\\') walk->path[--length] = L'\0';
    wchar_t* last = wcsrchr(walk->path, L'\\');
    if (last == NULL) return false;

    /* The parent with its backslash when it is a drive's root ("C:\"). */
    bool drive_root = last > walk->path && last[-1] == L':';
    size_t cut = (size_t)(last - walk->path) + (drive_root ? 1 : 0);
    wchar_t kept = walk->path[cut];
    walk->path[cut] = L'\0';
    HANDLE parent = CreateFileW(walk->path, EXAMINE_ACCESS, ENTRY_SHARING, NULL, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, NULL);
    walk->path[cut] = kept;
    if (parent == INVALID_HANDLE_VALUE) return false;
    const wchar_t* parent_name = NULL;
    size_t parent_length = read_name(&walk->names, parent, &parent_name);
    CloseHandle(parent);
    if (parent_length == 0) return false;

    memcpy(walk->expected, parent_name, parent_length * sizeof(wchar_t));
    walk->expected[parent_length] = L'\0';
    return append_component(walk->expected, parent_length, last + 1);
}

/*-*******************************************************
 *  Entries
 *********************************************************/

/* What became of one deletion request. */
enum Marked {
    MARKED,       /* the object goes when its handle is closed */
    NOT_MARKED,   /* it stays, and lies inside the folder */
    SHARED_NAME   /* it stays: a read-only file with other names */
};

static NTSTATUS set_information(const Deletion* deletion, HANDLE handle, FILE_INFORMATION_CLASS information_class,
                                void* information, ULONG size)
{
    IO_STATUS_BLOCK status_block;
    return deletion->set_information(handle, &status_block, information, size, information_class);
}

/* Clears the read-only attribute of the object behind `handle`, unless it
 * is a file with more than one name (or one whose names cannot be
 * counted): the attribute is that file's, and so also of the names it has
 * elsewhere. */
static Marked clear_read_only(const Deletion* deletion, HANDLE handle)
{
    IO_STATUS_BLOCK status_block;
    FILE_BASIC_INFO basic;
    if (!NT_SUCCESS(deletion->query_information(handle, &status_block, &basic, sizeof(basic), FileBasicInformation))) {
        return NOT_MARKED;
    }
    if ((basic.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0) return NOT_MARKED;
    FILE_STANDARD_INFORMATION standard;
    if (!NT_SUCCESS(deletion->query_information(handle, &status_block, &standard, sizeof(standard),
                                                 FileStandardInformation))) {
        return SHARED_NAME;
    }
    if (!standard.Directory && standard.NumberOfLinks > 1) return SHARED_NAME;
    /* Zero times leave them as they are. */
    basic.CreationTime.QuadPart = 0;
    basic.LastAccessTime.QuadPart = 0;
    basic.LastWriteTime.QuadPart = 0;
    basic.ChangeTime.QuadPart = 0;
    basic.FileAttributes &= ~(DWORD)FILE_ATTRIBUTE_READONLY;
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!NT_SUCCESS(set_information(deletion, handle, FileBasicInformation, &basic, sizeof(basic)))) return NOT_MARKED;
    return MARKED;
}

/* Deletes the object behind `handle` when it is closed, a read-only one
 * included, without changing the file itself where the system can; else
 * a read-only object with a single name loses the attribute first. */
static Marked mark_for_deletion(Deletion* deletion, HANDLE handle)
{
    if (!deletion->plain_only.load(std::memory_order_relaxed)) {
        ULONG flags = DISPOSITION_DELETE | DISPOSITION_IGNORE_READONLY;
        NTSTATUS status = set_information(deletion, handle, DISPOSITION_EX_CLASS, &flags, sizeof(flags));
        if (NT_SUCCESS(status)) return MARKED;
        /* Before Windows 10 1809, or a file system without it. */
        bool unknown = status == STATUS_INVALID_INFO_CLASS || status == STATUS_INVALID_PARAMETER ||
                       status == STATUS_NOT_SUPPORTED || status == STATUS_NOT_IMPLEMENTED;
        if (unknown) {
            deletion->plain_only.store(true, std::memory_order_relaxed);
        } else if (status != STATUS_CANNOT_DELETE) {
            /* Refused for a reason of its own (a read-only refusal is
             * looked at below: the flag may not have been honoured). */
            return NOT_MARKED;
        }
    }
    FILE_DISPOSITION_INFO disposition;
    disposition.DeleteFile = TRUE;
    NTSTATUS status = set_information(deletion, handle, FileDispositionInformation, &disposition, sizeof(disposition));
    if (NT_SUCCESS(status)) return MARKED;
    if (status != STATUS_CANNOT_DELETE && status != STATUS_ACCESS_DENIED) return NOT_MARKED;
    Marked cleared = clear_read_only(deletion, handle);
    if (cleared != MARKED) return cleared;
    status = set_information(deletion, handle, FileDispositionInformation, &disposition, sizeof(disposition));
    return NT_SUCCESS(status) ? MARKED : NOT_MARKED;
}

/*-*******************************************************
 *  Deleting
 *
 *  Under Wine every call on a handle is a round trip to the wine server,
 *  and the walk spends much of its time waiting for those. After the
 *  first entries the walk only lists and opens, and the deleting threads
 *  take each file or link it opened, so three round trips are under way
 *  at once (reading a name also costs the client time under Wine, which
 *  two threads share out). No thread deletes through a handle whose name
 *  it has not checked.
 *********************************************************/

/* A file left for its other names must not reach the shell, which would
 * clear the attribute. */
static void delete_now(Deletion* deletion, HANDLE handle, bool* left, bool* unsafe)
{
    Marked marked = mark_for_deletion(deletion, handle);
    if (marked != MARKED) *left = true;
    if (marked == SHARED_NAME) *unsafe = true;
    CloseHandle(handle);
}

/* Whether the queue's first item may be taken now. */
static bool first_ready(const DeletionQueue* queue)
{
    return queue->count > 0 && (queue->items[queue->first].expected != NULL || queue->in_hand == 0);
}

/* Deletes one item: an entry the walk has not checked only when named as
 * expected (as checked_by_walk), never without room to read its name. */
static void delete_item(DeletionQueue* queue, const NameCheck* check, QueuedHandle item, bool* left, bool* unsafe)
{
    bool no_room = item.expected != NULL && check->buffer == NULL;
    if (!no_room && queue->stop != NULL && queue->stop->load()) {
        CloseHandle(item.handle);
        *left = true;
    } else if (no_room || (item.expected != NULL && !named_as(check, item.handle, item.expected))) {
        CloseHandle(item.handle);
        *left = true;
        *unsafe = true;
    } else {
        delete_now(queue->deletion, item.handle, left, unsafe);
    }
    if (item.expected != NULL) HeapFree(GetProcessHeap(), 0, item.expected);
}

static DWORD WINAPI run_deleter(void* parameter)
{
    DeletionQueue* queue = (DeletionQueue*)parameter;
    NameBuffer* buffer = (NameBuffer*)HeapAlloc(GetProcessHeap(), 0, sizeof(NameBuffer));
    NameCheck check = {queue->query_object, buffer};
    bool left = false;
    bool unsafe = false;
    AcquireSRWLockExclusive(&queue->lock);
    for (;;) {
        while (!first_ready(queue) && !(queue->done && queue->count == 0)) {
            SleepConditionVariableSRW(&queue->changed, &queue->lock, INFINITE, 0);
        }
        if (queue->count == 0) break;
        QueuedHandle item = queue->items[queue->first];
        queue->first = (queue->first + 1) % QUEUE_CAPACITY;
        queue->count--;
        queue->in_hand++;
        ReleaseSRWLockExclusive(&queue->lock);
        WakeAllConditionVariable(&queue->changed);
        delete_item(queue, &check, item, &left, &unsafe);
        AcquireSRWLockExclusive(&queue->lock);
        queue->in_hand--;
        WakeAllConditionVariable(&queue->changed);
    }
    if (left) queue->left = true;
    if (unsafe) queue->unsafe = true;
    ReleaseSRWLockExclusive(&queue->lock);
    if (buffer != NULL) HeapFree(GetProcessHeap(), 0, buffer);
    return 0;
}

/* Starts the deleting threads, at the caller's priority. Without any the
 * walk goes on deleting by itself. */
static void start_deleter(Walk* walk)
{
    DeletionQueue* queue = (DeletionQueue*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(DeletionQueue));
    if (queue == NULL) return;
    InitializeSRWLock(&queue->lock);
    InitializeConditionVariable(&queue->changed);
    queue->stop = walk->stop;
    queue->deletion = &walk->deletion;
    queue->query_object = walk->names.query_object;
    size_t started = 0;
    for (size_t i = 0; i < DELETER_THREADS; i++) {
        HANDLE thread = CreateThread(NULL, DELETER_STACK_BYTES, run_deleter, queue, STACK_SIZE_PARAM_IS_A_RESERVATION, NULL);
        if (thread == NULL) break;
        SetThreadPriority(thread, GetThreadPriority(GetCurrentThread()));
        walk->deleters[started++] = thread;
    }
    if (started == 0) {
        HeapFree(GetProcessHeap(), 0, queue);
        return;
    }
    walk->queue = queue;
}

/* Tells the deleting threads that nothing more comes, waits for them to
 * finish the queue and takes over what they left. */
static void finish_deleter(Walk* walk)
{
    if (walk->queue == NULL) return;
    AcquireSRWLockExclusive(&walk->queue->lock);
    walk->queue->done = true;
    ReleaseSRWLockExclusive(&walk->queue->lock);
    WakeAllConditionVariable(&walk->queue->changed);
    for (size_t i = 0; i < DELETER_THREADS; i++) {
        if (walk->deleters[i] == NULL) continue;
        WaitForSingleObject(walk->deleters[i], INFINITE);
        CloseHandle(walk->deleters[i]);
        walk->deleters[i] = NULL;
    }
    if (walk->queue->left) walk->left = true;
    if (walk->queue->unsafe) walk->unsafe = true;
    HeapFree(GetProcessHeap(), 0, walk->queue);
    walk->queue = NULL;
}

static void enqueue(DeletionQueue* queue, QueuedHandle item)
{
    AcquireSRWLockExclusive(&queue->lock);
    while (queue->count == QUEUE_CAPACITY) SleepConditionVariableSRW(&queue->changed, &queue->lock, INFINITE, 0);
    queue->items[(queue->first + queue->count) % QUEUE_CAPACITY] = item;
    queue->count++;
    ReleaseSRWLockExclusive(&queue->lock);
    WakeAllConditionVariable(&queue->changed);
}

static void count_disposal(Walk* walk)
{
    walk->disposed++;
    if (walk->threads == REMOVE_TREE_DELETING_THREADS && walk->queue == NULL && walk->disposed == DELETER_AFTER_ENTRIES) {
        start_deleter(walk);
    }
}

/* Deletes the verified object behind `handle` (a folder's, after its
 * entries) and closes it, here or on a deleting thread once every item
 * queued before it is done. */
static void dispose(Walk* walk, HANDLE handle)
{
    count_disposal(walk);
    if (walk->queue == NULL) {
        delete_now(&walk->deletion, handle, &walk->left, &walk->unsafe);
        return;
    }
    QueuedHandle item = {handle, NULL};
    enqueue(walk->queue, item);
}

/* Whether the system names the object behind `handle` as the walk
 * expects; otherwise it is a link the system followed, and neither it nor
 * its target is touched: the handle is closed and the result is unsafe. */
static bool checked_by_walk(Walk* walk, HANDLE handle)
{
    if (named_as(&walk->names, handle, walk->expected)) return true;
    CloseHandle(handle);
    walk->left = true;
    walk->unsafe = true;
    return false;
}

/* Deletes the current entry behind `handle`, a file or a link opened as
 * itself, if the system names it as the walk expects: checked here, or on
 * a deleting thread with a copy of the expected name. */
static void dispose_entry(Walk* walk, HANDLE handle)
{
    if (walk->queue != NULL) {
        size_t bytes = (wcslen(walk->expected) + 1) * sizeof(wchar_t);
        wchar_t* expected = (wchar_t*)HeapAlloc(GetProcessHeap(), 0, bytes);
        if (expected != NULL) {
            memcpy(expected, walk->expected, bytes);
            count_disposal(walk);
            QueuedHandle item = {handle, expected};
            enqueue(walk->queue, item);
            return;
        }
    }
    if (!checked_by_walk(walk, handle)) return;
    dispose(walk, handle);
}

/* Opens the current entry as itself with `access`: by its listed name
 * relative to the verified `parent`, or the root (no parent) by the
 * caller's path. NULL when it cannot be opened; *gone tells whether the
 * system found no entry of that name. A missing path is no such answer:
 * a listed entry whose path cannot be resolved is still there. */
static HANDLE open_entry(Walk* walk, HANDLE parent, ACCESS_MASK access, bool* gone)
{
    *gone = false;
    if (parent == NULL) {
        HANDLE handle = CreateFileW(walk->path, access, ENTRY_SHARING, NULL, OPEN_EXISTING, ENTRY_FLAGS, NULL);
        if (handle != INVALID_HANDLE_VALUE) return handle;
        *gone = GetLastError() == ERROR_FILE_NOT_FOUND;
        return NULL;
    }
    UNICODE_STRING name;
    name.Buffer = walk->entry;
    name.Length = (USHORT)(walk->entry_length * sizeof(wchar_t));
    name.MaximumLength = name.Length;
    /* Case-insensitive, as CreateFileW asks: the file system then looks
     * names up as it does for every other caller (under Wine an exact-case
     * lookup costs a good deal more). */
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, parent, NULL);
    IO_STATUS_BLOCK status_block;
    HANDLE handle = NULL;
    NTSTATUS status = walk->open_file(&handle, access, &attributes, &status_block, ENTRY_SHARING, ENTRY_OPTIONS);
    if (NT_SUCCESS(status)) return handle;
    *gone = status == STATUS_OBJECT_NAME_NOT_FOUND;
    return NULL;
}

/* An entry that could not be opened for deletion: gone meanwhile, or held
 * without delete sharing. Whether it is ours decides whether another
 * remover may try it later. */
static void note_unopened(Walk* walk, HANDLE parent)
{
    walk->left = true;
    bool gone = false;
    HANDLE handle = open_entry(walk, parent, EXAMINE_ACCESS, &gone);
    if (handle == NULL) {
        /* Gone between the two openings: nothing is left of it. */
        if (!gone) walk->unsafe = true;
        return;
    }
    if (!named_as(&walk->names, handle, walk->expected)) walk->unsafe = true;
    CloseHandle(handle);
}

static void enter_folder(Walk* walk, HANDLE folder);

/* Deletes the current entry of the folder `parent` (the root when NULL)
 * if it is ours; a plain folder is entered instead, and deleted through
 * the same handle once the walk leaves it. */
static void visit(Walk* walk, HANDLE parent, DWORD attributes)
{
    bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    bool gone = false;
    HANDLE handle = open_entry(walk, parent, folder ? FOLDER_ACCESS : ENTRY_ACCESS, &gone);
    if (handle == NULL) {
        if (!gone) note_unopened(walk, parent);
        return;
    }
    if (!folder) {
        dispose_entry(walk, handle);
        return;
    }
    if (!checked_by_walk(walk, handle)) return;
    enter_folder(walk, handle);
}

/*-*******************************************************
 *  Folders
 *********************************************************/

static bool room_for_level(Walk* walk)
{
    if (walk->depth < walk->level_capacity) return true;
    size_t capacity = walk->level_capacity == 0 ? INITIAL_LEVELS : walk->level_capacity * 2;
    HANDLE heap = GetProcessHeap();
    void* grown = walk->levels == NULL ? HeapAlloc(heap, 0, capacity * sizeof(WalkLevel))
                                       : HeapReAlloc(heap, 0, walk->levels, capacity * sizeof(WalkLevel));
    if (grown == NULL) return false;
    walk->levels = (WalkLevel*)grown;
    walk->level_capacity = capacity;
    return true;
}

/* Makes the verified `folder` (at walk->expected) the innermost level.
 * Without room for it, the folder is closed and left. */
static void enter_folder(Walk* walk, HANDLE folder)
{
    unsigned char* listing = NULL;
    if (room_for_level(walk)) listing = (unsigned char*)HeapAlloc(GetProcessHeap(), 0, LISTING_BYTES);
    if (listing == NULL) {
        CloseHandle(folder);
        walk->left = true;
        walk->unsafe = true;
        return;
    }
    WalkLevel* level = &walk->levels[walk->depth++];
    level->folder = folder;
    level->listing = listing;
    level->next = LISTING_DRAINED;
    level->ended = false;
    level->expected_length = wcslen(walk->expected);
}

/* The innermost folder is listed: it goes, if it is empty now. Its handle
 * is the one that was checked when the walk entered it. */
static void leave_folder(Walk* walk, bool delete_it)
{
    WalkLevel* level = &walk->levels[--walk->depth];
    if (delete_it) {
        dispose(walk, level->folder);
    } else {
        CloseHandle(level->folder);
    }
    HeapFree(GetProcessHeap(), 0, level->listing);
}

/* Fills the level's block with the next records; false at the end of the
 * listing or when it cannot be read (a folder left unlisted may hold
 * anything). */
static bool refill_listing(Walk* walk, WalkLevel* level)
{
    if (level->ended) return false;
    if (GetFileInformationByHandleEx(level->folder, FileIdBothDirectoryInfo, level->listing, LISTING_BYTES)) {
        level->next = 0;
        return true;
    }
    DWORD error = GetLastError();
    level->ended = true;
    if (error != ERROR_NO_MORE_FILES) {
        walk->left = true;
        walk->unsafe = true;
    }
    return false;
}

/* Takes the level's next record into walk->entry; false when there is
 * none. A record that does not hold together ends the listing. */
static bool next_entry(Walk* walk, WalkLevel* level)
{
    if (level->next == LISTING_DRAINED && !refill_listing(walk, level)) return false;
    size_t header = offsetof(FILE_ID_BOTH_DIR_INFO, FileName);
    const FILE_ID_BOTH_DIR_INFO* record = (const FILE_ID_BOTH_DIR_INFO*)(level->listing + level->next);
    size_t name_units = record->FileNameLength / sizeof(wchar_t);
    if (LISTING_BYTES - level->next < header || LISTING_BYTES - level->next - header < record->FileNameLength ||
        name_units == 0 || name_units >= ENTRY_NAME_CAPACITY) {
        level->ended = true;
        level->next = LISTING_DRAINED;
        walk->left = true;
        walk->unsafe = true;
        return false;
    }
    memcpy(walk->entry, record->FileName, name_units * sizeof(wchar_t));
    walk->entry[name_units] = L'\0';
    walk->entry_length = name_units;
    walk->entry_attributes = record->FileAttributes;
    DWORD step = record->NextEntryOffset;
    level->next = step == 0 || step >= LISTING_BYTES - level->next ? LISTING_DRAINED : level->next + step;
    return true;
}

static bool is_dot_entry(const wchar_t* name)
{
    return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

static void walk_levels(Walk* walk)
{
    while (walk->depth > 0) {
        WalkLevel* level = &walk->levels[walk->depth - 1];
        if (walk->stop != NULL && walk->stop->load()) {
            walk->left = true;
            leave_folder(walk, false);
            continue;
        }
        if (!next_entry(walk, level)) {
            leave_folder(walk, true);
            continue;
        }
        if (is_dot_entry(walk->entry)) continue;
        walk->expected[level->expected_length] = L'\0';
        if (!append_component(walk->expected, level->expected_length, walk->entry)) {
            walk->left = true;
            walk->unsafe = true;
            continue;
        }
        visit(walk, level->folder, walk->entry_attributes);
    }
}

bool named_at_path(HANDLE handle, const wchar_t* path)
{
    Walk* walk = (Walk*)HeapAlloc(GetProcessHeap(), 0, sizeof(Walk));
    if (walk == NULL) return false;
    walk->names.query_object = ntdll_functions()->NtQueryObject;
    walk->names.buffer = &walk->object_name;
    bool named = walk->names.query_object != NULL && name_root(walk, path) &&
                 named_as(&walk->names, handle, walk->expected);
    HeapFree(GetProcessHeap(), 0, walk);
    return named;
}

TreeRemoval remove_tree(const wchar_t* root, const std::atomic<bool>* stop, RemoveTreeThreads threads)
{
    DWORD attributes = GetFileAttributesW(root);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? TREE_GONE : TREE_LEFT_UNSAFE;
    }
    /* Only a folder is removed; anything else of that name is not ours. */
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return TREE_GONE;

    Walk* walk = (Walk*)HeapAlloc(GetProcessHeap(), 0, sizeof(Walk));
    if (walk == NULL) return TREE_LEFT_UNSAFE;
    const NtdllFunctions* ntdll = ntdll_functions();
    walk->names.query_object = ntdll->NtQueryObject;
    walk->names.buffer = &walk->object_name;
    walk->open_file = ntdll->NtOpenFile;
    walk->deletion.set_information = ntdll->NtSetInformationFile;
    walk->deletion.query_information = ntdll->NtQueryInformationFile;
    walk->deletion.plain_only.store(false);
    walk->levels = NULL;
    walk->depth = 0;
    walk->level_capacity = 0;
    walk->disposed = 0;
    walk->threads = threads;
    for (size_t i = 0; i < DELETER_THREADS; i++) walk->deleters[i] = NULL;
    walk->queue = NULL;
    walk->stop = stop;
    walk->left = false;
    walk->unsafe = false;

    bool native = walk->names.query_object != NULL && walk->open_file != NULL && walk->deletion.set_information != NULL &&
                  walk->deletion.query_information != NULL;
    if (native && name_root(walk, root)) {
        visit(walk, NULL, attributes);
        walk_levels(walk);
        finish_deleter(walk);
    } else {
        walk->left = true;
        walk->unsafe = true;
    }

    TreeRemoval result = !walk->left ? TREE_GONE : walk->unsafe ? TREE_LEFT_UNSAFE : TREE_LEFT_INSIDE;
    if (walk->levels != NULL) HeapFree(GetProcessHeap(), 0, walk->levels);
    HeapFree(GetProcessHeap(), 0, walk);
    return result;
}
