/* ******************************************************************
 * stopwatch.h — the one clock of every benchmark program.
 *
 * A monotonic clock in milliseconds, on the host and on Windows alike
 * (the MinGW runtime's steady clock reads QueryPerformanceCounter).
 * Benchmarks time only the work they compare, never their own set-up.
 ****************************************************************** */
#ifndef TOLBEK_BENCH_STOPWATCH_H
#define TOLBEK_BENCH_STOPWATCH_H

#include <chrono>

typedef std::chrono::steady_clock::time_point StopwatchStart;

inline StopwatchStart stopwatch_start(void)
{
    return std::chrono::steady_clock::now();
}

/* Milliseconds since `start`. */
inline double stopwatch_ms(StopwatchStart start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

#endif
