/* ******************************************************************
 * program_start.cpp — program mode: what the packed program is started
 * with.
 ****************************************************************** */
#include "launcher/program_start.h"

#include <windows.h>
#include <psapi.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "common/little_endian.h"
#include "launcher/child.h"
#include "launcher/cleanup.h"
#include "launcher/fatal.h"
#include "launcher/role.h"
#include "launcher/state.h"
#include "paths/environment.h"
#include "paths/own_path.h"
#include "paths/path_buffer.h"
#include "payload/extract.h"
#include "folder/folder_handle.h"


/*-*******************************************************
 *  Command line
 *********************************************************/

static bool is_blank(wchar_t c)
{
    return c == L' ' || c == L'\t';
}

const wchar_t* command_line_after_argument_zero(const wchar_t* command_line)
{
    const wchar_t* p = command_line;
    if (*p == L'"') {
        p++;
        while (*p != L'\0' && *p != L'"') p++;
        if (*p == L'"') p++;
    } else {
        while (*p != L'\0' && !is_blank(*p)) p++;
    }
    while (is_blank(*p)) p++;
    return p;
}

void build_program_command_line(wchar_t* line, size_t capacity, const wchar_t* program,
                                const wchar_t* command_line)
{
    /* A file name holds no quote, so the quoted path is argument 0 by any
     * parser's rule, whatever blanks it contains. */
    line[0] = L'\0';
    path_append_char(line, capacity, L'"');
    path_append(line, capacity, program);
    path_append_char(line, capacity, L'"');
    const wchar_t* arguments = command_line_after_argument_zero(command_line);
    if (*arguments == L'\0') return;
    path_append_char(line, capacity, L' ');
    path_append(line, capacity, arguments);
}

/*-*******************************************************
 *  The program's environment
 *********************************************************/

/* Whether the block entry `entry` ("NAME=value") sets `name`; names
 * compare without regard to case, as the system looks them up. */
static bool entry_sets(const wchar_t* entry, const char* name)
{
    size_t i = 0;
    for (; name[i] != '\0'; i++) {
        if (towupper(entry[i]) != (wchar_t)(unsigned char)name[i]) return false;
    }
    return entry[i] == L'=';
}

static bool is_child_role_entry(const wchar_t* entry)
{
    for (const char* name : CHILD_ROLE_VARIABLES) {
        if (entry_sets(entry, name)) return true;
    }
    return false;
}

/* This process's environment block without the child-role variables: no
 * program, nor anything it starts, takes the child role. Release with
 * free(); NULL when it cannot be read or no memory is left. */
static wchar_t* program_environment(void)
{
    wchar_t* block = GetEnvironmentStringsW();
    if (block == NULL) return NULL;
    size_t total = 0;
    while (block[total] != L'\0') total += wcslen(block + total) + 1;
    wchar_t* copy = (wchar_t*)malloc((total + 2) * sizeof(wchar_t));
    if (copy == NULL) {
        FreeEnvironmentStringsW(block);
        return NULL;
    }
    size_t written = 0;
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
        if (is_child_role_entry(entry)) continue;
        size_t length = wcslen(entry) + 1;
        memcpy(copy + written, entry, length * sizeof(wchar_t));
        written += length;
    }
    FreeEnvironmentStringsW(block);
    /* An empty block is two terminators, as the system reads it. */
    copy[written++] = L'\0';
    if (written == 1) copy[written] = L'\0';
    return copy;
}

/*-*******************************************************
 *  The start
 *********************************************************/

static wchar_t ProgramImagePath[PATH_BUFFER_CAPACITY];
static wchar_t ProgramCommandLine[PROGRAM_COMMAND_LINE_CAPACITY];
/* The name of a mapped image, as the system reports it. */
static wchar_t MappedImageName[PATH_BUFFER_CAPACITY];

static const wchar_t* build_program_line(void)
{
    build_program_command_line(ProgramCommandLine, PROGRAM_COMMAND_LINE_CAPACITY, ProgramImagePath,
                               GetCommandLineW());
    return ProgramCommandLine;
}

/* The program's path from the handle that pins it: the folder's path as
 * it is now, with every link on the way resolved, so that the start names
 * the file that was opened, not whatever a link on the template's path
 * leads to at that moment. The "\\?\" form is given up where the plain
 * one says the same, since the program sees this path as its own. */
static bool pinned_program_path(HANDLE program)
{
    DWORD length = GetFinalPathNameByHandleW(program, ProgramImagePath, PATH_BUFFER_CAPACITY,
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= PATH_BUFFER_CAPACITY) return false;
    if (length < MAX_PATH + 4) drop_long_path_prefix(ProgramImagePath);
    return true;
}

/* Whether the image mapped at `base` in `process` is the file of identity
 * `expected`. The system names a mapped file by the path its file was
 * opened with; that name is opened again and its identity compared, so a
 * name that leads elsewhere by now fails the comparison. */
static bool image_is(HANDLE process, void* base, const wchar_t* expected)
{
    DWORD length = K32GetMappedFileNameW(process, base, MappedImageName, PATH_BUFFER_CAPACITY);
    if (length == 0 || length >= PATH_BUFFER_CAPACITY) return false;
    HANDLE image = file_open_native(MappedImageName);
    if (image == INVALID_HANDLE_VALUE) return false;
    wchar_t found[FOLDER_IDENTITY_CAPACITY];
    bool same = folder_identity(image, found) && wcscmp(found, expected) == 0;
    CloseHandle(image);
    return same;
}

/* The image base `program`'s PE header asks for, where the system maps
 * the image unless it relocates it; NULL when the header cannot be read. */
static void* preferred_image_base(HANDLE program)
{
    unsigned char header[1024];
    OVERLAPPED at_start;
    memset(&at_start, 0, sizeof(at_start));
    DWORD read = 0;
    if (!ReadFile(program, header, sizeof(header), &read, &at_start) || read < 0x40) return NULL;
    uint32_t pe = read_le32(header + 0x3C);
    /* "PE\0\0", the file header (20 bytes), then the PE32+ optional
     * header, whose ImageBase is 8 bytes at its offset 24. */
    if (pe > read - 56 || memcmp(header + pe, "PE\0\0", 4) != 0) return NULL;
    return (void*)(uintptr_t)read_le64(header + pe + 48);
}

/* Whether the suspended `process` runs the pinned `program`: one of the
 * images mapped in it before its first instruction (its own and the
 * system's loader) is that file. The image is looked for where the header
 * asks for it first, then in the whole address space (a relocated one). */
static bool started_image_is(HANDLE process, HANDLE program)
{
    wchar_t expected[FOLDER_IDENTITY_CAPACITY];
    if (!folder_identity(program, expected)) return false;
    MEMORY_BASIC_INFORMATION region;
    void* preferred = preferred_image_base(program);
    if (preferred != NULL && VirtualQueryEx(process, preferred, &region, sizeof(region)) == sizeof(region) &&
        region.Type == MEM_IMAGE && region.AllocationBase == preferred && image_is(process, preferred, expected)) {
        return true;
    }
    const BYTE* address = NULL;
    void* last_image = NULL;
    while (VirtualQueryEx(process, address, &region, sizeof(region)) == sizeof(region)) {
        if (region.Type == MEM_IMAGE && region.AllocationBase != last_image) {
            last_image = region.AllocationBase;
            if (image_is(process, region.AllocationBase, expected)) return true;
        }
        const BYTE* next = (const BYTE*)region.BaseAddress + region.RegionSize;
        if (next <= address) break;
        address = next;
    }
    return false;
}

/* Ends the started, still suspended program and the launch with `code`. */
[[noreturn]] static void abandon_start(PROCESS_INFORMATION* process, HANDLE program, DWORD code)
{
    TerminateProcess(process->hProcess, terminated_child_exit_code());
    WaitForSingleObject(process->hProcess, ABANDONED_START_WAIT_MS);
    CloseHandle(process->hThread);
    CloseHandle(process->hProcess);
    CloseHandle(program);
    fatal_program_launch_failure(code);
}

void start_program(const ExtractionFolder* held)
{
    publish_launch_variables();
    environment_set(ENV_ONEFILE_LAUNCHER, own_executable_path(false));
    const wchar_t* name = first_entry_name();
    if (name[0] == L'\0') fatal_error("Error, attached data holds no application.");

    HANDLE folder = held->hold.load();
    if (folder == NULL) fatal_program_launch_failure(ERROR_FILE_INVALID);
    HANDLE program = folder_pin_file(folder, name, wcslen(name));
    if (program == INVALID_HANDLE_VALUE) fatal_program_launch_failure(GetLastError());
    if (!pinned_program_path(program)) {
        DWORD code = GetLastError();
        CloseHandle(program);
        fatal_program_launch_failure(code != ERROR_SUCCESS ? code : ERROR_FILENAME_EXCED_RANGE);
    }
    wchar_t* environment = program_environment();
    if (environment == NULL) {
        DWORD code = GetLastError();
        CloseHandle(program);
        fatal_program_launch_failure(code != ERROR_SUCCESS ? code : ERROR_NOT_ENOUGH_MEMORY);
    }

    STARTUPINFOW startup;
    startup_with_standard_handles(&startup, true);
    /* Suspended: nothing of it runs before it is known to be the pinned
     * file. The GUI launcher has no console to share, so a console program
     * would get a console window of its own; CREATE_NO_WINDOW gives it a
     * console without one (the flag means nothing to a GUI program), and
     * its standard handles still go with the start-up information. The
     * priority class is left to the system, as a direct start leaves it. */
    DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT |
                  (ConsoleLauncher ? console_child_flags() : CREATE_NO_WINDOW);
    PROCESS_INFORMATION process;
    memset(&process, 0, sizeof(process));
    DWORD start_error = 0;
    bool started = start_process_retrying(ProgramImagePath, build_program_line, &startup, flags, environment,
                                          &process, &start_error);
    free(environment);
    if (!started) {
        CloseHandle(program);
        fatal_program_launch_failure(start_error);
    }
    if (!started_image_is(process.hProcess, program)) abandon_start(&process, program, ERROR_FILE_INVALID);

    /* The program holds its folder too, for as long as it runs: a copy of
     * this process's hold (sharing no deletion) in the program's handle
     * table, not inheritable, which the program never sees or closes.
     * So the folder stays when this process is ended first, and nothing
     * the program starts keeps it beyond the program's own end. */
    HANDLE program_hold = NULL;
    if (!DuplicateHandle(GetCurrentProcess(), folder, process.hProcess, &program_hold, SYNCHRONIZE, FALSE, 0)) {
        abandon_start(&process, program, GetLastError());
    }
    if (ResumeThread(process.hThread) == (DWORD)-1) abandon_start(&process, program, GetLastError());
    CloseHandle(program);
    register_child(&process, fatal_program_launch_failure);
}
