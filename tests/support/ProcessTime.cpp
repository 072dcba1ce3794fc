/*
 * Adds up user and kernel time of the whole process, from GetProcessTimes on Windows and getrusage
 * elsewhere.
 */
#include "tests/support/ProcessTime.h"
#ifdef _WIN32
#include <QtGlobal>
#include <windows.h>
#else
#include <sys/resource.h>
#endif

double ProcessorSeconds()
{
#ifdef _WIN32
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return 0;
    // FILETIME counts 100 ns steps in two 32-bit halves: high 0 and low 25,000,000 make 2.5 s.
    const auto seconds = [](const FILETIME& t) { return double((quint64(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7; };
    return seconds(kernel) + seconds(user);
#else
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
#endif
}
