#include "core/link/win32/Win32PortWorkers.h"
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace win32port {
namespace {

struct TJob {
    bool HoldsPort = false;
    TJobRun Run;
    std::chrono::steady_clock::time_point Began{};
};

struct TPort {
    std::deque<TJob> Jobs; // the first one is running while Running
    bool Running = false;
    int Holding = 0;       // jobs that hold the port, the running one included
};

struct TRegistry {
    std::mutex Mutex;
    std::condition_variable Changed;
    std::map<QString, TPort> Ports;
    int Jobs = 0;
    int Workers = 0;
};

// Longer than a close of ours takes unless its driver holds it (the purge and CloseHandle take a
// moment), and short enough that the window, which waits for it, never seems to stand still.
constexpr int StuckMs = 200;

// Never destroyed: a worker held by a driver may outlive main().
TRegistry& Registry()
{
    static TRegistry* registry = new TRegistry;
    return *registry;
}

void Serve(QString key)
{
    TRegistry& r = Registry();
    std::unique_lock<std::mutex> lock(r.Mutex);
    for (;;) {
        TPort& port = r.Ports[key];
        if (port.Jobs.empty()) {
            port.Running = false;
            r.Ports.erase(key);
            --r.Workers;
            r.Changed.notify_all();
            return;
        }
        TJobRun run = port.Jobs.front().Run;
        port.Jobs.front().Began = std::chrono::steady_clock::now();
        lock.unlock();
        run([&r, &key] {
            std::lock_guard<std::mutex> held(r.Mutex);
            TJob& job = r.Ports[key].Jobs.front();
            if (job.HoldsPort) {
                job.HoldsPort = false;
                --r.Ports[key].Holding;
                r.Changed.notify_all();
            }
        });
        run = nullptr;
        lock.lock();
        TPort& same = r.Ports[key];
        if (same.Jobs.front().HoldsPort)
            --same.Holding;
        same.Jobs.pop_front();
        --r.Jobs;
        r.Changed.notify_all();
    }
}

} // namespace

QString PortKey(const QString& device)
{
    QString name = device.toUpper();
    if (name.startsWith(QLatin1String("\\\\.\\")))
        name.remove(0, 4);
    return name;
}

void Post(const QString& device, bool holdsPort, std::function<void()> job)
{
    Post(device, holdsPort, TJobRun([job = std::move(job)](const std::function<void()>&) { job(); }));
}

void Post(const QString& device, bool holdsPort, TJobRun job)
{
    TRegistry& r = Registry();
    const QString key = PortKey(device);
    std::lock_guard<std::mutex> lock(r.Mutex);
    TPort& port = r.Ports[key];
    port.Jobs.push_back({holdsPort, std::move(job)});
    port.Holding += holdsPort ? 1 : 0;
    ++r.Jobs;
    if (!port.Running) {
        port.Running = true;
        ++r.Workers;
        std::thread(Serve, key).detach();
    }
}

bool AwaitRelease(const QString& device, int limitMs)
{
    TRegistry& r = Registry();
    const QString key = PortKey(device);
    std::unique_lock<std::mutex> lock(r.Mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        const auto it = r.Ports.find(key);
        if (it == r.Ports.end() || it->second.Holding == 0)
            return true;
        // A job that has run this long is held by its driver, perhaps for good (a handle that
        // died unnoticed, a pulled adapter's close): not waited for any longer.
        const TJob& running = it->second.Jobs.front();
        const auto now = std::chrono::steady_clock::now();
        if (running.Began != std::chrono::steady_clock::time_point{} && now - running.Began >= std::chrono::milliseconds(StuckMs))
            return false;
        if (now >= deadline)
            return false;
        r.Changed.wait_for(lock, std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(20)));
    }
}

int Backlog(const QString& device)
{
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.Mutex);
    const auto it = r.Ports.find(PortKey(device));
    return it == r.Ports.end() ? 0 : int(it->second.Jobs.size());
}

int JobsUnderWay()
{
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.Mutex);
    return r.Jobs;
}

int Workers()
{
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.Mutex);
    return r.Workers;
}

} // namespace win32port
