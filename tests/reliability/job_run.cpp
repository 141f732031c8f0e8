#include "tests/reliability/job_run.h"

#include <thread>
#include <vector>

namespace tolbek_test {

namespace {

// Started suspended and put into the job before its first instruction, so
// that every process it starts is in the job too.
HANDLE start_in_job(HANDLE job, const std::wstring& application, const std::wstring& command_line,
                    const ProcessOptions& options, HANDLE out, HANDLE err)
{
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    if (!create_process(application, command_line, CREATE_SUSPENDED, options.env, nullptr, &startup, &process)) {
        return nullptr;
    }
    if (!AssignProcessToJobObject(job, process.hProcess)) {
        TerminateProcess(process.hProcess, 0xDEAD);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return nullptr;
    }
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    return process.hProcess;
}

std::thread drain(HANDLE pipe, std::string* into)
{
    return std::thread([pipe, into] {
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(pipe, buffer, sizeof(buffer), &got, nullptr) && got > 0) into->append(buffer, got);
        CloseHandle(pipe);
    });
}

// Ids of the processes in the job (at most 256 are looked at).
std::vector<DWORD> job_processes(HANDLE job)
{
    struct {
        JOBOBJECT_BASIC_PROCESS_ID_LIST list;
        ULONG_PTR more[255];
    } ids{};
    ids.list.NumberOfAssignedProcesses = 256;
    if (!QueryInformationJobObject(job, JobObjectBasicProcessIdList, &ids, sizeof(ids), nullptr)) return {};
    std::vector<DWORD> result;
    for (DWORD i = 0; i < ids.list.NumberOfProcessIdsInList; i++) result.push_back((DWORD)ids.list.ProcessIdList[i]);
    return result;
}

// Under Wine the first process that needs a desktop starts the desktop
// process, explorer.exe, which then serves every Wine program of the
// session; it lands in the job of whoever started it and must be left
// alone. Windows never starts it so.
bool is_shared_desktop(HANDLE process)
{
    wchar_t path[MAX_PATH * 4];
    DWORD length = MAX_PATH * 4;
    if (!QueryFullProcessImageNameW(process, 0, path, &length)) return false;
    const wchar_t* name = wcsrchr(path, L'\\');
    return _wcsicmp(name != nullptr ? name + 1 : path, L"explorer.exe") == 0;
}

// Ends every process of the job but the shared desktop; returns how many.
int end_job_processes(HANDLE job)
{
    int ended = 0;
    for (DWORD id : job_processes(job)) {
        HANDLE process = OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, id);
        if (process == nullptr) continue;
        if (!is_shared_desktop(process) && WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
            TerminateProcess(process, 0xDEAD);
            WaitForSingleObject(process, 5000);
            ended++;
        }
        CloseHandle(process);
    }
    return ended;
}

}  // namespace

JobResult run_in_job(const std::wstring& application, const std::wstring& command_line,
                     const ProcessOptions& options)
{
    JobResult job_result;
    ProcessResult& result = job_result.result;
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
    CreatePipe(&out_read, &out_write, &inherit, 0);
    CreatePipe(&err_read, &err_write, &inherit, 0);
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    HANDLE process = job != nullptr ? start_in_job(job, application, command_line, options, out_write, err_write)
                                    : nullptr;
    DWORD start_error = GetLastError();
    CloseHandle(out_write);
    CloseHandle(err_write);
    std::thread out_thread = drain(out_read, &result.raw_out);
    std::thread err_thread = drain(err_read, &result.raw_err);
    if (process == nullptr) {
        if (job != nullptr) CloseHandle(job);
        out_thread.join();
        err_thread.join();
        result.exit_code = 0xFFFFFFFF;
        result.err = "start failed with " + std::to_string(start_error);
        return job_result;
    }
    if (WaitForSingleObject(process, options.timeout_ms) != WAIT_OBJECT_0) {
        result.timed_out = true;
        TerminateProcess(process, 0xDEAD);
        WaitForSingleObject(process, INFINITE);
    }
    GetExitCodeProcess(process, &result.exit_code);
    CloseHandle(process);
    int ended = end_job_processes(job);
    job_result.left_running = !result.timed_out && ended > 0;
    CloseHandle(job);
    out_thread.join();
    err_thread.join();
    result.out = text_lines(result.raw_out);
    result.err = text_lines(result.raw_err);
    return job_result;
}

}  // namespace tolbek_test
