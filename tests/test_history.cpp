// The shop's history: where it lies, what one record holds, how an identification and the update
// after it make one record, each line judged by its values, and the History window reading a file
// that both programs wrote.
#include "core/history/HistoryExport.h"
#include "core/record/HistoryFile.h"
#include "core/history/HistoryReader.h"
#include "core/record/RecordLabels.h"
#include "core/history/ShownText.h"
#include "core/record/UpdateHistory.h"
#include "core/record/UpdateRecord.h"
#include "core/settings/ProgramFile.h"
#include "gui/HistoryWindow.h"
#include "gui/MaintenanceRecord.h"
#include "tests/support/RecordSchema.h"
#include "tests/support/TavroTestMain.h"
#include "tests/support/TestFolder.h"
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QLabel>
#include <QStandardPaths>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <atomic>
#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

// RFC 4180 as a spreadsheet reads it: quoted fields may hold commas, quotes and line ends.
QList<QStringList> ParseCsv(const QByteArray& bytes)
{
    // One pass over the text with a single state, inside or outside quotes. Inside them commas and
    // line ends are plain characters; outside they end a field or a row.
    const QString text = QString::fromUtf8(bytes);
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // A doubled quote inside quotes stands for one quote. This has to be asked before the
            // closing quote is: "a ""b""" reads as a "b", and would otherwise end after the first
            // a and its space.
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
            // A row is stored only at a CR LF outside quotes. A last row without that line end is
            // not returned, so the row counts the tests compare also prove that the export ends
            // its last line.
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

// The tests climb from the bottom up: one line judged by ReadRecordLine(), a whole file by
// THistoryReader and ReadHistory(), then the same records in THistoryWindow, its table, its filter
// and its exports. On the writing side TUpdateHistory, ResultRecord() and AppendToHistory() are
// checked by reading back what they wrote. ResultLine() gives a complete good record in which the
// members passed to it replace the usual ones, so a row names just what differs.
class TestHistory : public QObject {
    Q_OBJECT
    std::unique_ptr<TTestFolder> folder;

private slots:
    // Qt Test calls init() before each row of a table, not once per function, so no row sees a
    // history or a RADIO.INI that an earlier one left.
    void init() { folder = std::make_unique<TTestFolder>(); }
    // Called after a failed or skipped row as well, so the folder goes in those cases too.
    void cleanup() { folder.reset(); }

    void whereTheHistoryLies_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("path"); // FOLDER stands for the program's folder, DATA for the user's data folder
        // A RADIO.INI without a [Record] section leaves the history in the user's data folder.
        QTest::newRow("the user's data folder") << QByteArray("[Setup]\nCommsPort=0\n") << "DATA/history.jsonl";
        QTest::newRow("RADIO.INI names a file beside the program") << QByteArray("[Record]\nFile=shop.jsonl\n") << "FOLDER/shop.jsonl";
        // Section and key are found in small letters too, and with spaces around the equals sign.
        // An absolute path is taken as it stands, not joined to the program's folder.
        QTest::newRow("RADIO.INI names a file anywhere") << QByteArray("[record]\nfile = /srv/tavro/shop.jsonl\n") << "/srv/tavro/shop.jsonl";
    }

    void whereTheHistoryLies()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, path);
        // The file has to be in place before HistoryFilePath() is asked below, since its answer
        // depends on it.
        folder->WriteIni(ini);
        // The table holds placeholders because the _data() function runs before init() has made
        // the row's folder; the real paths are known only here.
        path.replace(QStringLiteral("FOLDER"), QFileInfo(folder->IniPath()).absolutePath());
        path.replace(QStringLiteral("DATA"), QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
        QCOMPARE(QDir::cleanPath(HistoryFilePath()), QDir::cleanPath(path));
    }

    // Both programs' records, newest first; other events passed over; the broken line counted.
    void readsBothProgramsNewestFirst()
    {
        const QString path = folder->Path(QStringLiteral("history.jsonl"));
        QVERIFY(WriteBytes(path, SharedFile));
        const THistoryStore h = ReadHistory(path);
        QVERIFY(h.Error.isEmpty());
        // Of the seven lines in SharedFile three are results, two are other events, one is blank
        // and one is broken. The blank line and the other events do not count as damage.
        QCOMPARE(h.Damaged, 1);
        QCOMPARE(h.DamagedLines.size(), size_t(1));
        // Lines are counted from 1, with the passed-over events included, so the number is the one
        // a text editor shows.
        QCOMPARE(h.DamagedLines[0].Line, 5);
        // Rows() gives indexes into Records, newest first for an empty filter. Records itself
        // stays in the order of the file.
        const std::vector<int> rows = h.Rows(QString());
        QCOMPARE(int(rows.size()), 3);
        // Turns a row as shown into its record by way of the index from Rows(). Row 0 is the
        // identification of 3 December, which stands last in the file.
        const auto at = [&](int row) -> const THistoryRecord& { return h.Records[size_t(rows[size_t(row)])]; };
        using T = TRecordText;
        QCOMPARE(h.Text(at(0), T::Result), QStringLiteral("identified"));
        QCOMPARE(h.Text(at(1), T::Result), QStringLiteral("failed"));
        QCOMPARE(h.Text(at(2), T::Source), QStringLiteral("tavro-flash"));
        QCOMPARE(h.Text(at(2), T::Device), QStringLiteral("/dev/ttyUSB0"));
        QCOMPARE(at(2).Seconds, 86.4);
        // A JSON null is kept apart from an empty text, so a version that was not learned does not
        // look like one the radio gave as empty.
        QCOMPARE(at(1)[T::Application], THistoryRecord::Null);
        QCOMPARE(at(1)[T::Installed], THistoryRecord::Null);
        QCOMPARE(h.Text(at(1), T::Reason), QStringLiteral("block 3 of 80 refused (0x15), \"twice\""));
        // A file that does not exist is an empty history and not an error: nothing has been
        // recorded yet.
        QVERIFY(ReadHistory(folder->Path(QStringLiteral("none"))).Records.empty());
        QVERIFY(ReadHistory(folder->Path(QStringLiteral("none"))).Error.isEmpty());
    }

    // Every field comes back as it was, commas, quotes and all; a spreadsheet on Windows reads the
    // accents, and runs no formula that a port, the radio or a reason carries.
    void csvReadsBack()
    {
        const QString path = folder->Path(QStringLiteral("history.jsonl"));
        // SharedFile ends with a line feed, so the added record starts a line of its own. It has
        // no line end itself and still counts, because it is whole. Its five texts start with =,
        // -, @, + and a tab.
        QVERIFY(WriteBytes(path, SharedFile + ResultLine("\"port\":\"=HYPERLINK(\\\"x\\\")\",\"application\":\"-2+3\",\"installed\":\"@SUM\","
                                                     "\"reason\":\"+1 caf\u00e9\\r\\nline\",\"serial\":\"\\tA1\"", "2026-12-04T10:00:00.000Z")));
        const THistoryStore h = ReadHistory(path);
        const QByteArray csv = HistoryCsv(h, h.Rows(QString()));
        QVERIFY(csv.startsWith("\xEF\xBB\xBF"));
        // The three bytes of the byte order mark are skipped; left in, they would become part of
        // the first column's name.
        const QList<QStringList> rows = ParseCsv(csv.mid(3));
        // The header and four records.
        QCOMPARE(rows.size(), 5);
        QCOMPARE(rows[0].first(), QStringLiteral("time"));
        for (const QStringList& row : rows)
            QCOMPARE(row.size(), rows[0].size());
        // Finds the column by its name in the header, so the checks hold whatever order the
        // columns are in.
        const auto field = [&](int row, const char* name) { return rows[row][rows[0].indexOf(QLatin1String(name))]; };
        // Row 3 of the export is the second record of the file: rows run newest first below the
        // header, records in file order. Its reason holds a comma and quotes, so it comes back
        // right only if the field was quoted and its quotes doubled.
        QCOMPARE(field(3, "reason"), h.Text(h.Records[1], TRecordText::Reason));
        QCOMPARE(field(3, "result"), QStringLiteral("failed"));
        QCOMPARE(field(3, "blocks_written"), QStringLiteral("2"));
        QCOMPARE(field(4, "seconds"), QStringLiteral("86.4"));
        // The file says 0.0 here; the export writes numbers in their shortest form.
        QCOMPARE(field(2, "seconds"), QStringLiteral("0"));
        // What a spreadsheet would run gets an apostrophe; the rest of the text stays.
        QCOMPARE(field(1, "port"), QStringLiteral("'=HYPERLINK(\"x\")"));
        QCOMPARE(field(1, "application"), QStringLiteral("'-2+3"));
        QCOMPARE(field(1, "installed"), QStringLiteral("'@SUM"));
        // The apostrophe goes before the plus sign, while the CR LF inside the reason stays as it
        // was. Quoting keeps that line end from starting a new row.
        QCOMPARE(field(1, "reason"), QStringLiteral("'+1 caf\u00e9\r\nline"));
        QCOMPARE(field(1, "serial"), QStringLiteral("'\tA1"));
        // A text that starts with a digit gets no apostrophe, so times stay usable as times.
        QCOMPARE(field(1, "time"), QStringLiteral("2026-12-04T10:00:00.000Z"));
    }

    // What the check after the write found and the record's number: in the table, its tooltip and
    // the CSV; a record from before either has empty cells, and reads as before.
    void checkAndRecordNumber_data()
    {
        // Each row gives members to put into an otherwise good record, then what the Checked
        // column, the id column of the CSV and one line of the tooltip have to show for them.
        QTest::addColumn<QByteArray>("members");
        QTest::addColumn<QString>("checked");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("tip"); // a line of the tooltip
        const QString number = QStringLiteral("0f4c2b1e-9a7d-4c3b-8e21-5d6f7a8b9c0d");
        // Without read_back and id the record is still good: its cells are empty, and the tooltip
        // says that it has no number.
        QTest::newRow("a record from before the check") << QByteArray() << "" << "" << "no record number (written before records had one)";
        QTest::newRow("checked") << QByteArray("\"read_back\":\"match\",\"after\":\"2.10.4\",\"id\":\"" + number.toLatin1() + "\"")
                                 << "match" << number << "the radio reported 2.10.4 after the write";
        QTest::newRow("differs") << QByteArray("\"result\":\"failed\",\"read_back\":\"differs\",\"after\":\"2.10.4\",\"id\":\"" + number.toLatin1() + "\"")
                                 << "differs" << number << "record " + number;
        QTest::newRow("not answered") << QByteArray("\"read_back\":\"no answer\",\"after\":null,\"id\":\"" + number.toLatin1() + "\"")
                                      << "no answer" << number << "record " + number;
        // Another program's numbers are kept as they are written.
        QTest::newRow("a number in capitals") << QByteArray("\"id\":\"" + number.toUpper().toLatin1() + "\"") << "" << number.toUpper() << "record " + number.toUpper();
        // The number is any text, not necessarily a UUID. A number in capitals is not changed to
        // small letters either.
        QTest::newRow("a number of another kind") << QByteArray("\"id\":\"SHOP-17\"") << "" << "SHOP-17" << "record SHOP-17";
    }

    void checkAndRecordNumber()
    {
        QFETCH(QByteArray, members);
        QFETCH(QString, checked);
        QFETCH(QString, id);
        QFETCH(QString, tip);
        const QString path = folder->Path(QStringLiteral("history.jsonl"));
        QVERIFY(WriteBytes(path, ResultLine(members) + "\n"));
        THistoryWindow window;
        window.Load(path);
        // Load() returns while the file is still being read. QTRY_VERIFY keeps the event loop
        // running until the window has taken in the last rows.
        QTRY_VERIFY(!window.Loading());
        QCOMPARE(window.model->rowCount(), 1);
        QCOMPARE(window.model->Cell(0, THistoryModel::Checked), checked);
        // Split into lines because contains() on a list matches whole entries: the expected text
        // has to be a complete line of the tooltip, not a part of one.
        const QStringList tipLines = window.model->data(window.model->index(0, 0), Qt::ToolTipRole).toString().split(QLatin1Char('\n'));
        QVERIFY2(tipLines.contains(tip), qPrintable(tipLines.join(QLatin1Char('|'))));
        const THistoryStore& h = window.Store();
        // The export is made from the store behind the window, so table and CSV are checked on the
        // same reading of the file.
        const QList<QStringList> rows = ParseCsv(HistoryCsv(h, h.Rows(QString())).mid(3));
        QCOMPARE(rows[1][rows[0].indexOf(QStringLiteral("id"))], id);
        QCOMPARE(rows[1][rows[0].indexOf(QStringLiteral("read_back"))], checked);
    }

    // Each line is judged by its values, whatever its layout: what it shows, or why it is damaged.
    void linesJudgedByTheirValues_data()
    {
        // The rows fall into three groups: layouts that differ but mean the same, values of a
        // wrong type or range, and lines that are not one JSON object. The first group has to give
        // a record, the other two damage.
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("shown"); // blocks and outcome of a record; "damaged", "other" or "blank"
        const QByteArray good = ResultLine(QByteArray());
        QTest::newRow("as the programs write it") << good << "80/80 written";
        QTest::newRow("with spaces, as jq and Python write it")
            << QByteArray("{\"event\": \"result\", \"time\": \"2026-12-01T08:00:00.000Z\", \"result\": \"written\", "
                          "\"blocks_written\": 80, \"blocks_total\": 80}")
            << "80/80 written";
        QTest::newRow("members in another order (jq -S)")
            << QByteArray("{\"blocks_total\":80,\"blocks_written\":3,\"event\":\"result\",\"result\":\"failed\",\"time\":\"2026-12-01T08:00:00Z\"}")
            << "3/80 failed";
        // White space between members and the CR at the end are allowed by JSON. The blocks are
        // missing here, which is no damage: they show as empty on both sides of the slash.
        QTest::newRow("spread over a pretty line, tabs and a CR") << QByteArray("\t { \"event\" :\"result\" , \"time\":\"2026-12-01T09:00:00+01:00\",\"result\":\"written\" }  \r")
                                                            << "/ written";
        // The value counts, not its spelling: 80.0 is a whole number and is taken as 80, while 2.5
        // further down is refused.
        QTest::newRow("a whole number written as 80.0") << ResultLine("\"blocks_written\":80.0") << "80/80 written";
        QTest::newRow("an unknown member, nested") << ResultLine("\"extra\":{\"a\":[1,{\"b\":null}]}") << "80/80 written";
        QTest::newRow("blocks as a text") << ResultLine("\"blocks_written\":\"80\"") << "damaged";
        QTest::newRow("seconds as a text") << ResultLine("\"seconds\":\"12.5\"") << "damaged";
        QTest::newRow("the result as a number") << ResultLine("\"result\":7") << "damaged";
        QTest::newRow("an empty result") << ResultLine("\"result\":\"\"") << "damaged";
        // Valid JSON, but far beyond what an integer can hold, so it has to be refused before it
        // is converted.
        QTest::newRow("1e30 blocks") << ResultLine("\"blocks_total\":1e30") << "damaged";
        // A negative count in TRecordValues stands for a missing one, as the test below reads it.
        // Let through, these numbers would pass for a record without blocks.
        QTest::newRow("negative blocks") << ResultLine("\"blocks_written\":-5,\"blocks_total\":-80") << "damaged";
        // The good line has 80 blocks in total, so 81 written contradicts it though each number is
        // fine alone.
        QTest::newRow("more written than to write") << ResultLine("\"blocks_written\":81") << "damaged";
        QTest::newRow("a fraction of a block") << ResultLine("\"blocks_written\":2.5") << "damaged";
        // An exit status on POSIX systems is one byte, 0 to 255.
        QTest::newRow("an exit status over 255") << ResultLine("\"status\":300") << "damaged";
        QTest::newRow("negative seconds") << ResultLine("\"seconds\":-1") << "damaged";
        QTest::newRow("the port as an object") << ResultLine("\"port\":{\"name\":\"COM1\"}") << "damaged";
        QTest::newRow("the application as a number") << ResultLine("\"application\":5") << "damaged";
        QTest::newRow("the check's finding as a number") << ResultLine("\"read_back\":1") << "damaged";
        QTest::newRow("a record number as a number") << ResultLine("\"id\":17") << "damaged";
        // chopped(1) takes off the closing brace so that a second result can follow the first. The
        // record is refused, as it would otherwise be unclear whether it was written or failed.
        QTest::newRow("a member given twice") << good.chopped(1) + ",\"result\":\"failed\"}" << "damaged";
        QTest::newRow("no time") << QByteArray("{\"event\":\"result\",\"result\":\"written\"}") << "damaged";
        QTest::newRow("a time that is none") << ResultLine("\"time\":\"yesterday\"") << "damaged";
        // The digits are in the right places, but February has no such day: the calendar is
        // checked as well as the form.
        QTest::newRow("the 30th of February") << ResultLine("\"time\":\"2026-02-30T10:00:00.000Z\"") << "damaged";
        QTest::newRow("no result") << QByteArray("{\"event\":\"result\",\"time\":\"2026-12-01T08:00:00.000Z\"}") << "damaged";
        QTest::newRow("cut short") << good.left(good.size() / 2) << "damaged";
        QTest::newRow("two objects on one line") << good + good << "damaged";
        // The zero byte sits after the first 20 bytes. The reader is given the length of the line,
        // so it has to judge what lies behind the zero byte too.
        QTest::newRow("a zero byte inside") << good.left(20) + QByteArray(1, 0) + good.mid(20) << "damaged";
        QTest::newRow("not UTF-8") << ResultLine("\"port\":\"COM\xff\"") << "damaged";
        // 0xF1 announces a sequence of four bytes and is the last one here. A decoder that trusts
        // it would read three bytes further, past the end of the line.
        QTest::newRow("a UTF-8 lead byte at its end") << QByteArray("\"\xf1") << "damaged";
        // 0xE2 0x82 are two bytes of a sequence of three, so the third would be read from behind
        // the line.
        QTest::newRow("a sequence cut short at its end") << QByteArray("{\"event\":\"result\",\"port\":\"\xe2\x82") << "damaged";
        QTest::newRow("an array") << QByteArray("[1,2,3]") << "damaged";
        QTest::newRow("a bare text") << QByteArray("\"result\"") << "damaged";
        QTest::newRow("NaN seconds") << ResultLine("\"seconds\":NaN") << "damaged";
        // Only a result is judged by its values. Another event may hold a text for its blocks, as
        // the history does not use it.
        QTest::newRow("another event with odd values") << QByteArray("{\"event\":\"progress\",\"blocks_written\":\"x\"}") << "other";
        // Valid JSON without an event is passed over like a foreign event, not counted as damage.
        QTest::newRow("an object without event") << QByteArray("{\"time\":\"2026-12-01T08:00:00.000Z\"}") << "other";
        QTest::newRow("spaces only") << QByteArray("   \t") << "blank";
    }

    void linesJudgedByTheirValues()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, shown);
        // Exactly the line and its zero byte: a read past them is caught by the sanitizer build.
        std::vector<char> text(line.begin(), line.end());
        // The zero byte is in the buffer but not in the length passed below, which stays that of
        // the line.
        text.push_back('\0');
        TRecordValues values;
        std::string why;
        const TLineKind kind = ReadRecordLine(text.data(), size_t(line.size()), &values, &why);
        // Broken and Damaged both become "damaged" here. A record is shown as blocks and result,
        // such as "80/80 written", with nothing in place of a count that is negative and so
        // missing.
        const QString got = kind == TLineKind::Blank        ? QStringLiteral("blank")
                            : kind == TLineKind::OtherEvent ? QStringLiteral("other")
                            : kind != TLineKind::Record     ? QStringLiteral("damaged")
                                                            : QStringLiteral("%1/%2 %3")
                                                                  .arg(values.BlocksWritten < 0 ? QString() : QString::number(values.BlocksWritten))
                                                                  .arg(values.BlocksTotal < 0 ? QString() : QString::number(values.BlocksTotal))
                                                                  .arg(QString::fromUtf8(values[TRecordText::Result].data(), int(values[TRecordText::Result].size())));
        QVERIFY2(got == shown, qPrintable(QStringLiteral("%1 (%2)").arg(got, QString::fromStdString(why))));
        // A reason is given for the two kinds of damage and stays empty for a record, another
        // event or a blank line.
        QCOMPARE(why.empty(), kind != TLineKind::Broken && kind != TLineKind::Damaged);
    }

    // Times as ISO 8601 gives them, in milliseconds since 1970; anything else is no time.
    void recordTimes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("ms"); // -1: not a time
        // 16:11:03.631 in UTC. The rows after it write the same moment in other ways or differ
        // from it by a known amount.
        const qint64 base = QDateTime(QDate(2026, 12, 15), QTime(16, 11, 3, 631), Qt::UTC).toMSecsSinceEpoch();
        QTest::newRow("as the programs write it") << "2026-12-15T16:11:03.631Z" << base;
        // Without the fraction the time is 631 ms earlier.
        QTest::newRow("no fraction") << "2026-12-15T16:11:03Z" << base - 631;
        // Digits beyond the milliseconds are cut off, not rounded: .631999 stays 631 and does not
        // become 632.
        QTest::newRow("microseconds") << "2026-12-15T16:11:03.631999Z" << base;
        // An offset east is taken away to reach UTC: 17:11 less one hour is 16:11. For the offset
        // west below, 11:11 plus five hours gives the same.
        QTest::newRow("an offset east") << "2026-12-15T17:11:03.631+01:00" << base;
        QTest::newRow("an offset west") << "2026-12-15T11:11:03.631-05:00" << base;
        QTest::newRow("a leap day") << "2028-02-29T00:00:00Z" << QDateTime(QDate(2028, 2, 29), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
        // One second before the epoch is -1000 ms. A negative number is a valid time, so success
        // is told by the return value and not by the sign.
        QTest::newRow("before 1970") << "1969-12-31T23:59:59Z" << qint64(-1000);
        // 2026 cannot be divided by four, so it has no 29 February; 2028 in the row above has one.
        QTest::newRow("no leap day") << "2026-02-29T00:00:00Z" << qint64(-1);
        QTest::newRow("a space for the T") << "2026-12-15 16:11:03Z" << qint64(-1);
        // Without Z or an offset the moment is not known, so local time is not assumed.
        QTest::newRow("no zone") << "2026-12-15T16:11:03" << qint64(-1);
        QTest::newRow("hour 24") << "2026-12-15T24:00:00Z" << qint64(-1);
        QTest::newRow("a dot and no digits") << "2026-12-15T16:11:03.Z" << qint64(-1);
        // The text has to end with the zone; a valid time followed by one more letter is refused.
        QTest::newRow("something behind") << "2026-12-15T16:11:03Zx" << qint64(-1);
    }

    void recordTimes()
    {
        QFETCH(QString, text);
        QFETCH(qint64, ms);
        qint64 got = -1;
        const std::string utf8 = text.toStdString();
        const bool parsed = ParseRecordTime(utf8, &got);
        QCOMPARE(parsed, ms != -1 || text.startsWith(QLatin1String("1969")));
        if (parsed)
            QCOMPARE(got, ms);
    }

    // A file as people and programs leave it: the count of damaged lines is exactly the lines
    // that are not records, a byte order mark and a line still being written are none of them.
    void fileAsALogLeavesIt_data()
    {
        // Each row is a whole file with the number of good records, the number of damaged lines,
        // and whether its last line counts as still being written.
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("records");
        QTest::addColumn<int>("damaged");
        QTest::addColumn<bool>("beingWritten");
        const QByteArray good = ResultLine(QByteArray()) + "\n";
        const QByteArray hostile = ResultLine("\"blocks_written\":\"80\"") + "\n";
        QTest::newRow("a byte order mark before the first line") << "\xEF\xBB\xBF" + good + good << 2 << 0 << false;
        QTest::newRow("CRLF line ends") << good.chopped(1) + "\r\n" + good.chopped(1) + "\r\n" << 2 << 0 << false;
        // 8 lines of broken JSON and 17 whole ones with a wrong value make 25 damaged. The good
        // records before and after them are both kept, so damage does not end the reading.
        QTest::newRow("8 broken lines and 17 hostile records")
            << good + QByteArray("{\"event\":\n").repeated(8) + hostile.repeated(17) + good << 2 << 25 << false;
        // The last 40 bytes are the start of a record with no line end behind them. Another
        // program may be in the middle of writing it, so it is reported as that and not as damage.
        QTest::newRow("the last line still being written") << good + good.left(40) << 1 << 0 << true;
        // The line end alone is missing. The JSON is complete, so the record counts and nothing is
        // being written.
        QTest::newRow("a whole last record without its line end") << good + good.chopped(1) << 2 << 0 << false;
        // Complete JSON with a wrong value is damaged even without its line end: more bytes could
        // not mend it.
        QTest::newRow("a hostile last record without its line end") << good + hostile.chopped(1) << 1 << 1 << false;
        // The same 40 bytes as above, now followed by a line end. The line is finished and can no
        // longer be completed, so it is damaged.
        QTest::newRow("a line broken by a full disk, then more") << good + good.left(40) + "\n" + good << 2 << 1 << false;
        // The mark is skipped and leaves no line at all, neither a blank nor a damaged one.
        QTest::newRow("nothing but a byte order mark") << QByteArray("\xEF\xBB\xBF") << 0 << 0 << false;
        QTest::newRow("empty") << QByteArray() << 0 << 0 << false;
    }

    void fileAsALogLeavesIt()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, records);
        QFETCH(int, damaged);
        QFETCH(bool, beingWritten);
        const QString path = folder->Path(QStringLiteral("history.jsonl"));
        QVERIFY(WriteBytes(path, file));
        const THistoryStore whole = ReadHistory(path);
        QCOMPARE(int(whole.Records.size()), records);
        QCOMPARE(whole.Damaged, damaged);
        QCOMPARE(whole.BeingWritten, beingWritten);
        // Fed a byte at a time, the reader judges the same lines.
        THistoryReader reader;
        // Pieces of one byte split the byte order mark, each CR LF and each line, so whatever the
        // reader has to remember between two calls of Feed() is put to use.
        for (char c : file)
            reader.Feed(&c, 1);
        // Finish() says that no more bytes come. Only then can a last line without a line end be
        // judged as a record, as damaged or as still being written.
        reader.Finish();
        THistoryStore bytewise;
        // The reader hands over what it has judged and the store collects it; the counts and the
        // BeingWritten mark travel in the batch with the records.
        bytewise.Add(reader.TakeBatch());
        QCOMPARE(int(bytewise.Records.size()), records);
        QCOMPARE(bytewise.Damaged, damaged);
        QCOMPARE(bytewise.BeingWritten, beingWritten);
    }

    // The reading comes in batches, rows before the end; a stop keeps what was read and says so.
    void readInBatchesAndStopped()
    {
        const QString path = folder->Path(QStringLiteral("history.jsonl"));
        QByteArray file;
        // Each record is one second younger than the one before it. The last, number 4999, is at
        // 01:23:19, so the newest record is the one at the end of the file.
        for (int i = 0; i < 5000; ++i)
            file += ResultLine("\"serial\":\"S" + QByteArray::number(i) + "\"", QStringLiteral("2026-12-01T%1:%2:%3.000Z")
                                                                           .arg(i / 3600, 2, 10, QLatin1Char('0'))
                                                                           .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
                                                                           .arg(i % 60, 2, 10, QLatin1Char('0'))
                                                                           .toUtf8()) +
                    "\n";
        QVERIFY(WriteBytes(path, file));
        std::atomic<bool> cancel{false};
        int batches = 0;
        THistoryStore store;
        ReadHistoryFile(path, cancel, [&](THistoryBatch&& batch) {
            ++batches;
            store.Add(std::move(batch));
        });
        // At least three batches, so that rows can be shown well before the end of the reading.
        QVERIFY2(batches > 2, qPrintable(QString::number(batches)));
        QCOMPARE(int(store.Records.size()), 5000);
        QVERIFY(!store.Cancelled);
        // The batches are joined before the rows are sorted: the newest record of the whole file
        // comes first, not the newest of the first batch.
        QCOMPARE(store.Text(store.Records[size_t(store.Rows(QString()).front())], TRecordText::Serial), QStringLiteral("S4999"));

        THistoryStore stopped;
        // The flag is still false from the first reading and is set from inside the callback, so
        // the reader sees it after it has handed over its first batch.
        ReadHistoryFile(path, cancel, [&](THistoryBatch&& batch) {
            cancel = true; // after the first piece
            stopped.Add(std::move(batch));
        });
        // Complete means that the reading has ended, for whatever reason; Cancelled tells that it
        // ended early. A stopped reading has both.
        QVERIFY(stopped.Complete && stopped.Cancelled);
        QVERIFY(!stopped.Records.empty() && stopped.Records.size() < 5000);
        // What was read before the stop can be used like a whole history: each record kept has its
        // row.
        QCOMPARE(stopped.Rows(QString()).size(), stopped.Records.size());
    }

    // An identification and the update after it are one record; one that no update follows is
    // recorded when the showing ends; a failed one says so.
    void identificationAndUpdateMakeOneRecord_data()
    {
        // Each letter is one call, made in this order on one TUpdateHistory. The results are those
        // of the records written by the end, oldest first.
        QTest::addColumn<QString>("steps"); // i: identified, n: not identified, u: updated, e: showing ended
        QTest::addColumn<QStringList>("results");
        QTest::addColumn<bool>("installedKnown"); // in the last record
        QTest::newRow("identified, then updated") << "iue" << QStringList{"written"} << true;
        QTest::newRow("identified only") << "ie" << QStringList{"identified"} << true;
        QTest::newRow("not identified") << "ne" << QStringList{"not identified"} << false;
        // The first identification is held back in case an update follows. The second one pushes
        // it out as "identified", and the update then joins the second, so two records are written
        // and the end adds none.
        QTest::newRow("identified twice, then updated") << "iiue" << QStringList{"identified", "written"} << true;
        // Without an identification nothing tells the installed version, so the update is recorded
        // with a null there.
        QTest::newRow("updated without an identification") << "ue" << QStringList{"written"} << false;
        // The end of the first showing writes its identification. The update in the second showing
        // therefore joins the new one and not the old.
        QTest::newRow("two showings") << "ieiue" << QStringList{"identified", "written"} << true;
    }

    void identificationAndUpdateMakeOneRecord()
    {
        QFETCH(QString, steps);
        QFETCH(QStringList, results);
        QFETCH(bool, installedKnown);
        QByteArray lines;
        // Stands in for the file: it collects the lines in memory and reports success. The unused
        // second parameter would carry the reason for a failure.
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
        // The same known texts go into a failed identification as well. The row "not identified"
        // still expects no installed version, so the history must not take texts from a failed
        // step.
        texts.ApplicationKnown = texts.VersionKnown = true;
        texts.ApplicationName = "TAVRO";
        texts.VersionName = "1.00.0";
        QString why;
        for (const QChar step : steps) {
            if (step == u'i' || step == u'n')
                history.Identified(step == u'i', texts, 80, context);
            else if (step == u'u') {
                // The update brings its result and its blocks but no installed version. If the
                // record has one in the end, it came from the identification before it.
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
        // At least one record exists here: each row expects one, and QCOMPARE above leaves the
        // function when the lists differ.
        const QJsonObject last = records.last();
        QCOMPARE(last.value(QStringLiteral("source")).toString(), QStringLiteral("tavro-updater"));
        QCOMPARE(last.value(QStringLiteral("device")).toString(), QStringLiteral("/dev/ttyUSB0"));
        // The member is there in either case, and null when the version is not known.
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
        // The folder is made first and then loses its write permission, so it is creating the file
        // in it that fails, not creating the folder.
        if (how == QLatin1String("read-only")) {
#ifdef _WIN32
            QSKIP("a folder's rights on Windows are not its mode bits");
#else
            // Permission bits do not hold back the superuser, so the write would succeed and the
            // row would prove nothing.
            if (::geteuid() == 0)
                QSKIP("the superuser writes into any folder");
#endif
            QVERIFY(QDir().mkpath(dir));
            QFile::setPermissions(dir, QFile::ReadOwner | QFile::ExeOwner);
        }
        QString why;
        const bool written = AppendToHistory(path, "{\"event\":\"result\"}", &why);
        // The rights are given back before the first check, because a failing check leaves the
        // function at once and a read-only folder could not be emptied afterwards.
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Only the missing folder ends well, and the reason is empty exactly when the record was
        // written. The reason for a failure has to name the folder, so that a person knows where
        // to look.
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
        QTRY_VERIFY(!window.Loading());
        QCOMPARE(window.model->rowCount(), 3);
        QVERIFY2(window.summaryLabel->text().contains(QLatin1String("3 record(s)")) &&
                     window.summaryLabel->text().contains(QLatin1String("1 damaged line(s) skipped")),
                 qPrintable(window.summaryLabel->text()));
        // The button is on show because this file has a damaged line to tell about; the text
        // behind it names the line and what is wrong with it.
        QVERIFY(window.damagedButton->isVisible());
        QVERIFY2(window.DamagedText().startsWith(QLatin1String("line 5 is not whole JSON")), qPrintable(window.DamagedText()));
        QCOMPARE(window.model->Cell(0, THistoryModel::Outcome), QStringLiteral("identified"));
        // The installed version is null in this record, and the column says "unknown" for it.
        QCOMPARE(window.model->Cell(1, THistoryModel::Versions), QStringLiteral("unknown -> 2.10.4"));
        QCOMPARE(window.model->Cell(2, THistoryModel::Versions), QStringLiteral("1.00.0 -> 2.10.4"));
        QCOMPARE(window.model->Cell(2, THistoryModel::Blocks), QStringLiteral("80/80"));
        QCOMPARE(window.model->Cell(2, THistoryModel::Program), QStringLiteral("tavro-flash"));

        // selectRow() replaces the selection. The second row is added with the Select flag, which
        // leaves the first one selected.
        window.table->selectRow(1);
        window.table->selectionModel()->select(window.model->index(2, 0),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
        const QString csvPath = folder->Path(QStringLiteral("export.csv"));
        QString why;
        QVERIFY2(window.ExportCsv(csvPath, &why), qPrintable(why));
        const QList<QStringList> rows = ParseCsv(ReadBytes(csvPath).mid(3));
        // The header and the two selected rows. The identification in row 0 was not selected and
        // stays out.
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[1][rows[0].indexOf(QStringLiteral("result"))], QStringLiteral("failed"));
        QCOMPARE(rows[2][rows[0].indexOf(QStringLiteral("source"))], QStringLiteral("tavro-flash"));

        window.onCopy();
        // Each copied row ends with a line feed, so the empty part behind the last one is dropped
        // before counting.
        const QStringList copied = QApplication::clipboard()->text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(copied.size(), 2);
        // The cells are copied in the order of the model's columns, which is why a column's number
        // finds its cell.
        QCOMPARE(copied[1].split(QLatin1Char('\t')).value(THistoryModel::Program), QStringLiteral("tavro-flash"));
        // Nothing selected: Copy takes every row shown, as Export and Print do.
        window.table->clearSelection();
        window.onCopy();
        // One line end for each of the three rows; no header line is copied.
        QCOMPARE(QApplication::clipboard()->text().count(QLatin1Char('\n')), 3);
    }

    // Texts from people and from the radio: a tab or a line end never breaks a copied row, a
    // formula is not run, and a reason of a megabyte is cut short in its cell and its tooltip.
    void hostileTextsInTheWindow()
    {
        const QString path = folder->Path(QStringLiteral("history.jsonl"));
        // 1 << 20 is 1,048,576 characters, far more than a cell or a tooltip can usefully show.
        const QByteArray megabyte(1 << 20, 'x');
        // The tab and the line end are written as JSON escapes, so the line itself is valid. They
        // become real characters when the value is read, and that is what the window has to cope
        // with.
        QVERIFY(WriteBytes(path, ResultLine("\"port\":\"COM\\t1\\nCOM2\",\"application\":\"=1+1\",\"reason\":\"" + megabyte + "\"") + "\n"));
        THistoryWindow window;
        window.Load(path);
        window.show();
        QTRY_VERIFY(!window.Loading());
        QCOMPARE(window.model->rowCount(), 1);
        window.table->selectRow(0);
        const QString copied = window.SelectedText();
        QCOMPARE(copied.count(QLatin1Char('\n')), 1);
        // The row's own line end is taken off first. A raw tab left in the port would give one
        // cell more than the table has columns.
        const QStringList cells = copied.chopped(1).split(QLatin1Char('\t'));
        QCOMPARE(cells.size(), int(THistoryModel::ColumnCount));
        QCOMPARE(cells[THistoryModel::Port], QStringLiteral("COM[U+0009]1[U+000A]COM2"));
        // Copied cells are likely to be pasted into a spreadsheet, so a formula gets the same
        // apostrophe as in the CSV.
        QCOMPARE(cells[THistoryModel::Application], QStringLiteral("'=1+1"));
        const QString shownPort = window.model->data(window.model->index(0, THistoryModel::Port), Qt::DisplayRole).toString();
        QCOMPARE(shownPort, QStringLiteral("COM[U+0009]1[U+000A]COM2"));
        const QString tip = window.model->data(window.model->index(0, THistoryModel::Outcome), Qt::ToolTipRole).toString();
        // The limit is checked for each line of the tooltip, not for the tooltip as a whole.
        for (const QString& line : tip.split(QLatin1Char('\n')))
            QVERIFY2(line.size() <= LongestShownText, qPrintable(QString::number(line.size())));
        // U+2026, the ellipsis, tells the reader that the text goes on in the file.
        QVERIFY(tip.contains(QChar(0x2026)));
    }

    // Stop reading: the rows read so far stay, and the summary says the reading was stopped.
    void stopReadingKeepsWhatWasRead()
    {
        const QString path = folder->Path(QStringLiteral("history.jsonl"));
        // 20,000 records take long enough that the reading is still under way when the button is
        // clicked.
        QVERIFY(WriteBytes(path, (ResultLine(QByteArray()) + "\n").repeated(20000)));
        THistoryWindow window;
        window.Load(path);
        window.show();
        QVERIFY(window.Loading());
        QVERIFY(window.cancelButton->isVisible());
        QTest::mouseClick(window.cancelButton, Qt::LeftButton);
        QTRY_VERIFY(!window.Loading());
        QVERIFY(!window.cancelButton->isVisible());
        // The table and the store agree after a stop: no row was read and then not shown.
        QCOMPARE(window.model->rowCount(), int(window.Store().Records.size()));
        // The reading may have ended before the click reached it: then every record is there.
        if (window.Store().Cancelled)
            QVERIFY2(window.summaryLabel->text().contains(QLatin1String("reading stopped at line")), qPrintable(window.summaryLabel->text()));
        else
            QCOMPARE(window.model->rowCount(), 20000);
        // The line where the reading stopped is nobody's record being written.
        QVERIFY2(!window.summaryLabel->text().contains(QLatin1String("being written")), qPrintable(window.summaryLabel->text()));
    }

    // While the file is read, Export, Copy and Print wait for the whole of it: none takes only
    // the rows read so far.
    void exportWaitsForTheWholeFile()
    {
        const QString path = folder->Path(QStringLiteral("history.jsonl"));
        // With this many records the last rows are still to come when the first are shown, which
        // gives the checks below their time.
        const int count = 300000;
        QByteArray file;
        for (int i = 0; i < count; ++i)
            file += ResultLine("\"serial\":\"S" + QByteArray::number(i) + '"') + '\n';
        QVERIFY(WriteBytes(path, file));
        THistoryWindow window;
        window.Load(path);
        window.show();
        // The first rows are on show long before the last is read.
        QTRY_VERIFY(window.model->rowCount() > 0);
        QVERIFY(window.Loading());
        for (QPushButton* b : {window.exportButton, window.copyButton, window.printButton})
            QVERIFY(!b->isEnabled());
        QString why;
        // The early export is refused with a reason and leaves no file behind, not even an empty
        // one that could be taken for a whole history.
        QVERIFY(!window.ExportCsv(folder->Path(QStringLiteral("early.csv")), &why));
        QVERIFY2(why.contains(QLatin1String("still being read")), qPrintable(why));
        QVERIFY(!QFile::exists(folder->Path(QStringLiteral("early.csv"))));
        QCOMPARE(window.SelectedText(), QString());
        // Reading the whole file may take longer than the five seconds that QTRY_VERIFY allows, so
        // this one waits up to a minute.
        QTRY_VERIFY_WITH_TIMEOUT(!window.Loading(), 60000);
        for (QPushButton* b : {window.exportButton, window.copyButton, window.printButton})
            QVERIFY(b->isEnabled());

        // A long export lets the window answer meanwhile, and holds every row.
        int ticks = 0;
        // The timer can tick only while an event loop runs. Ticks counted during ExportCsv()
        // therefore prove that the window still handles events during it.
        QTimer answering;
        connect(&answering, &QTimer::timeout, [&] { ++ticks; });
        answering.start(20);
        const QString csv = folder->Path(QStringLiteral("all.csv"));
        QVERIFY2(window.ExportCsv(csv, &why), qPrintable(why));
        answering.stop();
        QVERIFY(ticks > 0);
        // One CR LF for each record and one for the header.
        QCOMPARE(ReadBytes(csv).count("\r\n"), count + 1);

        // A filter typed while a long Copy runs changes the table, not what is being copied.
        const QString all = window.SelectedText();
        QCOMPARE(all.count(QLatin1Char('\n')), count);
        // A timer of 0 ms fires as soon as events are handled next, which is inside SelectedText()
        // below. The filter thus changes in the middle of the copy.
        QTimer::singleShot(0, &window, [&] { window.filterEdit->setText(QStringLiteral("S1")); });
        QVERIFY(window.SelectedText() == all);
        // The filter did take effect. S1, S10 to S19 and so on up to S100000 to S199999 make
        // 111,111 of the 300,000 serial numbers.
        QVERIFY(window.model->rowCount() > 0 && window.model->rowCount() < count);
    }

    // The one rule for what a person reads: controls and bidirectional marks made visible, every
    // space a plain one, long texts cut.
    void shownText_data()
    {
        // The table pairs a text with what ShownText() makes of it. A character that would hide or
        // reorder others is replaced by its code point in brackets and not dropped, so a person
        // can see that it is there.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << "TV-4711" << "TV-4711";
        // Two kinds of space that look alike would make equal labels seem different, so both
        // become the plain one.
        QTest::newRow("a no-break space") << "TV\u00a01234" << "TV 1234";
        QTest::newRow("an ideographic space") << "TV\u30001234" << "TV 1234";
        QTest::newRow("a right-to-left override") << "TV-\u202e1234" << "TV-[U+202E]1234";
        QTest::newRow("an isolate and a mark") << "\u2067A\u200fB" << "[U+2067]A[U+200F]B";
        QTest::newRow("tab and line end") << "COM\t1\nCOM2" << "COM[U+0009]1[U+000A]COM2";
        // U+009B is a control character outside ASCII; it is shown by its code like the tab above.
        QTest::newRow("a C1 control") << "A\u009bB" << "A[U+009B]B";
        // U+1F4FB takes two UTF-16 units in a QString. The pair belongs together and stays,
        // whereas half a pair, in the row below, is shown by its code.
        QTest::newRow("accents and beyond the BMP stay") << "M\u00fcller \U0001F4FB" << "M\u00fcller \U0001F4FB";
        QTest::newRow("a lone surrogate") << QString(QChar(0xD800)) + "x" << "[U+D800]x";
        // 199 characters and the ellipsis make 200 in all; the mark is counted in the length.
        QTest::newRow("long, cut") << QString(300, u'x') << QString(199, u'x') + QChar(0x2026);
    }

    void shownText()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(ShownText(text), shown);
    }

    // Labels from another writer as the table shows them, and the filter finds what it shows.
    void filterFindsWhatIsShown_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<int>("rows");
        // The record holds a no-break space, which nobody can see or easily type. The filter
        // compares with the text as shown, where it is a plain one.
        QTest::newRow("a plain space for a no-break one") << "TV 1234" << 1;
        QTest::newRow("the override as shown") << "tv-[u+202e]1234" << 1;
        // A display that obeyed the override would turn 1234 round to 4321. The filter does not
        // find that text, as the table does not show it.
        QTest::newRow("what the override would have shown") << "TV-4321" << 0;
    }

    void filterFindsWhatIsShown()
    {
        QFETCH(QString, filter);
        QFETCH(int, rows);
        const QString path = folder->Path(QStringLiteral("history.jsonl"));
        QVERIFY(WriteBytes(path, ResultLine("\"serial\":\"TV\u00a01234\"") + "\n" + ResultLine("\"serial\":\"TV-\u202e1234\"") + "\n"));
        THistoryWindow window;
        window.Load(path);
        QTRY_VERIFY(!window.Loading());
        QStringList shown;
        for (int row = 0; row < window.model->rowCount(); ++row)
            shown << window.model->data(window.model->index(row, THistoryModel::Serial), Qt::DisplayRole).toString();
        // Sorted because the two records have the same time, so their order in the table is not
        // what is checked here.
        shown.sort();
        QCOMPARE(shown, QStringList({"TV 1234", "TV-[U+202E]1234"}));
        window.filterEdit->setText(filter);
        // Asked without waiting: the filter has been applied when setText() returns.
        QCOMPARE(window.model->rowCount(), rows);
    }

    // What a person types or a scanner sends, as the record takes it.
    void labelsAsTheRecordTakesThem_data()
    {
        // CleanLabel() mends what is plainly an accident, such as spaces or line ends, and refuses
        // what it could not take away without changing the label unseen.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("taken"); // "refused" when it is not taken
        QTest::newRow("as typed") << "TV-4711" << "TV-4711";
        QTest::newRow("spaces around") << "  TV-4711 " << "TV-4711";
        QTest::newRow("a scanner's trailing CR and tab") << "TV-4711\r\t" << "TV-4711";
        // A line end inside is taken out and leaves no space, so a number that was broken over two
        // lines becomes whole again.
        QTest::newRow("a line end inside") << "TV-\n4711" << "TV-4711";
        QTest::newRow("accents and a space inside") << "Jos\u00e9 M\u00fcller" << "Jos\u00e9 M\u00fcller";
        QTest::newRow("a no-break space inside") << "TV\u00a01234" << "TV 1234";
        // Shown with its code when it comes from a file, but refused when it is typed: a new
        // record should not get it in the first place.
        QTest::newRow("a right-to-left override") << "TV-\u202e1234" << "refused";
        QTest::newRow("64 characters") << QString(64, u'7') << QString(64, u'7');
        // 64 characters are the most a label may have. A longer one is refused and not cut, since
        // a shortened serial number would name another radio.
        QTest::newRow("65 characters") << QString(65, u'7') << "refused";
        QTest::newRow("an escape character") << "TV\x1b[2J" << "refused";
        // U+200B has no width, so two labels that look the same would differ. It is refused for
        // that reason, not silently removed.
        QTest::newRow("an invisible character") << "TV\u200b4711" << "refused";
        QTest::newRow("a private code") << "TV\ue000" << "refused";
        // Blanks alone are no mistake: the label is accepted as empty, which means that none was
        // given.
        QTest::newRow("nothing") << " \t" << "";
    }

    void labelsAsTheRecordTakesThem()
    {
        QFETCH(QString, typed);
        QFETCH(QString, taken);
        QString cleaned, why;
        const bool ok = CleanLabel(typed, QStringLiteral("serial number"), &cleaned, &why);
        // Folds the return value and the cleaned text into one, so a single column of the table
        // can expect either.
        QCOMPARE(ok ? cleaned : QStringLiteral("refused"), taken);
        if (!ok)
            QVERIFY2(why.startsWith(QLatin1String("The serial number ")), qPrintable(why));
    }

    // Records of both programs, with and without each label, written and read back: a label
    // is in the record only where it was given, and comes back as it went in.
    void labelsInTheRecord_data()
    {
        // An empty text in a row means that the label was not given. Both programs are tried, with
        // all labels, with some and with none.
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("workOrder");
        QTest::addColumn<QString>("technician");
        QTest::newRow("the window, all three") << "tavro-updater" << "TV-4711" << "WO-2031" << "A. Keller";
        QTest::newRow("tavro-flash, the serial number only") << "tavro-flash" << "TV-4712" << "" << "";
        QTest::newRow("the window, none") << "tavro-updater" << "" << "" << "";
        QTest::newRow("tavro-flash, who but not which") << "tavro-flash" << "" << "WO-7" << "Jos\u00e9 M\u00fcller";
    }

    void labelsInTheRecord()
    {
        QFETCH(QString, source);
        QFETCH(QString, serial);
        QFETCH(QString, workOrder);
        QFETCH(QString, technician);
        TUpdateRecord r;
        r.Result = "written";
        r.BlocksWritten = r.BlocksTotal = 80;
        r.Labels.Serial = serial.toStdString();
        r.Labels.WorkOrder = workOrder.toStdString();
        r.Labels.Technician = technician.toStdString();
        TRecordContext context;
        // Kept in a variable because constData() points into it; the bytes have to live until the
        // record has been made from the context.
        const QByteArray sourceUtf8 = source.toUtf8();
        context.Source = sourceUtf8.constData();
        context.Port = QStringLiteral("COM1");
        const QByteArray line = QByteArray::fromStdString(ResultRecord(r, context).Text()) + '\n';
        const QList<QJsonObject> records = OfKind(CheckedEvents(line, QStringLiteral("COM1")), "result");
        QCOMPARE(records.size(), 1);
        // A label that was not given has no member at all, instead of one with an empty text.
        QCOMPARE(records[0].contains(QLatin1String("serial")), !serial.isEmpty());
        QCOMPARE(records[0].contains(QLatin1String("work_order")), !workOrder.isEmpty());
        QCOMPARE(records[0].contains(QLatin1String("technician")), !technician.isEmpty());

        const QString path = folder->Path(QStringLiteral("history.jsonl"));
        QVERIFY(WriteBytes(path, line));
        const THistoryStore h = ReadHistory(path);
        QCOMPARE(int(h.Records.size()), 1);
        // Read back, a missing label gives an empty text, so the comparison holds for the rows
        // without one too.
        QCOMPARE(h.Text(h.Records[0], TRecordText::Serial), serial);
        QCOMPARE(h.Text(h.Records[0], TRecordText::WorkOrder), workOrder);
        QCOMPARE(h.Text(h.Records[0], TRecordText::Technician), technician);
        QCOMPARE(h.Text(h.Records[0], TRecordText::Source), source);
    }

    // The filter narrows to the records whose serial number, work order, technician, port,
    // application or versions hold the text, in any case.
    void filterFindsARadio_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("serials"); // of the rows shown, newest first
        // The four records of the test, newest first. The second has no serial number and is known
        // by its empty text.
        QTest::newRow("nothing") << "" << QStringList{"TV-4712", "", "TV-4711", "tv-4711"};
        QTest::newRow("a serial number, in any case") << "TV-4711" << QStringList{"TV-4711", "tv-4711"};
        QTest::newRow("part of one") << "4712" << QStringList{"TV-4712"};
        QTest::newRow("a work order") << "wo-20" << QStringList{"TV-4711"};
        // The capital U umlaut finds the small one, so letters beyond ASCII are compared without
        // regard to case as well.
        QTest::newRow("a technician, accents folded") << "M\u00dcLLER" << QStringList{"", "tv-4711"};
        QTest::newRow("a port") << "com7" << QStringList{"TV-4712"};
        // Found in two records by the start of the version. The newest record has no installed
        // version and the oldest has 0.9.
        QTest::newRow("an installed version") << "1.00" << QStringList{"", "TV-4711"};
        QTest::newRow("the carried version") << "2.10.4" << QStringList{"TV-4712", "", "TV-4711", "tv-4711"};
        QTest::newRow("spaces around") << "  4712 " << QStringList{"TV-4712"};
        // The filter does not look at results. If it did, this word would match these records and
        // bring up nearly the whole table when someone is looking for one radio.
        QTest::newRow("not a result nor a reason") << "written" << QStringList{};
        QTest::newRow("found nowhere") << "TV-9999" << QStringList{};
    }

    void filterFindsARadio()
    {
        QFETCH(QString, filter);
        QFETCH(QStringList, serials);
        const QString path = folder->Path(QStringLiteral("history.jsonl"));
        // One day lies between each record and the next, so the expected order is certain. The
        // newest one has null for its application and installed version, which the filter has to
        // pass without a match.
        QVERIFY(WriteBytes(path, ResultLine("\"serial\":\"tv-4711\",\"technician\":\"J. M\u00fcller\",\"installed\":\"0.9\"", "2026-12-01T08:00:00.000Z") + "\n" +
                                     ResultLine("\"serial\":\"TV-4711\",\"work_order\":\"WO-2031\",\"installed\":\"1.00.0\"", "2026-12-02T08:00:00.000Z") + "\n" +
                                     ResultLine("\"technician\":\"A. M\u00fcller\",\"installed\":\"1.00.0\"", "2026-12-03T08:00:00.000Z") + "\n" +
                                     ResultLine("\"serial\":\"TV-4712\",\"port\":\"COM7\",\"application\":null,\"installed\":null", "2026-12-04T08:00:00.000Z") + "\n"));
        const THistoryStore h = ReadHistory(path);
        QStringList got;
        for (int at : h.Rows(filter))
            got << h.Text(h.Records[size_t(at)], TRecordText::Serial);
        QCOMPARE(got, serials);

        // The same filter goes through the window as well, so the table and Rows() have to agree
        // on the number of records.
        THistoryWindow window;
        window.Load(path);
        QTRY_VERIFY(!window.Loading());
        window.filterEdit->setText(filter);
        QCOMPARE(window.model->rowCount(), serials.size());
        // The summary speaks of a filter only when there is one; spaces alone do not count.
        if (!filter.trimmed().isEmpty())
            QVERIFY2(window.summaryLabel->text().contains(QStringLiteral("%1 shown for").arg(serials.size())), qPrintable(window.summaryLabel->text()));
    }

    // The maintenance record holds every field of each record chosen, and only those.
    void maintenanceRecordAsPdf()
    {
        // The PDF is checked by its text, which needs pdftotext. Without that program the test is
        // skipped, not failed.
        const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
        if (pdftotext.isEmpty())
            QSKIP("pdftotext (poppler-utils) is not installed");
        // The name of the shop comes from RADIO.INI and is looked for in the printed text below.
        folder->WriteIni("[Record]\nShop=Avionics Bench North\n");
        const QString path = folder->Path(QStringLiteral("history.jsonl"));
        QVERIFY(WriteBytes(path, ResultLine("\"serial\":\"TV-4711\",\"work_order\":\"WO-2031\",\"technician\":\"A. Keller\",\"carried_sha256\":\"94580e4db223f8daf0b38e35fc70cd2a256d3066e372b3d50b739f50e13d417e\"", "2026-12-01T08:00:00.000Z") + "\n" +
                                     ResultLine("\"serial\":\"TV-4712\",\"result\":\"failed\",\"blocks_written\":3,\"status\":1,\"reason\":\"block 4 of 80 refused (0x15)\",\"installed\":\"0.9.8\"", "2026-12-02T09:30:00.000Z") + "\n" +
                                     ResultLine("\"serial\":\"TV-4713\"", "2026-12-03T10:00:00.000Z") + "\n"));
        THistoryWindow window;
        window.Load(path);
        QTRY_VERIFY(!window.Loading());
        // The two older records chosen: rows 1 and 2, newest first.
        window.table->selectRow(1);
        // Row 0 is TV-4713, the newest, and stays unselected. Its number must not be found in the
        // PDF.
        window.table->selectionModel()->select(window.model->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        const QString pdf = folder->Path(QStringLiteral("record.pdf"));
        QString why;
        QVERIFY2(window.SavePdf(pdf, &why), qPrintable(why));
        QProcess text;
        // -layout keeps texts that stand side by side on one line; the last argument sends the
        // text to standard output instead of a file.
        text.start(pdftotext, {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
        QVERIFY(text.waitForFinished(30000));
        // simplified() turns each run of spaces, line ends and page breaks into one space, so an
        // expected text is found however it was spaced on the page.
        const QString got = QString::fromUtf8(text.readAllStandardOutput()).simplified();
        // The record prints local time. The expected text is worked out the same way here, so the
        // test passes in any time zone.
        const auto local = [](const char* utc) {
            return QDateTime::fromString(QString::fromLatin1(utc), Qt::ISODate).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        };
        // Each text has to be found in one piece. That includes the 64 digits of the checksum,
        // which could not be compared or searched for if they were broken over two lines.
        for (const QString& expected :
             {QStringLiteral("Avionics Bench North"), QStringLiteral("TV-4711"), QStringLiteral("WO-2031"), QStringLiteral("A. Keller"),
              QStringLiteral("94580e4db223f8daf0b38e35fc70cd2a256d3066e372b3d50b739f50e13d417e"), QStringLiteral("TV-4712"),
              QStringLiteral("1.00.0"), QStringLiteral("0.9.8"), QStringLiteral("2.10.4"), QStringLiteral("TAVRO"),
              QStringLiteral("written, 80 of 80 blocks, 86.4 s"), QStringLiteral("failed, 3 of 80 blocks, 86.4 s"),
              QStringLiteral("block 4 of 80 refused (0x15)"), local("2026-12-01T08:00:00Z"), local("2026-12-02T09:30:00Z"),
              QStringLiteral("UTC"), QStringLiteral("Signature"), QStringLiteral("COM3 (/dev/ttyUSB0), tavro-flash")})
            QVERIFY2(got.contains(expected), qPrintable(expected + QStringLiteral(" is not in: ") + got));
        QVERIFY2(!got.contains(QLatin1String("TV-4713")), "a record that was not chosen is printed");
        QCOMPARE(got.count(QStringLiteral("Signature")), 4); // the technician's and the approver's, for each of the two
    }
};

TAVRO_TEST_MAIN(TestHistory)
#include "test_history.moc"
