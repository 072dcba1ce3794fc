/*
 * Drives the INI functions and the record settings reader against a real file in a temporary
 * directory, comparing parsed values and, after writes, the exact bytes. Tests with a `_data`
 * partner run once per row, and the slot fetches its row by column name. A typical path is: put
 * bytes on disk, call the function under test by path, then read the result back raw or through
 * the matching reader. The tests share one file name, so each depends on `init()` having cleared
 * what the previous run left.
 */
#include "core/settings/IniFile.h"
#include "core/settings/RecordSettings.h"
#include <QRegularExpression>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif
#include <csignal>
#ifndef _WIN32
#include <sys/resource.h>
#endif

// A file without a line end of its own gets the system's.
static QByteArray SystemEol()
{
#ifdef _WIN32
    return "\r\n";
#else
    return "\n";
#endif
}

// Qt Test runs the private slots as tests, except `init()`, which it calls before each test
// function and each data row. The directory lives as long as the object and is deleted with it, so
// only the file inside needs clearing between runs.
class TestIni : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    // One fixed name for all tests; the error texts and the "RADIO.INI: [Record] " prefix checked
    // below depend on it.
    QString path() const { return dir.filePath(QStringLiteral("RADIO.INI")); }
    // Opened without the Text flag, so `\r\n` and `\n` reach the disk exactly as given on every
    // platform. The file closes when `f` goes out of scope, so the code under test finds it
    // complete.
    void write(const QByteArray& text)
    {
        QFile f(path());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    // Raw bytes again, with no line end translation, so comparisons also catch a changed line end.
    // A file that cannot be opened gives an empty array.
    QByteArray read()
    {
        QFile f(path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    // Lets the "missing file" rows start without a file. It removes files but not folders, so a
    // test that puts a folder in this place has to take it away itself.
    void init() { QFile::remove(path()); }

    // The reader gets 0 as its default, so the rows for unreadable or absent values expect 0. A
    // null array, unlike an empty one, means that no file is written at all.
    void readInteger_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("expected");
        QTest::newRow("decimal") << QByteArray("[Setup]\nCommsPort=20\n") << 20;
        QTest::newRow("negative") << QByteArray("[Setup]\nCommsPort=-1\n") << -1;
        QTest::newRow("hex 0x") << QByteArray("[Setup]\nCommsPort=0x10\n") << 16;
        QTest::newRow("hex $") << QByteArray("[Setup]\nCommsPort=$1f\n") << 31;
        // All 32 bits set is accepted and wraps to the signed value -1, whereas the decimal
        // 99999999999 further down fits no 32-bit integer and yields the default.
        QTest::newRow("hex all ones") << QByteArray("[Setup]\nCommsPort=$FFFFFFFF\n") << -1;
        // Blanks inside the brackets, before the key and around the value are all dropped, and
        // `commsport` matches `CommsPort` regardless of case.
        QTest::newRow("blanks around") << QByteArray("[ Setup ]\r\n  commsport =  7  \r\n") << 7;
        QTest::newRow("not a number") << QByteArray("[Setup]\nCommsPort=COM3\n") << 0;
        QTest::newRow("trailing junk") << QByteArray("[Setup]\nCommsPort=12x\n") << 0;
        QTest::newRow("empty value") << QByteArray("[Setup]\nCommsPort=\n") << 0;
        QTest::newRow("out of range") << QByteArray("[Setup]\nCommsPort=99999999999\n") << 0;
        QTest::newRow("bare prefix") << QByteArray("[Setup]\nCommsPort=0x\n") << 0;
        QTest::newRow("missing key") << QByteArray("[Setup]\nOther=3\n") << 0;
        // The key stands before the section asked for, which is itself empty, so a search that
        // ignored section bounds would return 3.
        QTest::newRow("key in another section") << QByteArray("[Other]\nCommsPort=3\n[Setup]\n") << 0;
        QTest::newRow("commented out") << QByteArray("[Setup]\n;CommsPort=3\n") << 0;
        QTest::newRow("missing file") << QByteArray() << 0;
    }

    void readInteger()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, expected);
        if (!file.isNull())
            write(file);
        QCOMPARE(IniReadInteger(path(), QStringLiteral("Setup"), QStringLiteral("CommsPort"), 0), expected);
    }

    // Each row gives the whole file before and after writing 5, so an unrelated byte that changes
    // fails the comparison.
    void writeKeepsEverythingElse_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("missing file: the system's line end") << QByteArray() << "[Setup]" + SystemEol() + "CommsPort=5" + SystemEol();
        // The matched line is replaced as a whole: its indent, its own spelling of the key and the
        // trailing "; old" go, while the section header keeps its lower case and the CRLF stays.
        QTest::newRow("replaces the line only")
            << QByteArray("; settings\r\n[Ports]\r\nCOM1=/dev/ttyUSB0\r\n\r\n[setup]\r\n  COMMSPORT = 1 ; old\r\nColour=blue\r\n")
            << QByteArray("; settings\r\n[Ports]\r\nCOM1=/dev/ttyUSB0\r\n\r\n[setup]\r\nCommsPort=5\r\nColour=blue\r\n");
        // The new key goes after the last entry of the section and before the blank line, so the
        // gap ahead of [Ports] survives.
        QTest::newRow("adds the key at the end of its section")
            << QByteArray("[Setup]\nColour=blue\n\n[Ports]\nCOM1=/dev/x\n")
            << QByteArray("[Setup]\nColour=blue\nCommsPort=5\n\n[Ports]\nCOM1=/dev/x\n");
        // The unfinished last line must first get an ending, or the new header would be glued to
        // `/dev/x`. The `\n` follows the lines already in the file.
        QTest::newRow("adds the section, last line without ending")
            << QByteArray("# mine\n[Ports]\nCOM1=/dev/x") << QByteArray("# mine\n[Ports]\nCOM1=/dev/x\n[Setup]\nCommsPort=5\n");
        // Reading takes the first of two equal keys, so the write must change that one for the
        // read back to give 5.
        QTest::newRow("only the first of two keys") << QByteArray("[Setup]\nCommsPort=1\nCommsPort=2\n")
                                                     << QByteArray("[Setup]\nCommsPort=5\nCommsPort=2\n");
    }

    void writeKeepsEverythingElse()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        if (!before.isNull())
            write(before);
        IniWriteInteger(path(), QStringLiteral("Setup"), QStringLiteral("CommsPort"), 5);
        QCOMPARE(read(), after);
        // Byte equality alone does not show that the reader finds the new value, so it is read
        // back as well.
        QCOMPARE(IniReadInteger(path(), QStringLiteral("Setup"), QStringLiteral("CommsPort"), 0), 5);
    }

    // What editors leave behind: read as written, and after a write every other byte the same.
    void whatEditorsWrite_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<int>("read");
        QTest::addColumn<QByteArray>("after");
        const QByteArray bom("\xEF\xBB\xBF");
        // The mark sits directly before the first header; unless it is skipped, [Setup] is not
        // recognised and the read gives 0 instead of 5. The write must still put it back.
        QTest::newRow("Notepad: BOM and CRLF") << bom + "[Setup]\r\nCommsPort=5\r\n[Ports]\r\nCOM6=/dev/ttyUSB0\r\n" << 5
                                               << bom + "[Setup]\r\nCommsPort=7\r\n[Ports]\r\nCOM6=/dev/ttyUSB0\r\n";
        QTest::newRow("BOM, key added to the section") << bom + "[Setup]\nColour=red\n" << 0 << bom + "[Setup]\nColour=red\nCommsPort=7\n";
        QTest::newRow("BOM and nothing else") << bom << 0 << bom + "[Setup]" + SystemEol() + "CommsPort=7" + SystemEol();
        // Replacing the last line adds no line end where there was none.
        QTest::newRow("no final newline") << QByteArray("[Setup]\r\nCommsPort=2") << 2 << QByteArray("[Setup]\r\nCommsPort=7");
        QTest::newRow("section in another case") << QByteArray("[setup]\nCommsPort=3\n") << 3 << QByteArray("[setup]\nCommsPort=7\n");
        QTest::newRow("spaces around =") << QByteArray("[Setup]\n  CommsPort  =  4  \n") << 4 << QByteArray("[Setup]\nCommsPort=7\n");
        QTest::newRow("duplicate sections: the first counts")
            << bom + "[Setup]\nCommsPort=5\n[Setup]\nCommsPort=0\n" << 5 << bom + "[Setup]\nCommsPort=7\n[Setup]\nCommsPort=0\n";
    }

    void whatEditorsWrite()
    {
        QFETCH(QByteArray, before);
        QFETCH(int, read);
        QFETCH(QByteArray, after);
        write(before);
        QCOMPARE(IniReadInteger(path(), QStringLiteral("Setup"), QStringLiteral("CommsPort"), 0), read);
        IniWriteInteger(path(), QStringLiteral("Setup"), QStringLiteral("CommsPort"), 7);
        // The fetched column `read` hides the method of the same name, hence `this->`.
        QCOMPARE(this->read(), after);
        QCOMPARE(IniReadInteger(path(), QStringLiteral("Setup"), QStringLiteral("CommsPort"), 0), 7);
    }

    // The disk fills up half-way through the write (a file size limit stands in for it): the old
    // file stays whole and the error names the file.
    void writeThatFailsHalfWayKeepsTheOldFile()
    {
#ifdef _WIN32
        QSKIP("needs a file size limit, which only Unix offers");
#else
        // The port lines bring the file to more than 900 bytes, far above the 100-byte limit set
        // below. The new content is as long as the old, with 3 becoming 9, so the write is certain
        // to be cut short.
        QByteArray old = "; shop settings\n[Setup]\nCommsPort=3\n[Ports]\n";
        for (int n = 1; n <= 16; ++n)
            old += "COM" + QByteArray::number(n) + "=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A" + QByteArray::number(n) + "-if00\n";
        write(old);
        // By default this signal ends the process when the limit is passed; ignored, the write
        // call fails with an error that the code can report.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit saved{};
        ::getrlimit(RLIMIT_FSIZE, &saved);
        rlimit small = saved;
        // Only the soft limit is lowered. An unprivileged process may raise it again up to the
        // hard limit, which makes the restore possible.
        small.rlim_cur = 100;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        bool threw = false;
        try {
            IniWriteInteger(path(), QStringLiteral("Setup"), QStringLiteral("CommsPort"), 9);
        } catch (const EIniFileException& e) {
            // The flag is set only for the exact message, so a wrong text fails the same check as
            // no exception.
            threw = QString::fromLocal8Bit(e.what()) == QStringLiteral("Unable to write to ") + path();
        }
        ::setrlimit(RLIMIT_FSIZE, &saved);
        // The checks come after the limit is restored, because a failing one leaves the function
        // at once and would otherwise pass the small limit on to later tests.
        QVERIFY(threw);
        QCOMPARE(read(), old);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("RADIO.INI")}); // nothing left beside it
#endif
    }

    void unwritableFileThrowsWithPath()
    {
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("RADIO.INI"))); // a folder: nobody can write it
        try {
            IniWriteInteger(path(), QStringLiteral("Setup"), QStringLiteral("CommsPort"), 1);
            QFAIL("no error");
        } catch (const EIniFileException& e) {
            QCOMPARE(QString::fromLocal8Bit(e.what()), QStringLiteral("Unable to write to ") + path());
        }
        // `init()` cannot remove a folder, and one left here would stand in the way of the
        // following tests.
        QDir(dir.path()).rmdir(QStringLiteral("RADIO.INI"));
    }

    // A FIFO in its place would hold a plain open until something writes into it: it reads as a
    // missing file, and a write is refused, both at once.
    void fifoInItsPlaceNeverBlocks()
    {
#ifdef Q_OS_WIN
        QSKIP("no FIFOs in the file system");
#else
        // The mode lets the owner open it, so a plain open would wait for the other end rather
        // than fail on permissions.
        QCOMPARE(::mkfifo(QFile::encodeName(path()).constData(), 0600), 0);
        // The default is 7 here, so the result shows that the caller's default comes back rather
        // than a plain zero.
        QCOMPARE(IniReadInteger(path(), QStringLiteral("Setup"), QStringLiteral("CommsPort"), 7), 7);
        QVERIFY(IniReadKeys(path(), QStringLiteral("Ports")).isEmpty());
        QVERIFY_THROWS_EXCEPTION(EIniFileException, IniWriteInteger(path(), QStringLiteral("Setup"), QStringLiteral("CommsPort"), 1));
        QFile::remove(path());
#endif
    }

    // Blanks around the equals sign and enclosing quotes are not part of the value, `COM2` finds
    // `com2`, and an absent key returns the given default.
    void readsStrings()
    {
        write("[Ports]\nCOM1 = /dev/ttyUSB0\ncom2=\"/dev/ttyACM0\"\n");
        QCOMPARE(IniReadString(path(), QStringLiteral("Ports"), QStringLiteral("COM1")), QStringLiteral("/dev/ttyUSB0"));
        QCOMPARE(IniReadString(path(), QStringLiteral("Ports"), QStringLiteral("COM2")), QStringLiteral("/dev/ttyACM0"));
        QCOMPARE(IniReadString(path(), QStringLiteral("Ports"), QStringLiteral("COM3"), QStringLiteral("x")), QStringLiteral("x"));
    }

    // The keys of one section only, in file order, a repeated key once, comments skipped.
    void readsKeys()
    {
        write("[Setup]\nCommsPort=3\n[ports]\n; COM9=/dev/x\nCOM17 = /dev/ttyUSB0\ncom2=/dev/a\nCOM17=/dev/b\n\n[Other]\nCOM5=1\n");
        // Keys come back spelled as in the file, although the section is matched without regard to
        // case. The second COM17 adds no entry.
        QCOMPARE(IniReadKeys(path(), QStringLiteral("Ports")), QStringList({"COM17", "com2"}));
        QCOMPARE(IniReadKeys(path(), QStringLiteral("Missing")), QStringList());
        QFile::remove(path());
        QCOMPARE(IniReadKeys(path(), QStringLiteral("Ports")), QStringList());
    }

    // The record's own settings are read strictly: what cannot be read as written is said, and a
    // comment behind a value never becomes part of it.
    void recordSettings_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("shop");
        QTest::addColumn<bool>("require");
        QTest::addColumn<int>("problems");
        QTest::newRow("none") << QByteArray("[Setup]\nCommsPort=0\n") << "" << "" << false << 0;
        // A semicolon or hash inside the text does not by itself start a comment: "Bench; Hangar
        // #2" comes through whole and without a problem.
        QTest::newRow("plain values") << QByteArray("[Record]\nFile=h.jsonl\nShop=Bench; Hangar #2\nRequireSerial=1\n") << "h.jsonl"
                                      << "Bench; Hangar #2" << true << 0;
        QTest::newRow("off") << QByteArray("[Record]\nRequireSerial=0\n") << "" << "" << false << 0;
        // Here wider blanks or a tab stand before the semicolon. Each value is cut there, and each
        // of the three cuts is reported, hence 3 problems.
        QTest::newRow("comments behind the values")
            << QByteArray("[Record]\nFile=history.jsonl   ; beside the program\nShop=Avionics Bench North    ; the shop\n"
                          "RequireSerial=1\t; Update now only with the serial number\n")
            << "history.jsonl" << "Avionics Bench North" << true << 3;
        QTest::newRow("a word for yes") << QByteArray("[Record]\nRequireSerial=yes\n") << "" << "" << true << 1;
        QTest::newRow("a word for no") << QByteArray("[Record]\nRequireSerial=off\n") << "" << "" << false << 1;
        // A value that is neither a number nor a known word counts as true, so a typing error
        // leaves the serial number required, and it is reported.
        QTest::newRow("something else") << QByteArray("[Record]\nRequireSerial=1a\n") << "" << "" << true << 1;
    }

    void recordSettings()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, file);
        QFETCH(QString, shop);
        QFETCH(bool, require);
        QFETCH(int, problems);
        write(ini);
        const TRecordSettings s = ReadRecordSettings(path());
        QCOMPARE(s.File, file);
        QCOMPARE(s.Shop, shop);
        QCOMPARE(s.RequireSerial, require);
        QCOMPARE(s.Problems.size(), problems);
        // Every message must name the file, without its folder, and the section, so that the user
        // can find the line.
        for (const QString& problem : s.Problems)
            QVERIFY2(problem.startsWith(QLatin1String("RADIO.INI: [Record] ")), qPrintable(problem));
    }

    // README's example of the section, copied as it stands, means what it says.
    void readmeExampleAsPrinted()
    {
        QString readmePath = QStringLiteral(TAVRO_SOURCE_DIR "/README.md");
#ifdef _WIN32
        // Built on Linux, run under Wine: the source tree is on the drive that maps the root.
        if (!QFile::exists(readmePath))
            readmePath.prepend(QStringLiteral("Z:"));
#endif
        QFile readme(readmePath);
        QVERIFY2(readme.open(QIODevice::ReadOnly), qPrintable(readmePath));
        const QString text = QString::fromUtf8(readme.readAll());
        // The lazy match stops at the first closing fence; with the dot also matching line ends, a
        // greedy one would run on to the last fence in the document. The capture leaves both
        // fences out.
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("```ini\\n(\\[Record\\]\\n.*?)```"),
                                                             QRegularExpression::DotMatchesEverythingOption)
                                              .match(text);
        QVERIFY(m.hasMatch());
        write(m.captured(1).toUtf8());
        const TRecordSettings s = ReadRecordSettings(path());
        // The expected values repeat the README's example, so a change there has to be made here
        // too.
        QCOMPARE(s.Problems, QStringList());
        QCOMPARE(s.File, QStringLiteral("history.jsonl"));
        QCOMPARE(s.Shop, QStringLiteral("Avionics Bench North"));
        QVERIFY(s.RequireSerial);
    }
};

// Supplies a `main` with a core application only, so the tests run without a display. The moc
// output is included after it because the Q_OBJECT class is declared in a source file, not a
// header.
QTEST_GUILESS_MAIN(TestIni)
#include "test_ini.moc"
