// The printed maintenance record: it says only what each record says, keeps each record whole on
// its page whatever its texts, prints any number of records in whole pages while the window
// answers, and leaves no file behind when cancelled.
#include "core/history/HistoryReader.h"
#include "gui/HistoryWindow.h"
#include "gui/MaintenanceRecord.h"
#include "tests/support/RecordSchema.h"
#include "tests/support/TavroTestMain.h"
#include "tests/support/TestFolder.h"
#include <QProcess>
#include <QStandardPaths>
#include <QTextDocument>
#include <QTimer>

namespace {
// A result line with its line end, `minute` minutes into 2026.
QByteArray Result(const QByteArray& members, int minute = 0)
{
    const QDateTime time = QDateTime(QDate(2026, 1, 1), QTime(8, 0), Qt::UTC).addSecs(60 * minute);
    return ResultLine(members, time.toString(Qt::ISODateWithMs).toLatin1()) + '\n';
}

QString Tool(const char* name)
{
    return QStandardPaths::findExecutable(QString::fromLatin1(name));
}

// The PDF's text, its pages split at form feeds.
QStringList PdfPages(const QString& pdf)
{
    QProcess text;
    text.start(Tool("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    if (!text.waitForFinished(240000))
        return {};
    QStringList pages = QString::fromUtf8(text.readAllStandardOutput()).split(QLatin1Char('\f'));
    if (!pages.isEmpty() && pages.back().trimmed().isEmpty())
        pages.removeLast();
    return pages;
}

QString PlainText(const QString& html)
{
    QTextDocument document;
    document.setHtml(html);
    return document.toPlainText().simplified();
}
} // namespace

class TestMaintenanceRecord : public QObject {
    Q_OBJECT
    std::unique_ptr<TTestFolder> folder;

private slots:
    void init() { folder = std::make_unique<TTestFolder>(); }
    void cleanup() { folder.reset(); }

    // Each outcome as the sheet states it: the firmware written only when blocks were, the
    // version after only from a complete write, and otherwise the plain fact.
    void sheetSaysOnlyWhatTheRecordSays_data()
    {
        QTest::addColumn<QByteArray>("members");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("written");
        // The version after is the radio's word from the check after the write, or "not read back".
        QTest::newRow("written, before the check") << QByteArray() << "Version after not read back Firmware written 2.10.4, 80 of 80 blocks"
                                                   << "check after the write: no check after the write is recorded.";
        QTest::newRow("written and checked")
            << QByteArray("\"read_back\":\"match\",\"after\":\"2.10.4\"") << "Version after 2.10.4 (as the radio reported it)"
            << "80 of 80 blocks acknowledged; check after the write: the radio read back what was written and reports version 2.10.4.";
        QTest::newRow("written, the check not answered")
            << QByteArray("\"read_back\":\"no answer\",\"after\":null") << "Version after not read back"
            << "check after the write: the radio did not answer the check, so its version was not read back.";
        QTest::newRow("every block acknowledged, the radio differs")
            << QByteArray("\"result\":\"failed\",\"status\":1,\"read_back\":\"differs\",\"after\":\"2.10.4\"")
            << "Version after the check after the write read other data from the radio: it must be programmed again"
            << "Firmware written 2.10.4, 80 of 80 blocks acknowledged, not held by the radio";
        QTest::newRow("identified only")
            << QByteArray("\"result\":\"identified\",\"blocks_written\":0") << "Version after 1.00.0 (unchanged: identified only, nothing was written)"
            << "Firmware written nothing: identified only";
        QTest::newRow("another application")
            << QByteArray("\"result\":\"wrong application\",\"status\":5,\"blocks_written\":0,\"application\":\"OTHER\"")
            << "Version after 1.00.0 (unchanged: the radio runs another application, nothing was written)"
            << "Firmware written nothing: the radio runs another application";
        QTest::newRow("no greeting")
            << QByteArray("\"result\":\"no greeting\",\"status\":4,\"radio\":0,\"blocks_written\":0,\"application\":null,\"installed\":null")
            << "Version after unchanged: the radio did not greet, nothing was written" << "Firmware written nothing: the radio did not greet";
        QTest::newRow("not identified")
            << QByteArray("\"result\":\"not identified\",\"status\":5,\"blocks_written\":0,\"application\":null,\"installed\":null")
            << "Version after unchanged: the radio did not answer the identification, nothing was written" << "Firmware written nothing";
        QTest::newRow("failed at block 37 of 80")
            << QByteArray("\"result\":\"failed\",\"status\":1,\"blocks_written\":36,\"reason\":\"block 37 of 80 refused (0x15)\"")
            << "Version after failed at block 37 of 80: the radio must be programmed again"
            << "Firmware written 2.10.4, only 36 of 80 blocks (incomplete)";
        QTest::newRow("failed at the first block")
            << QByteArray("\"result\":\"no answer\",\"status\":1,\"blocks_written\":0") << "failed at block 1 of 80: the radio must be programmed again"
            << "Firmware written no block acknowledged";
        QTest::newRow("stopped after 9")
            << QByteArray("\"result\":\"stopped\",\"status\":130,\"blocks_written\":9") << "stopped after 9 of 80 blocks: the radio must be programmed again"
            << "only 9 of 80 blocks";
        QTest::newRow("terminated before writing")
            << QByteArray("\"result\":\"terminated\",\"status\":143,\"blocks_written\":0") << "unchanged: stopped before writing, nothing was written"
            << "Firmware written nothing: stopped before writing";
        QTest::newRow("a result this program does not know")
            << QByteArray("\"result\":\"verified twice\",\"blocks_written\":0") << "Version after not known from this record"
            << "Firmware written not known from this record";
    }

    void sheetSaysOnlyWhatTheRecordSays()
    {
        QFETCH(QByteArray, members);
        QFETCH(QString, after);
        QFETCH(QString, written);
        const QString path = folder->Path(QStringLiteral("history.jsonl"));
        QVERIFY(WriteBytes(path, Result(members)));
        const THistoryStore store = ReadHistory(path);
        QCOMPARE(int(store.Records.size()), 1);
        const QString sheet = PlainText(MaintenanceRecordEntryHtml(store, 0));
        QVERIFY2(sheet.contains(after), qPrintable(sheet));
        QVERIFY2(sheet.contains(written), qPrintable(sheet));
        // A carried version that was not written, or not read back, is never stated as the radio's.
        if (!members.isEmpty() && !members.contains("\"read_back\":\"match\""))
            QVERIFY2(!sheet.contains(QLatin1String("Version after 2.10.4")), qPrintable(sheet));
        if (!members.isEmpty() && !members.contains("read_back"))
            QVERIFY2(!sheet.contains(QLatin1String("Version after 2.10.4")) &&
                         !sheet.contains(QLatin1String("Firmware written 2.10.4, 80")),
                     qPrintable(sheet));
    }

    // What a shop signs: the record's number, the work described, the shop's approval number, the
    // technician's block with the certificate, and an approval block left for a person.
    void sheetToSign()
    {
        const QString path = folder->Path(QStringLiteral("history.jsonl"));
        QVERIFY(WriteBytes(path, Result("\"read_back\":\"match\",\"after\":\"2.10.4\",\"id\":\"0f4c2b1e-9a7d-4c3b-8e21-5d6f7a8b9c0d\","
                                        "\"technician\":\"A. Keller\",\"technician_certificate\":\"3841207\",\"technician_certificate_kind\":\"A&P\"") +
                                     Result(QByteArray(), 1)));
        const THistoryStore store = ReadHistory(path);
        const QString head = PlainText(MaintenanceRecordHeadHtml({QStringLiteral("Bench North"), QStringLiteral("R-4417")}, QDateTime::currentDateTime(), 2));
        QVERIFY2(head.contains(QLatin1String("Shop: Bench North, approval no. R-4417")), qPrintable(head));
        QVERIFY2(PlainText(MaintenanceRecordHeadHtml({QStringLiteral("Bench North"), QString()}, QDateTime::currentDateTime(), 2))
                     .contains(QLatin1String("approval no. not set ([Record] ShopApproval= in RADIO.INI)")),
                 "an approval number that is not set is said to be missing");
        const QString sheet = PlainText(MaintenanceRecordEntryHtml(store, 0));
        for (const char* part : {"Record number 0f4c2b1e-9a7d-4c3b-8e21-5d6f7a8b9c0d",
                                 "Work performed Software load of the Corvane Tavro firmware from 1.00.0 to 2.10.4: 80 of 80 blocks acknowledged; "
                                 "check after the write: the radio read back what was written and reports version 2.10.4. Image SHA-256 ab",
                                 "Work performed by (technician) Name A. Keller Certificate 3841207 (A&P) Signature",
                                 "Return to service approved by (to be completed by the person who approves it) Name",
                                 "Name _______________________ Certificate _______________________ Signature"})
            QVERIFY2(sheet.contains(QLatin1String(part)), qPrintable(part + QStringLiteral("\nin\n") + sheet));
        // A record from before records were numbered, with no certificate: said so, and a line to fill.
        const QString older = PlainText(MaintenanceRecordEntryHtml(store, 1));
        QVERIFY2(older.contains(QLatin1String("Record number none (written before records were numbered)")), qPrintable(older));
        QVERIFY2(older.contains(QLatin1String("Name not given Certificate ____")), qPrintable(older));
        // The sheet never approves by itself.
        for (const QString& text : {sheet, older})
            QVERIFY(!text.contains(QLatin1String("approved for return to service"), Qt::CaseInsensitive));
    }

    // A busy shop's year and more: every record printed, two to a page, in whole pages, the
    // last one on the last page, while the window goes on answering.
    void printsAnyNumberOfRecordsWhole()
    {
        if (Tool("pdftotext").isEmpty() || Tool("pdfinfo").isEmpty())
            QSKIP("pdftotext and pdfinfo (poppler-utils) are not installed");
        const int count = 10000;
        QByteArray file;
        for (int i = 1; i <= count; ++i)
            file += Result("\"serial\":\"TV-" + QByteArray::number(i).rightJustified(5, '0') + "\"", i);
        const QString path = folder->Path(QStringLiteral("history.jsonl"));
        QVERIFY(WriteBytes(path, file));
        THistoryWindow window;
        window.Load(path);
        QTRY_VERIFY_WITH_TIMEOUT(!window.Loading(), 60000);
        QCOMPARE(window.model->rowCount(), count);

        int ticks = 0;
        QTimer answering;
        connect(&answering, &QTimer::timeout, [&] { ++ticks; });
        answering.start(50);
        const QString pdf = folder->Path(QStringLiteral("record.pdf"));
        QString why;
        QVERIFY2(window.SavePdf(pdf, &why), qPrintable(why));
        answering.stop();
        QVERIFY2(ticks > 0, "the window's events waited for the whole print");

        const QStringList pages = PdfPages(pdf);
        QCOMPARE(pages.size(), count / 2);
        QCOMPARE(QStringList(pages).join(QString()).count(QStringLiteral("Radio serial number:")), count);
        // Newest first: the oldest radio is the last one printed, and nothing is cut off.
        QVERIFY2(pages.back().contains(QLatin1String("TV-00001")), qPrintable(pages.back()));
        QVERIFY2(pages.back().contains(QLatin1String("Signature")), qPrintable(pages.back()));
        QVERIFY2(pages.front().contains(QLatin1String("TV-10000")) && pages.front().contains(QLatin1String("Records: 10000")),
                 qPrintable(pages.front()));
    }

    // Records whose every text is long (another writer's) stay whole: no page holds a record's
    // start without its end.
    void longTextsKeepEachRecordOnItsPage()
    {
        if (Tool("pdftotext").isEmpty())
            QSKIP("pdftotext (poppler-utils) is not installed");
        const QByteArray words = QByteArray("lorem ipsum dolor ").repeated(40);
        const QByteArray longTexts = "\"reason\":\"" + words + "\",\"port\":\"" + words + "\",\"device\":\"" + words + "\",\"application\":\"" +
                                     words + "\",\"technician\":\"" + words + "\",\"work_order\":\"" + words + "\"";
        QByteArray file;
        for (int i = 1; i <= 7; ++i)
            file += Result(longTexts + ",\"serial\":\"TV-" + QByteArray::number(i) + "\"", i);
        const QString path = folder->Path(QStringLiteral("history.jsonl"));
        QVERIFY(WriteBytes(path, file));
        const THistoryStore store = ReadHistory(path);
        std::vector<int> records(store.NewestFirst);
        const QString pdf = folder->Path(QStringLiteral("record.pdf"));
        QString why;
        QCOMPARE(SaveMaintenanceRecordPdf(store, records, {QStringLiteral("Bench"), QString()}, QDateTime::currentDateTime(), pdf, {}, &why),
                 TPrintOutcome::Printed);
        const QStringList pages = PdfPages(pdf);
        QVERIFY(pages.size() >= 4);
        int serials = 0;
        for (const QString& page : pages) {
            // Each record whole: its serial number with both of its signatures, the technician's and the approver's.
            QCOMPARE(2 * page.count(QStringLiteral("Radio serial number:")), page.count(QStringLiteral("Signature")));
            serials += page.count(QStringLiteral("Radio serial number:"));
        }
        QCOMPARE(serials, 7);
    }

    // A cancelled print leaves the file that was there as it was, and makes none where there was none.
    void cancelledPrintLeavesNoFile()
    {
        QByteArray file;
        for (int i = 1; i <= 20; ++i)
            file += Result(QByteArray(), i);
        const QString path = folder->Path(QStringLiteral("history.jsonl"));
        QVERIFY(WriteBytes(path, file));
        const THistoryStore store = ReadHistory(path);
        const QString fresh = folder->Path(QStringLiteral("new.pdf"));
        const QString kept = folder->Path(QStringLiteral("kept.pdf"));
        QVERIFY(WriteBytes(kept, "the old record"));
        for (const QString& pdf : {fresh, kept}) {
            QString why;
            const TPrintOutcome outcome = SaveMaintenanceRecordPdf(store, store.NewestFirst, {}, QDateTime::currentDateTime(), pdf,
                                                                   [](int done) { return done < 5; }, &why);
            QCOMPARE(outcome, TPrintOutcome::Cancelled);
        }
        QVERIFY(!QFile::exists(fresh));
        QCOMPARE(ReadBytes(kept), QByteArray("the old record"));
    }
};

TAVRO_TEST_MAIN(TestMaintenanceRecord)
#include "test_maintenance_record.moc"
