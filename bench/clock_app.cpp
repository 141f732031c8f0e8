/* ******************************************************************
 * clock_app.cpp — the whole-launch benchmark's application.
 *
 * run_code returns 0 at once, after printing three moments on the
 * system's precise clock (100 ns units since 1601, the clock that
 * bench_launch reads too):
 *   child_created=T   when the process that runs it (the child) was made
 *   app_enter=T       when run_code was entered
 *   app_leave=T       just before run_code returns
 ****************************************************************** */
#include <windows.h>
#include <stdio.h>

static unsigned long long ticks(FILETIME time)
{
    return ((unsigned long long)time.dwHighDateTime << 32) | time.dwLowDateTime;
}

static unsigned long long now(void)
{
    FILETIME time;
    GetSystemTimePreciseAsFileTime(&time);
    return ticks(time);
}

extern "C" __declspec(dllexport) int run_code(int, wchar_t**, const wchar_t*)
{
    unsigned long long enter = now();
    FILETIME created, exited, kernel, user;
    unsigned long long created_ticks = 0;
    if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) created_ticks = ticks(created);
    printf("child_created=%llu\napp_enter=%llu\n", created_ticks, enter);
    printf("app_leave=%llu\n", now());
    fflush(stdout);
    return 0;
}
