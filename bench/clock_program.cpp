/* ******************************************************************
 * clock_program.cpp — the program of the program-mode benchmarks: what
 * clock_app.dll is to a DLL launcher, as a console program.
 *
 * It prints the same three moments on the system's precise clock (100 ns
 * units since 1601, the clock bench_launch reads too) and exits with 0:
 *   child_created=T   when its process was made (the launcher's child)
 *   app_enter=T       when main was entered
 *   app_leave=T       just before it returns
 * Started directly, it is the baseline of a later start from a kept folder.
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

int wmain(int, wchar_t**)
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
