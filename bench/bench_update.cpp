// The update against a radio process: paced at 9600 baud (total time against the wire, and the
// processor used), then unpaced (the updater's own cost per block).
#include "core/link/LinkState.h"
#include "core/settings/ProgramFile.h"
#include "core/update/BlockTransfer.h"
#include "core/update/BootSequence.h"
#include "core/update/Container.h"
#include "gui/MainWindow.h"
#include "gui/Startup.h"
#include "gui/TavroApplication.h"
#include "gui/UpdaterWindow.h"
#include "tests/support/Windows.h"
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

// Gives the user and system time this process has used so far, over all its threads. The radio
// runs as a child process, which RUSAGE_SELF leaves out, so the difference of two calls is the
// updater's cost alone.
static double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Run {
    QTemporaryDir dir;
    QProcess radio;

    bool Start(bool paced)
    {
        QFile::copy(QStringLiteral(TAVRO_DEMO_UPDATER_PATH), dir.filePath(QStringLiteral("tavro-updater")));
        SetProgramFilePathOverride(dir.filePath(QStringLiteral("tavro-updater")));
        const QString link = dir.filePath(QStringLiteral("radio"));
        QStringList args{QStringLiteral("--link"), link, QStringLiteral("--off"), QStringLiteral("--status-interval"), QStringLiteral("0")};
        if (paced)
            args << QStringLiteral("--paced");
        radio.start(QStringLiteral(TAVRO_RADIO_PATH), args);
        // The first output of the radio process is taken as the sign that it is up. Nothing within
        // 5 seconds ends the run before any window is made.
        if (!radio.waitForReadyRead(5000))
            return false;
        QFile ini(dir.filePath(QStringLiteral("RADIO.INI")));
        ini.open(QIODevice::WriteOnly);
        ini.write("[Setup]\nCommsPort=0\n[Ports]\nCOM1=" + link.toLocal8Bit() + "\n");
        ini.close();
        ResetLinkState();
        CreateWindows();
        if (!PortOpen)
            return false;
        // The window as the menu item shows it, then the radio switched on.
        UpdaterMode = true;
        TheUpdaterWindow()->show();
        radio.write("on\n");
        // The transfer can be started only once the button is enabled, and that needs the event
        // loop to run: events are handled in turns of up to 50 ms, for 10 seconds at most.
        QDeadlineTimer deadline(10000);
        while (!TheUpdaterWindow()->updateNowButton->isEnabled() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return TheUpdaterWindow()->updateNowButton->isEnabled();
    }

    // The windows go first, while the radio process still runs. This body ends before the members
    // are destroyed, so the process is stopped before the directory that holds its link is
    // removed. Clearing the override keeps later code from being sent to the removed copy.
    ~Run()
    {
        DestroyWindows();
        radio.terminate();
        radio.waitForFinished(3000);
        SetProgramFilePathOverride(QString());
    }
};

int main(int argc, char** argv)
{
    TTavroApplication app(argc, argv);
    // Located ahead of the runs, so that the packet count and the wire time are known before the
    // clock starts.
    const TContainerResult carried = [] {
        SetProgramFilePathOverride(QStringLiteral(TAVRO_DEMO_UPDATER_PATH));
        return LocateContainer();
    }();
    const int packets = CountBlocksToSend(carried.Length);
    const double wire = WireSecondsForPackets(packets);

    {
        // The block ends this run before the next one begins: both use the same windows, link
        // state and path override.
        Run run;
        if (!run.Start(true)) {
            std::fprintf(stderr, "bench_update: the paced radio did not come up\n");
            return 1;
        }
        QElapsedTimer clock;
        // The processor reading is taken just before the clock starts and again just after it is
        // read, so the processor time covers the whole of the elapsed time.
        const double cpu0 = CpuSeconds();
        clock.start();
        TheUpdaterWindow()->updateNowButton->click(); // returns when the transfer has ended
        const double elapsed = clock.nsecsElapsed() / 1e9;
        const double cpu = CpuSeconds() - cpu0;
        const bool ok = TheUpdaterWindow()->statusLines->toPlainText().contains(QLatin1String("New Firmware is loaded."));
        std::printf("paced update: %d packets, %.2f s, wire time %.2f s, ratio %.4f (goal <= 1.01)%s\n", packets, elapsed, wire,
                    elapsed / wire, ok ? "" : "  [UPDATE FAILED]");
        std::printf("processor during the paced update: %.2f s of %.2f s, ratio %.4f (goal <= 0.03)\n", cpu, elapsed, cpu / elapsed);
    }
    {
        Run run;
        if (!run.Start(false)) {
            std::fprintf(stderr, "bench_update: the unpaced radio did not come up\n");
            return 1;
        }
        // Located again, because the path override now names this run's own copy.
        const TContainerResult r = LocateContainer();
        QList<qint64> marks;
        QElapsedTimer clock;
        TBlockTransferHooks hooks;
        // Each acknowledgement leaves one mark, read from the clock that is started before the
        // transfer.
        hooks.PacketAcknowledged = [&] { marks.append(clock.nsecsElapsed()); };
        clock.start();
        const bool ok = SendImageBlocks(r.Length, hooks);
        QList<double> perBlock;
        qint64 previous = 0;
        for (qint64 m : marks) {
            // Marks are times since the start, so a block's cost is the distance to the mark
            // before it: marks at 2000000 and 3500000 ns give 2.0 and 1.5 ms.
            perBlock.append((m - previous) / 1e6);
            previous = m;
        }
        std::sort(perBlock.begin(), perBlock.end());
        // Tested before the median and the worst are taken, which need at least one block. For an
        // even count the median is the upper middle value: index 2 of 4.
        if (perBlock.isEmpty() || !ok) {
            std::fprintf(stderr, "bench_update: the unpaced transfer failed\n");
            return 1;
        }
        std::printf("updater cost per block (unpaced radio): median %.3f ms, worst %.3f ms over %lld blocks (goal median <= 2 ms)\n",
                    perBlock[perBlock.size() / 2], perBlock.back(), static_cast<long long>(perBlock.size()));
    }
    return 0;
}
