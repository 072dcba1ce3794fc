// The History window with a shop's years of records: 100,000 and 1,000,000 of them (with
// tavro-flash's other events between), read off the window's thread while the window keeps
// answering, then narrowed by a filter typed a key at a time. Each size runs in a process of its
// own, so that its peak memory is its own.
#include "gui/HistoryWindow.h"
#include "gui/TavroApplication.h"
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <string>
#include <ctime>
#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace {
double ProcessorSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double ThreadProcessorSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

long PeakMegabytes()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

// Written a piece at a time, so that making the file does not count towards the peak.
qint64 WriteRecords(const QString& path, int records)
{
    FILE* f = std::fopen(path.toLocal8Bit().constData(), "wb");
    if (!f)
        return -1;
    static const char* const results[] = {"written", "written", "written", "failed", "identified", "stopped"};
    static const char* const technicians[] = {"A. Keller", "B. Novak", "C. Duarte", "D. Lindqvist", "E. Okafor"};
    static const char* const installed[] = {"1.00.0", "2.08.1", "2.10.3", "2.10.4"};
    std::string text;
    qint64 size = 0;
    char line[1024];
    for (int i = 0; i < records; ++i) {
        const int s = i % 60, m = i / 60 % 60, h = i / 3600 % 24, d = i / 86400;
        const int n = std::snprintf(
            line, sizeof line,
            "{\"event\":\"result\",\"time\":\"%04d-%02d-%02dT%02d:%02d:%02d.000Z\",\"port\":\"COM%d\",\"device\":\"/dev/ttyUSB%d\","
            "\"source\":\"%s\",\"schema\":1,\"radio\":%d,\"status\":0,\"result\":\"%s\",\"reason\":\"\","
            "\"blocks_written\":80,\"blocks_total\":80,\"seconds\":86.4,\"carried\":\"2.10.4\","
            "\"carried_sha256\":\"94580e4db223f8daf0b38e35fc70cd2a256d3066e372b3d50b739f50e13d417e\","
            "\"application\":\"TAVRO\",\"installed\":\"%s\",\"read_back\":\"match\",\"after\":\"2.10.4\","
            "\"id\":\"%08x-%04x-4%03x-8%03x-%012x\",\"serial\":\"TV%06d\",\"work_order\":\"WO-%05d\",\"technician\":\"%s\"}\n",
            2000 + d / 336, 1 + d / 28 % 12, 1 + d % 28, h, m, s, 1 + i % 4, i % 4, i % 3 ? "tavro-flash" : "tavro-updater",
            1 + i % 500, results[i % 6], installed[i % 4], unsigned(i) * 2654435761u, unsigned(i) & 0xFFFF, unsigned(i) % 0xFFF,
            unsigned(i * 31) % 0xFFF, unsigned(i), (i * 7919) % 300000, i / 20, technicians[i % 5]);
        text.append(line, size_t(n));
        // tavro-flash's other events, as its --log holds them between results
        if (i % 3)
            text += "{\"event\":\"progress\",\"time\":\"2026-01-01T00:00:00.000Z\",\"port\":\"COM1\",\"blocks_written\":8,"
                    "\"blocks_total\":80,\"percent\":10,\"seconds_left\":77}\n";
        if (text.size() > (1 << 20) || i + 1 == records) {
            std::fwrite(text.data(), 1, text.size(), f);
            size += qint64(text.size());
            text.clear();
        }
    }
    std::fclose(f);
    return size;
}

int RunSize(int records)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.jsonl"));
    const qint64 bytes = WriteRecords(path, records);
    if (bytes < 0)
        return 1;
    const long baseMegabytes = PeakMegabytes();

    THistoryWindow window;
    window.show();
    QCoreApplication::processEvents();
    // The window's event loop: a tick every 5 ms, and the longest time between two.
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceTick.elapsed());
        sinceTick.restart();
    });
    // The smaller file is read several times (the median counts: these cores are shared); the
    // larger once, so that its peak memory is one reading's.
    const int runs = records > 100000 ? 1 : 5;
    QList<double> processorRuns, wallRuns, windowRuns;
    qint64 firstRows = -1;
    for (int run = 0; run < runs; ++run) {
        const double processorBefore = ProcessorSeconds();
        const double windowBefore = ThreadProcessorSeconds();
        QElapsedTimer wall;
        wall.start();
        sinceTick.start();
        ticker.start(5);
        window.Load(path);
        while (window.Loading()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            if (firstRows < 0 && window.model->rowCount() > 0)
                firstRows = wall.elapsed();
        }
        wallRuns.append(wall.elapsed() / 1000.0);
        ticker.stop();
        processorRuns.append(ProcessorSeconds() - processorBefore);
        windowRuns.append(ThreadProcessorSeconds() - windowBefore);
    }
    std::sort(windowRuns.begin(), windowRuns.end());
    std::sort(processorRuns.begin(), processorRuns.end());
    std::sort(wallRuns.begin(), wallRuns.end());
    const double processor = processorRuns[runs / 2];
    const double loadSeconds = wallRuns[runs / 2];
    window.table->scrollToBottom();
    QCoreApplication::processEvents();
    if (window.model->rowCount() != records) {
        std::printf("history: %d records read of %d\n", window.model->rowCount(), records);
        return 1;
    }

    // A serial number typed a key at a time, then cleared: each key until the table is redrawn.
    QList<double> keyMs;
    const QString serial = QStringLiteral("TV04711");
    for (int k = 1; k <= serial.size() + 1; ++k) {
        QElapsedTimer t;
        t.start();
        window.filterEdit->setText(k <= serial.size() ? serial.left(k) : QString());
        window.table->viewport()->repaint();
        QCoreApplication::processEvents();
        keyMs.append(t.nsecsElapsed() / 1e6);
    }
    const double worstKey = *std::max_element(keyMs.begin(), keyMs.end());
    if (qEnvironmentVariableIsSet("TAVRO_BENCH_KEYS"))
        for (double k : keyMs)
            std::printf("key %.1f ms\n", k);
    const double keyGoal = records > 100000 ? 100 : 20;
    const double processorGoal = records > 100000 ? 3.0 : 0.3;
    std::printf("history, %d records (%lld MB file): read in %.2f s (first rows after %lld ms), %.2f s of processor%s, %.2f s of it the window's thread "
                "(goal %.1f s), peak %ld MB (%ld MB before reading; goal 300 MB), longest stand-still of the window %lld ms "
                "(goal 100 ms); filter: slowest key %.1f ms (goal %.0f ms)\n",
                records, static_cast<long long>(bytes >> 20), loadSeconds, static_cast<long long>(firstRows), processor,
                runs > 1 ? " (median of 5 readings)" : "", windowRuns[runs / 2],
                processorGoal, PeakMegabytes(), baseMegabytes, static_cast<long long>(longestGap), worstKey, keyGoal);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    TTavroApplication app(argc, argv);
    if (argc > 1)
        return RunSize(std::atoi(argv[1]));
    int status = 0;
    for (const char* records : {"100000", "1000000"}) {
        QProcess self;
        self.setProcessChannelMode(QProcess::ForwardedChannels);
        self.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(records)});
        self.waitForFinished(-1);
        status |= self.exitCode();
    }
    return status;
}
