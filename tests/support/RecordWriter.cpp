// A process that appends to a record file as the programs do, for the tests of many writers at
// once, and one that holds the record's lock as a stuck bench would.
//   record-writer append FILE WRITER COUNT window|flash   COUNT records numbered 1 to COUNT, each
//       through the window's writer (opened, locked, written and synced per record) or tavro-flash's
//       (one file kept open, a sync every tenth line)
//   record-writer hold FILE SECONDS                       takes the lock, says "held", keeps it
#include "core/record/HistoryFile.h"
#include "core/record/RecordFile.h"
#include <QCoreApplication>
#include <QStringList>
#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() == 6 && args[1] == QLatin1String("append")) {
        const QString path = args[2];
        const int writer = args[3].toInt();
        const int count = args[4].toInt();
        const bool window = args[5] == QLatin1String("window");
        TRecordFile kept;
        QString why;
        if (!window && !kept.Open(path, &why)) {
            std::fprintf(stderr, "record-writer: %s\n", why.toLocal8Bit().constData());
            return 1;
        }
        // Long enough that a line is more than one write's worth of a torn append.
        const std::string padding(200, 'x');
        for (int n = 1; n <= count; ++n) {
            const std::string line = "{\"event\":\"result\",\"time\":\"2026-12-16T08:00:00.000Z\",\"result\":\"written\",\"writer\":" +
                                     std::to_string(writer) + ",\"n\":" + std::to_string(n) + ",\"padding\":\"" + padding + "\"}";
            const bool written = window ? AppendToHistory(path, line, &why) : kept.AppendLine(line, n % 10 == 0);
            if (!written) {
                std::fprintf(stderr, "record-writer %d: record %d: %s\n", writer, n,
                             (window ? why : kept.ErrorText()).toLocal8Bit().constData());
                return 1;
            }
        }
        return 0;
    }
    if (args.size() == 4 && args[1] == QLatin1String("hold")) {
        const recordfs::THandle h = [&] {
            recordfs::TError error;
            return recordfs::Open(args[2], &error);
        }();
        bool busy = false;
        recordfs::TError error;
        if (h == recordfs::NoHandle || !recordfs::TryLock(h, &busy, &error)) {
            std::fprintf(stderr, "record-writer: cannot take the lock: %s\n", error.Text.toLocal8Bit().constData());
            return 1;
        }
        std::printf("held\n");
        std::fflush(stdout);
        recordfs::Sleep(args[3].toInt() * 1000);
        recordfs::Unlock(h);
        recordfs::Close(h);
        return 0;
    }
    std::fprintf(stderr, "usage: record-writer append FILE WRITER COUNT window|flash | hold FILE SECONDS\n");
    return 64;
}
