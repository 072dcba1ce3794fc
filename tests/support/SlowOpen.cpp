/*
 * Defines open and open64 in the test program, so that calls reach these first and the C library's
 * functions after them. Each call goes through MaybeHold, which lets other paths pass and makes
 * the held one wait for a time or for ReleaseOpenings. Settings and counters sit in one THold
 * under its mutex, so a test may read them while other threads wait.
 */
#include "tests/support/SlowOpen.h"
#include <QFile>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <thread>

namespace {

struct THold {
    std::mutex Mutex;
    std::condition_variable Released;
    std::string Path;
    int Ms = 0;
    unsigned Generation = 0; // a release lets every opening held before it go
    int HeldNow = 0;
    int Begun = 0;
    std::thread::id Holder;
    bool LastOnHolder = false;
};

// Spares openings the mutex until a path is first held. ReleaseOpenings leaves it set; the empty
// Path then lets them through.
std::atomic<bool> armed{false};

THold& Hold()
{
    static THold* hold = new THold; // never destroyed: an opening may still be held at exit
    return *hold;
}

void MaybeHold(const char* path)
{
    if (!armed.load() || !path)
        return;
    THold& h = Hold();
    std::unique_lock<std::mutex> lock(h.Mutex);
    if (h.Path.empty())
        return;
    // The held name may be a link whose device changes (an adapter plugged in again).
    char resolved[PATH_MAX];
    if (h.Path != path && !(realpath(h.Path.c_str(), resolved) && std::strcmp(resolved, path) == 0))
        return;
    ++h.Begun;
    h.LastOnHolder = std::this_thread::get_id() == h.Holder;
    // An opening held at generation 3 goes on once it is 4, even if HoldOpenings has set a new
    // path before the thread wakes.
    const unsigned generation = h.Generation;
    ++h.HeldNow;
    const auto released = [&] { return h.Generation != generation; };
    // Waiting gives up the mutex, so other threads can be held, counted or released meanwhile.
    if (h.Ms < 0)
        h.Released.wait(lock, released);
    else
        h.Released.wait_for(lock, std::chrono::milliseconds(h.Ms), released);
    --h.HeldNow;
}

using TOpen = int (*)(const char*, int, ...);

TOpen Real(const char* name)
{
    // RTLD_NEXT finds the definition after this program's own; calling open by name would come
    // back here.
    return reinterpret_cast<TOpen>(dlsym(RTLD_NEXT, name));
}

int Forward(TOpen real, const char* path, int flags, va_list args)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE))
        mode = va_arg(args, mode_t);
    // The wait comes before the real call, so the device is not yet open while it is held.
    MaybeHold(path);
    return real(path, flags, mode);
}

} // namespace

extern "C" int open64(const char* path, int flags, ...)
{
    static const TOpen real = Real("open64");
    va_list args;
    va_start(args, flags);
    const int fd = Forward(real, path, flags, args);
    va_end(args);
    return fd;
}

extern "C" int open(const char* path, int flags, ...)
{
    static const TOpen real = Real("open");
    va_list args;
    va_start(args, flags);
    const int fd = Forward(real, path, flags, args);
    va_end(args);
    return fd;
}

void HoldOpenings(const QString& path, int ms)
{
    THold& h = Hold();
    std::lock_guard<std::mutex> lock(h.Mutex);
    h.Path = QFile::encodeName(path).toStdString();
    h.Ms = ms;
    h.Holder = std::this_thread::get_id();
    armed = !h.Path.empty();
}

void ReleaseOpenings()
{
    THold& h = Hold();
    std::lock_guard<std::mutex> lock(h.Mutex);
    h.Path.clear();
    // Released threads still count in HeldNow until each has woken and taken the mutex again.
    ++h.Generation;
    h.Released.notify_all();
}

int OpeningsHeldNow()
{
    THold& h = Hold();
    std::lock_guard<std::mutex> lock(h.Mutex);
    return h.HeldNow;
}

int OpeningsHeldSoFar()
{
    THold& h = Hold();
    std::lock_guard<std::mutex> lock(h.Mutex);
    return h.Begun;
}

bool LastOpeningOnHoldersThread()
{
    THold& h = Hold();
    std::lock_guard<std::mutex> lock(h.Mutex);
    return h.LastOnHolder;
}
