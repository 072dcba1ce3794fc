// Preloaded into a program under test (LD_PRELOAD) to make the disk behave badly for one file:
// writes that fail or are cut short, a full disk shared by several processes, fsync errors.
// Set by the environment:
//   TAVRO_FAULT_FILE    the file it acts on ("stdout" for descriptor 1), by the path it was opened by
//   TAVRO_FAULT_AFTER   writes fail from the first whose bytes hold this text (empty: from the first)
//   TAVRO_FAULT_ERRNO   the error they fail with (default ENOSPC)
//   TAVRO_FAULT_SHORT   "1": the first failing write puts half of its bytes out and returns that count
//   TAVRO_FAULT_FSYNC   an error number that fsync fails with for that file
//   TAVRO_FAULT_ROOM    a file that holds how many more bytes the disk takes, shared by every process
//                       that names it; a write beyond it is cut short at the room left (ENOSPC when
//                       none is). The test frees space by writing a larger number.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace {
using WriteFn = ssize_t (*)(int, const void*, size_t);
using SyncFn = int (*)(int);

WriteFn RealWrite()
{
    static WriteFn fn = reinterpret_cast<WriteFn>(dlsym(RTLD_NEXT, "write"));
    return fn;
}

bool Targeted(int fd)
{
    const char* file = std::getenv("TAVRO_FAULT_FILE");
    if (!file || !*file)
        return false;
    if (std::strcmp(file, "stdout") == 0)
        return fd == 1;
    char link[64], target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return false;
    target[n] = 0;
    char wanted[PATH_MAX];
    return realpath(file, wanted) && std::strcmp(wanted, target) == 0;
}

int ErrorNumber(const char* name, int otherwise)
{
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : otherwise;
}

bool triggered = false;

// The room the shared disk has left, taken under a lock so that two processes share it.
ssize_t TakeRoom(const char* roomFile, size_t wanted)
{
    const int fd = open(roomFile, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return static_cast<ssize_t>(wanted);
    flock(fd, LOCK_EX);
    char text[32] = {};
    const ssize_t got = pread(fd, text, sizeof text - 1, 0);
    long long room = got > 0 ? std::atoll(text) : 0;
    const long long take = room < static_cast<long long>(wanted) ? room : static_cast<long long>(wanted);
    room -= take;
    const int len = std::snprintf(text, sizeof text, "%lld\n", room);
    if (ftruncate(fd, 0) == 0)
        (void)pwrite(fd, text, static_cast<size_t>(len), 0);
    flock(fd, LOCK_UN);
    close(fd);
    return static_cast<ssize_t>(take);
}
} // namespace

extern "C" ssize_t write(int fd, const void* buffer, size_t count)
{
    if (count == 0 || !Targeted(fd))
        return RealWrite()(fd, buffer, count);
    if (const char* roomFile = std::getenv("TAVRO_FAULT_ROOM")) {
        const ssize_t room = TakeRoom(roomFile, count);
        if (room == 0) {
            errno = ENOSPC;
            return -1;
        }
        return RealWrite()(fd, buffer, static_cast<size_t>(room));
    }
    if (!triggered) {
        const char* after = std::getenv("TAVRO_FAULT_AFTER");
        const std::string bytes(static_cast<const char*>(buffer), count);
        triggered = !after || !*after || bytes.find(after) != std::string::npos;
        if (triggered && ErrorNumber("TAVRO_FAULT_SHORT", 0) == 1 && count > 1)
            return RealWrite()(fd, buffer, count / 2);
    }
    if (!triggered)
        return RealWrite()(fd, buffer, count);
    errno = ErrorNumber("TAVRO_FAULT_ERRNO", ENOSPC);
    return -1;
}

extern "C" int fsync(int fd)
{
    static SyncFn real = reinterpret_cast<SyncFn>(dlsym(RTLD_NEXT, "fsync"));
    const int error = ErrorNumber("TAVRO_FAULT_FSYNC", 0);
    if (error && Targeted(fd)) {
        errno = error;
        return -1;
    }
    return real(fd);
}
