// The History window opening a file of 100,000 records: read, parsed, shown and scrolled to the
// end, as a shop's years of records would be.
#include "gui/HistoryWindow.h"
#include "gui/TavroApplication.h"
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

int main(int argc, char** argv)
{
    TTavroApplication app(argc, argv);
    constexpr int Records = 100000;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.jsonl"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    static const char* const results[] = {"written", "written", "written", "failed", "identified", "stopped"};
    QByteArray text;
    for (int i = 0; i < Records; ++i) {
        const int s = i % 60, m = i / 60 % 60, h = i / 3600 % 24, d = 1 + i / 86400;
        text += QStringLiteral("{\"event\":\"result\",\"time\":\"2026-%1-%2T%3:%4:%5.000Z\",\"port\":\"COM%6\",\"device\":\"/dev/ttyUSB%7\","
                               "\"source\":\"%8\",\"schema\":1,\"radio\":%9,\"status\":0,\"result\":\"%10\",\"reason\":\"\","
                               "\"blocks_written\":80,\"blocks_total\":80,\"seconds\":86.4,\"carried\":\"2.10.4\","
                               "\"carried_sha256\":\"94580e4db223f8daf0b38e35fc70cd2a256d3066e372b3d50b739f50e13d417e\","
                               "\"application\":\"TAVRO\",\"installed\":\"1.00.0\"}\n")
                    .arg(1 + d / 28, 2, 10, QLatin1Char('0'))
                    .arg(1 + d % 28, 2, 10, QLatin1Char('0'))
                    .arg(h, 2, 10, QLatin1Char('0'))
                    .arg(m, 2, 10, QLatin1Char('0'))
                    .arg(s, 2, 10, QLatin1Char('0'))
                    .arg(1 + i % 4)
                    .arg(i % 4)
                    .arg(QLatin1String(i % 3 ? "tavro-flash" : "tavro-updater"))
                    .arg(1 + i % 500)
                    .arg(QLatin1String(results[i % 6]))
                    .toUtf8();
        // tavro-flash's other events, as its --log holds them between results
        if (i % 3)
            text += "{\"event\":\"progress\",\"time\":\"2026-01-01T00:00:00.000Z\",\"port\":\"COM1\",\"blocks_written\":8,"
                    "\"blocks_total\":80,\"percent\":10,\"seconds_left\":77}\n";
    }
    file.write(text);
    file.close();

    constexpr int Runs = 5;
    QList<double> ms;
    for (int run = 0; run < Runs; ++run) {
        QElapsedTimer t;
        t.start();
        THistoryWindow window;
        window.Load(path);
        window.show();
        window.table->scrollToBottom();
        QCoreApplication::processEvents();
        ms.append(t.nsecsElapsed() / 1e6);
        if (window.model->rowCount() != Records)
            return 1;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("history window, %d records in a %lld-byte file: median %.0f ms, best %.0f ms to open and show (goal <= 1000 ms)\n",
                Records, static_cast<long long>(text.size()), ms[Runs / 2], ms.front());
    return 0;
}
