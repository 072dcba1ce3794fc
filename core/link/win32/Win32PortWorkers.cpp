#include "core/link/win32/Win32PortWorkers.h"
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
    std::function<void()> Run;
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
        std::function<void()> run = port.Jobs.front().Run;
        lock.unlock();
        run();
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
    return r.Changed.wait_for(lock, std::chrono::milliseconds(limitMs), [&] {
        const auto it = r.Ports.find(key);
        return it == r.Ports.end() || it->second.Holding == 0;
    });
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
