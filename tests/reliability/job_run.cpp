#include "tests/reliability/job_run.h"

namespace tolbek_test {

JobResult run_in_job(const std::wstring& application, const std::wstring& command_line,
                     const ProcessOptions& options)
{
    ProcessOptions in_job = options;
    in_job.in_job = true;
    JobResult job_result;
    job_result.result = run_process(application, command_line, in_job);
    job_result.left_running = job_result.result.left_running;
    return job_result;
}

}  // namespace tolbek_test
