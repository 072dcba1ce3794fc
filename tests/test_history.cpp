// The shop's history: where it lies, what one record holds, how an identification and the update
// after it make one record, and the History window reading a file that both programs wrote.
#include "core/record/History.h"
#include "core/record/UpdateHistory.h"
#include "core/settings/ProgramFile.h"
#include "gui/HistoryWindow.h"
#include "tests/support/RecordSchema.h"
#include "tests/support/TavroTestMain.h"
#include "tests/support/TestFolder.h"
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QLabel>
#include <QStandardPaths>
#include <QTableView>
#include <unistd.h>

namespace {

// RFC 4180 as a spreadsheet reads it: quoted fields may hold commas, quotes and line ends.
QList<QStringList> ParseCsv(const QByteArray& bytes)
{
    const QString text = QString::fromUtf8(bytes);
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            row << field;
            field.clear();
        } else if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            row << field;
            rows << row;
            row.clear();
            field.clear();
            ++i;
        } else {
            field += c;
        }
    }
    return rows;
}

// A file as a shop has it: tavro-flash's --log lines and the window's records, one line that a
// full disk broke, a blank line, and one written on Windows.
const QByteArray SharedFile =
    "{\"event\":\"carried\",\"time\":\"2026-12-01T08:00:00.000Z\",\"port\":\"COM3\",\"version\":\"2.10.4\",\"application\":\"TAVRO\",\"size\":9,\"blocks_total\":80,\"sha256\":\"ab\"}\n"
    "{\"event\":\"result\",\"time\":\"2026-12-01T08:01:30.000Z\",\"port\":\"COM3\",\"device\":\"/dev/ttyUSB0\",\"source\":\"tavro-flash\",\"schema\":1,\"radio\":1,\"status\":0,\"result\":\"written\",\"reason\":\"\",\"blocks_written\":80,\"blocks_total\":80,\"seconds\":86.4,\"carried\":\"2.10.4\",\"carried_sha256\":\"ab\",\"application\":\"TAVRO\",\"installed\":\"1.00.0\"}\n"
    "{\"event\":\"line\",\"time\":\"2026-12-01T08:01:30.100Z\",\"port\":\"COM3\",\"text\":\"Finished...\"}\n"
    "{\"event\":\"result\",\"time\":\"2026-12-02T09:00:00.000Z\",\"port\":\"COM1\",\"device\":\"COM1\",\"source\":\"tavro-updater\",\"schema\":1,\"radio\":1,\"status\":1,\"result\":\"failed\",\"reason\":\"block 3 of 80 refused (0x15), \\\"twice\\\"\",\"blocks_written\":2,\"blocks_total\":80,\"seconds\":3.2,\"carried\":\"2.10.4\",\"carried_sha256\":\"ab\",\"application\":null,\"installed\":null}\r\n"
    "{\"event\":\"result\",\"time\":\"2026-12-02T09:05:00.000Z\",\"port\":\"COM1\",\"dev\n"
    "\n"
    "{\"event\":\"result\",\"time\":\"2026-12-03T10:00:00.000Z\",\"port\":\"COM1\",\"device\":\"COM1\",\"source\":\"tavro-updater\",\"schema\":1,\"radio\":2,\"status\":0,\"result\":\"identified\",\"reason\":\"\",\"blocks_written\":0,\"blocks_total\":80,\"seconds\":0.0,\"carried\":\"2.10.4\",\"carried_sha256\":\"ab\",\"application\":\"TAVRO\",\"installed\":\"2.10.4\"}\n";
} // namespace

class TestHistory : public QObject {
    Q_OBJECT
    std::unique_ptr<TTestFolder> folder;

private slots:
    void init() { folder = std::make_unique<TTestFolder>(); }
    void cleanup() { folder.reset(); }

    void whereTheHistoryLies_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("path"); // FOLDER stands for the program's folder, DATA for the user's data folder
        QTest::newRow("the user's data folder") << QByteArray("[Setup]\nCommsPort=0\n") << "DATA/history.jsonl";
        QTest::newRow("RADIO.INI names a file beside the program") << QByteArray("[Record]\nFile=shop.jsonl\n") << "FOLDER/shop.jsonl";
        QTest::newRow("RADIO.INI names a file anywhere") << QByteArray("[record]\nfile = /srv/tavro/shop.jsonl\n") << "/srv/tavro/shop.jsonl";
    }

    void whereTheHistoryLies()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, path);
        folder->WriteIni(ini);
        path.replace(QStringLiteral("FOLDER"), QFileInfo(folder->IniPath()).absolutePath());
        path.replace(QStringLiteral("DATA"), QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
        QCOMPARE(QDir::cleanPath(HistoryFilePath()), QDir::cleanPath(path));
    }

    // Both programs' records, newest first; other events passed over; the broken line counted.
    void readsBothProgramsNewestFirst()
    {
        const QString path = folder->Path(QStringLiteral("history.jsonl"));
        QVERIFY(WriteBytes(path, SharedFile));
        const THistory h = ReadHistory(path);
        QVERIFY(h.Error.isEmpty());
        QCOMPARE(h.Damaged, 1);
        QCOMPARE(int(h.Entries.size()), 3);
        QCOMPARE(h.Entries[0].Result, QStringLiteral("identified"));
        QCOMPARE(h.Entries[1].Result, QStringLiteral("failed"));
        QCOMPARE(h.Entries[2].Source, QStringLiteral("tavro-flash"));
        QCOMPARE(h.Entries[2].Device, QStringLiteral("/dev/ttyUSB0"));
        QCOMPARE(h.Entries[2].Seconds, 86.4);
        QVERIFY(!h.Entries[1].ApplicationKnown && !h.Entries[1].InstalledKnown);
        QCOMPARE(h.Entries[1].Reason, QStringLiteral("block 3 of 80 refused (0x15), \"twice\""));
        QVERIFY(ReadHistory(folder->Path(QStringLiteral("none"))).Entries.empty());
        QVERIFY(ReadHistory(folder->Path(QStringLiteral("none"))).Error.isEmpty());
    }

    // Every field comes back as it was, commas, quotes and all.
    void csvReadsBack()
    {
        const QString path = folder->Path(QStringLiteral("history.jsonl"));
        QVERIFY(WriteBytes(path, SharedFile));
        const THistory h = ReadHistory(path);
        std::vector<const THistoryEntry*> all;
        for (const THistoryEntry& e : h.Entries)
            all.push_back(&e);
        const QList<QStringList> rows = ParseCsv(HistoryCsv(all));
        QCOMPARE(rows.size(), 4);
        QCOMPARE(rows[0].first(), QStringLiteral("time"));
        for (const QStringList& row : rows)
            QCOMPARE(row.size(), rows[0].size());
        const QStringList& failed = rows[2];
        QCOMPARE(failed[rows[0].indexOf(QStringLiteral("reason"))], h.Entries[1].Reason);
        QCOMPARE(failed[rows[0].indexOf(QStringLiteral("result"))], QStringLiteral("failed"));
        QCOMPARE(failed[rows[0].indexOf(QStringLiteral("blocks_written"))], QStringLiteral("2"));
        QCOMPARE(rows[3][rows[0].indexOf(QStringLiteral("seconds"))], QStringLiteral("86.4"));
    }

    // An identification and the update after it are one record; one that no update follows is
    // recorded when the showing ends; a failed one says so.
    void identificationAndUpdateMakeOneRecord_data()
    {
        QTest::addColumn<QString>("steps"); // i: identified, n: not identified, u: updated, e: showing ended
        QTest::addColumn<QStringList>("results");
        QTest::addColumn<bool>("installedKnown"); // in the last record
        QTest::newRow("identified, then updated") << "iue" << QStringList{"written"} << true;
        QTest::newRow("identified only") << "ie" << QStringList{"identified"} << true;
        QTest::newRow("not identified") << "ne" << QStringList{"not identified"} << false;
        QTest::newRow("identified twice, then updated") << "iiue" << QStringList{"identified", "written"} << true;
        QTest::newRow("updated without an identification") << "ue" << QStringList{"written"} << false;
        QTest::newRow("two showings") << "ieiue" << QStringList{"identified", "written"} << true;
    }

    void identificationAndUpdateMakeOneRecord()
    {
        QFETCH(QString, steps);
        QFETCH(QStringList, results);
        QFETCH(bool, installedKnown);
        QByteArray lines;
        TUpdateHistory history([&](const std::string& line, QString*) {
            lines += QByteArray::fromStdString(line) + '\n';
            return true;
        });
        TRecordContext context;
        context.Source = "tavro-updater";
        context.Port = QStringLiteral("COM1");
        context.Device = QStringLiteral("/dev/ttyUSB0");
        context.Carried = "2.10.4";
        TDeviceInfoTexts texts;
        texts.ApplicationKnown = texts.VersionKnown = true;
        texts.ApplicationName = "TAVRO";
        texts.VersionName = "1.00.0";
        QString why;
        for (const QChar step : steps) {
            if (step == u'i' || step == u'n')
                history.Identified(step == u'i', texts, 80, context);
            else if (step == u'u') {
                TUpdateRecord r;
                r.Result = "written";
                r.BlocksWritten = r.BlocksTotal = 80;
                QVERIFY(history.Updated(r, context, &why));
            } else
                QVERIFY(history.ShowingEnded(&why));
        }
        const QList<QJsonObject> records = OfKind(CheckedEvents(lines, QStringLiteral("COM1")), "result");
        QStringList got;
        for (const QJsonObject& o : records)
            got << o.value(QStringLiteral("result")).toString();
        QCOMPARE(got, results);
        const QJsonObject last = records.last();
        QCOMPARE(last.value(QStringLiteral("source")).toString(), QStringLiteral("tavro-updater"));
        QCOMPARE(last.value(QStringLiteral("device")).toString(), QStringLiteral("/dev/ttyUSB0"));
        QCOMPARE(last.value(QStringLiteral("installed")).isNull(), !installedKnown);
        if (installedKnown)
            QCOMPARE(last.value(QStringLiteral("application")).toString(), QStringLiteral("TAVRO"));
    }

    // A record that cannot be written says why; the folder is made when it is missing.
    void appendingFails_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("a file where the folder should be") << "file in the way";
        QTest::newRow("a folder that cannot be written") << "read-only";
        QTest::newRow("a missing folder is made") << "missing";
    }

    void appendingFails()
    {
        QFETCH(QString, how);
        const QString dir = folder->Path(QStringLiteral("records"));
        const QString path = dir + QStringLiteral("/history.jsonl");
        if (how == QLatin1String("file in the way"))
            QVERIFY(WriteBytes(dir, "x"));
        if (how == QLatin1String("read-only")) {
            if (::geteuid() == 0)
                QSKIP("the superuser writes into any folder");
            QVERIFY(QDir().mkpath(dir));
            QFile::setPermissions(dir, QFile::ReadOwner | QFile::ExeOwner);
        }
        QString why;
        const bool written = AppendToHistory(path, "{\"event\":\"result\"}", &why);
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(written, how == QLatin1String("missing"));
        QCOMPARE(why.isEmpty(), written);
        if (!written)
            QVERIFY2(why.contains(dir), qPrintable(why));
        else
            QCOMPARE(ReadBytes(path), QByteArray("{\"event\":\"result\"}\n"));
    }

    // The window shows the records, says what it skipped, exports the chosen rows and copies them.
    void historyWindow()
    {
        const QString path = folder->Path(QStringLiteral("history.jsonl"));
        QVERIFY(WriteBytes(path, SharedFile));
        THistoryWindow window;
        window.Load(path);
        window.show();
        QCOMPARE(window.model->rowCount(), 3);
        QVERIFY2(window.summaryLabel->text().contains(QLatin1String("3 record(s)")) &&
                     window.summaryLabel->text().contains(QLatin1String("1 damaged line(s) skipped")),
                 qPrintable(window.summaryLabel->text()));
        QCOMPARE(window.model->Cell(0, THistoryModel::Outcome), QStringLiteral("identified"));
        QCOMPARE(window.model->Cell(1, THistoryModel::Versions), QStringLiteral("unknown -> 2.10.4"));
        QCOMPARE(window.model->Cell(2, THistoryModel::Versions), QStringLiteral("1.00.0 -> 2.10.4"));
        QCOMPARE(window.model->Cell(2, THistoryModel::Blocks), QStringLiteral("80/80"));
        QCOMPARE(window.model->Cell(2, THistoryModel::Program), QStringLiteral("tavro-flash"));

        window.table->selectRow(1);
        window.table->selectionModel()->select(window.model->index(2, 0),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
        const QString csvPath = folder->Path(QStringLiteral("export.csv"));
        QString why;
        QVERIFY2(window.ExportCsv(csvPath, &why), qPrintable(why));
        const QList<QStringList> rows = ParseCsv(ReadBytes(csvPath));
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[1][rows[0].indexOf(QStringLiteral("result"))], QStringLiteral("failed"));
        QCOMPARE(rows[2][rows[0].indexOf(QStringLiteral("source"))], QStringLiteral("tavro-flash"));

        window.onCopy();
        const QStringList copied = QApplication::clipboard()->text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(copied.size(), 2);
        QCOMPARE(copied[1].split(QLatin1Char('\t')).value(THistoryModel::Program), QStringLiteral("tavro-flash"));
    }
};

TAVRO_TEST_MAIN(TestHistory)
#include "test_history.moc"
