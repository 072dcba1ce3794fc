// Sixteen radios at once: sixteen virtual radios paced at 9600 baud on sixteen ports, programmed by sixteen
// tavro-flash processes started together. Reports each transfer against its wire time, and the
// processor time of the sixteen tavro-flash processes per second of transfer.
#include "core/settings/ProgramFile.h"
#include "core/update/BlockTransfer.h"
#include "core/update/Container.h"
#include "core/update/TimeLeft.h"
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <sys/resource.h>

// Measures sixteen transfers running side by side, each from the line announcing the sending to
// the result event, and compares them with the computed wire time. The radios are started first
// and switched on only when the tavro-flash processes are up. RUSAGE_CHILDREN counts only children
// that have ended and been waited for, so the flashes are collected before the second reading and
// the radios told to quit after it, which keeps the radios' own time out of the figure. A failed
// transfer gives exit code 1; missed goals are only printed.
static double ChildrenCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    constexpr int Radios = 16;
    QTemporaryDir dir;
    SetProgramFilePathOverride(QStringLiteral(TAVRO_DEMO_UPDATER_PATH));
    const TContainerResult container = LocateContainer();
    const int packets = CountBlocksToSend(container.Length);
    const double wire = WireSecondsForPackets(packets);

    std::vector<std::unique_ptr<QProcess>> radios, flashes;
    for (int i = 0; i < Radios; ++i) {
        auto radio = std::make_unique<QProcess>();
        radio->start(QStringLiteral(TAVRO_RADIO_PATH),
                     {QStringLiteral("--link"), dir.filePath(QStringLiteral("radio%1").arg(i)), QStringLiteral("--paced"), QStringLiteral("--off"),
                      QStringLiteral("--status-interval"), QStringLiteral("0")});
        radios.push_back(std::move(radio));
    }
    QThread::msleep(500); // the links are made
    const double cpuBefore = ChildrenCpuSeconds();
    // -1 means the line was never seen, which later counts as a failure.
    std::vector<qint64> sendingAt(Radios, -1), doneAt(Radios, -1);
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < Radios; ++i) {
        auto flash = std::make_unique<QProcess>();
        // Stays valid after the move below, which hands over the ownership but leaves the object
        // where it is.
        QProcess* f = flash.get();
        QObject::connect(f, &QProcess::readyReadStandardOutput, f, [f, i, &sendingAt, &doneAt, &clock] {
            // Output arrives in pieces; a half line stays buffered until the signal that brings
            // its end.
            while (f->canReadLine()) {
                const QByteArray line = f->readLine();
                if (line.contains("Sending new Tavro firmware..."))
                    sendingAt[i] = clock.elapsed();
                if (line.contains("\"event\":\"result\""))
                    doneAt[i] = clock.elapsed();
            }
        });
        f->start(QStringLiteral(TAVRO_FLASH_PATH), {QStringLiteral("--port"), dir.filePath(QStringLiteral("radio%1").arg(i)),
                                                    QStringLiteral("--from"), QStringLiteral(TAVRO_DEMO_UPDATER_PATH),
                                                    QStringLiteral("--json"), QStringLiteral("--wait"), QStringLiteral("10")});
        flashes.push_back(std::move(flash));
    }
    // Switched on once every tavro-flash listens.
    QThread::msleep(300);
    for (auto& r : radios) {
        r->write("on\n");
        // Sends the command now instead of at the next turn of the event loop, so the radios come
        // on close together.
        r->waitForBytesWritten();
    }
    // One deadline shared by all: a wire time of 80 s allows 190 s.
    QDeadlineTimer deadline(wire * 1000 * 2 + 30000);
    for (auto& f : flashes) {
        // The time stamps are taken inside processEvents, so waiting for one process still serves
        // the output of the others.
        while (f->state() != QProcess::NotRunning && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    for (auto& f : flashes)
        f->waitForFinished(1000);
    const double cpu = ChildrenCpuSeconds() - cpuBefore; // the tavro-flash processes, waited for
    int failed = 0;
    double longest = 0;
    std::printf("bench_flash: %d radios at once, %d packets each, wire time %.2f s\n", Radios, packets, wire);
    for (int i = 0; i < Radios; ++i) {
        const bool ok = flashes[i]->exitCode() == 0 && sendingAt[i] >= 0 && doneAt[i] >= 0;
        // Marks at 2000 and 84000 ms give 82 s. A failed radio counts as 0 and so never sets the
        // longest time.
        const double seconds = ok ? (doneAt[i] - sendingAt[i]) / 1000.0 : 0;
        longest = std::max(longest, seconds);
        failed += !ok;
        std::printf("  radio %d: %s, transfer %.2f s = %.4f of its wire time (goal at most 1.01)\n", i + 1,
                    ok ? "written" : "FAILED", seconds, seconds / wire);
        if (!ok)
            std::printf("    exit %d: %s\n", flashes[i]->exitCode(), flashes[i]->readAllStandardError().constData());
    }
    // For example, 3.2 s of processor time over a longest transfer of 80 s is 0.04. With no good
    // transfer the ratio is printed as 0, which avoids dividing by zero.
    std::printf("  processor time of the %d tavro-flash processes: %.2f s, %.4f of one core per second of transfer"
                " (goal under 0.05)\n", Radios, cpu, longest > 0 ? cpu / longest : 0);
    for (auto& r : radios) {
        r->write("quit\n");
        r->waitForFinished(2000);
    }
    return failed ? 1 : 0;
}
