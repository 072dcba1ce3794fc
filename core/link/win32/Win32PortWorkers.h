// One worker thread per port for the driver calls that may hold their caller for seconds or for
// good (CloseHandle and PurgeComm while an adapter is pulled out): never the window's thread, and
// never more than one thread per port however often a cable flaps. A port's jobs run in the order
// they were posted, so a purge always comes before the close of its handle.
#pragma once
#include <QString>
#include <functional>

namespace win32port {

// Jobs waiting behind a close that never returns, beyond which the port is not opened again: its
// driver holds every handle of it, and a new one would only queue behind them.
constexpr int MaxBacklog = 8;

// The port's key: "\\.\COM7", "com7" and "COM7" are one port.
QString PortKey(const QString& device);

// Runs job on the port's worker, after every job posted for that port before. holdsPort: the job
// lets go of a handle that keeps a new opening of the port out (the system gives a port one handle).
// A job that learns that its handle holds nothing (its device has gone) calls letGo, so that
// nobody waits for it from then on.
using TJobRun = std::function<void(const std::function<void()>& letGo)>;
void Post(const QString& device, bool holdsPort, TJobRun job);
void Post(const QString& device, bool holdsPort, std::function<void()> job);

// Waits until no job that holds the port is left, or limitMs; true when none is.
bool AwaitRelease(const QString& device, int limitMs);

int Backlog(const QString& device);  // jobs of the port posted and not ended
int JobsUnderWay();                  // of every port
int Workers();                       // threads running jobs now

} // namespace win32port
