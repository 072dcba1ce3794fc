// tavro-flash end to end: the real program, run as a script or a production bench runs it, against
// the virtual radio.
#include "core/update/TavroConstants.h"
#include "tests/support/Platform.h"
#include "tests/support/RecordSchema.h"
#include "tests/support/TestFolder.h"
#include "tests/support/UpdaterRig.h"
#include "tools/pack/PackContainer.h"
#include "tools/radio/VirtualRadio.h"
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstring>
#ifdef _WIN32
#include <windows.h>
#else
#include <QSerialPort>
#include <signal.h>
#include <sys/stat.h>
#endif

// What only Unix has: signals to stop a run, FIFOs, a disk that fails on purpose (a preloaded
// library), /dev/full, a shell pipe, names that are no UTF-8. On Windows these cases say so.
#ifdef _WIN32
#define UNIX_ONLY(why) QSKIP(why)
#else
// Empty on Unix but still one statement, so it takes its semicolon and may follow an if. On
// Windows QSKIP returns from the function it stands in, so the macro belongs in the test function
// itself; in a helper it would leave the helper alone and the case would go on.
#define UNIX_ONLY(why) \
    do {               \
    } while (false)
#endif

namespace {
// The program's text as a test reads it: on Windows its text streams end lines with CR LF.
QByteArray Text(QByteArray bytes)
{
    // Folds the pairs and nothing else: a lone carriage return survives, which is what lets
    // fullWrite still check that none was written.
    return bytes.replace("\r\n", "\n");
}

// README's recipe for the audit record as a table.
QString JqRecipe()
{
    // With -R and fromjson? the log is read as raw lines and those that are no JSON are dropped;
    // select then keeps one kind of event. Each result becomes one tab-separated row, so counting
    // rows counts results.
    return QStringLiteral("jq -rR 'fromjson? | select(.event == \"result\") | [.time, .port, .radio, .result, .installed, "
                          ".carried, .blocks_written, .blocks_total, .status] | @tsv'");
}

} // namespace

// Runs the built tavro-flash as a child process while the virtual radio lives in this one. A case
// adjusts the radio or the program file, starts the program with run, lets finish wait while the
// event loop serves timers and the radio's signals, and then compares exit status, outputs, audit
// log and what the radio received. Code here must not block the event loop for long, or the
// callbacks that switch the radio and stop the program stand still. init gives each case a new
// folder, program file and radio.
class TestFlash : public QObject {
    Q_OBJECT
    std::unique_ptr<TTestFolder> folder;
    std::unique_ptr<TVirtualRadio> radio;
    // Carries application "TAVRO" and version "1.2.3" where the radio's identification has them.
    QByteArray image = SmallImage(6 * 1024 + 500).replace(16, 13, QByteArray("\x05TAVRO\x05" "1.2.3 ", 13));
    // The firmware file that run passes with --from; cases remove or rewrite it to change what the
    // program finds.
    QString programPath;
    QString linkPath; // the "adapter": a link to the radio's terminal, gone while unplugged

    // Puts 3000 filler bytes in front of a container made by the packer's own MakeContainer, so
    // the program has to search for the marker as in a packed program. An empty image gives a
    // container of length 0.
    QByteArray containerProgram(const QByteArray& img) const
    {
        QByteArray program(3000, 'p');
        const std::vector<std::uint8_t> plain(img.begin(), img.end());
        const std::vector<std::uint8_t> c = pack::MakeContainer(plain, TavroImageKey1, TavroImageKey2);
        return program + QByteArray(reinterpret_cast<const char*>(c.data()), static_cast<int>(c.size()));
    }

    // Without a container the file is filler throughout, which is the case that ends with status
    // 2.
    void writeProgram(bool container)
    {
        folder->WriteProgramFile(container ? containerProgram(image) : QByteArray(3000, 'p'));
    }

    bool plug()
    {
#ifdef _WIN32
        // The first null-modem pair: its far end the radio's, COM1 the program's.
        const bool started = radio->Start();
        linkPath = radio->SlavePath();
        return started;
#else
        // QFile::link does not replace an existing name, so a link left by an earlier plug goes
        // first. The link's path stays the same across a replug while the terminal behind it may
        // change.
        QFile::remove(linkPath);
        return radio->Start() && QFile::link(radio->SlavePath(), linkPath);
#endif
    }

    void unplug()
    {
        radio->DropLink();
#ifndef _WIN32
        // With the link gone the path given to the program no longer exists, as with the device
        // node of a pulled adapter.
        QFile::remove(linkPath);
#endif
    }

    // Starts tavro-flash (or a copy of it); the radio (or another) is switched on once the program
    // asks for that, whichever of its outputs (or its log) says so.
    void run(QProcess& p, QStringList args, bool switchOn = true, bool withFrom = true, const QString& program = QString(),
             TVirtualRadio* toSwitchOn = nullptr)
    {
        // --from goes in front, so where a run's own arguments begin with --port the port stands
        // at index 3 of the finished list; twoBenchesShareALogOnAFullDisk counts on that.
        if (withFrom)
            args = QStringList{QStringLiteral("--from"), programPath} + args;
        p.setProgram(program.isEmpty() ? QStringLiteral(TAVRO_FLASH_PATH) : program);
        p.setArguments(args);
        // The log is found when --log and its value are separate arguments; the joined form with
        // an equals sign would leave it unwatched.
        const int logAt = args.indexOf(QStringLiteral("--log"));
        const QString log = logAt >= 0 ? args.value(logAt + 1) : QString();
        TVirtualRadio* target = toSwitchOn ? toSwitchOn : radio.get();
        if (switchOn) {
            // A child of the process object, so it does not outlive the p that its callback refers
            // to.
            auto* poll = new QTimer(&p);
            connect(poll, &QTimer::timeout, this, [&p, poll, log, target] {
                // peek leaves the output in place for the case to read afterwards. It looks at the
                // current read channel, so the channel is turned to standard error and then back
                // to standard output.
                QByteArray seen = p.peek(1 << 20);
                p.setReadChannel(QProcess::StandardError);
                seen += p.peek(1 << 20);
                p.setReadChannel(QProcess::StandardOutput);
                QFile f(log);
                // isFile keeps FIFOs and devices from being opened here: opening a FIFO for
                // reading would block this process until a writer came.
                if (QFileInfo(log).isFile() && f.open(QIODevice::ReadOnly))
                    seen += f.readAll();
                if (seen.contains("Switch on Tavro")) {
                    // Stopped first: the prompt stays in the peeked output and would otherwise
                    // switch the radio on again at the next poll.
                    poll->stop();
                    target->SwitchOn();
                }
            });
            poll->start(20);
        }
        p.start();
        // A failure here returns from run alone; the case is marked as failed but goes on with its
        // next statement.
        QVERIFY(p.waitForStarted());
    }

    // Runs with a disk that fails on purpose (FaultShim.cpp says how the variables act).
    void runWithFaults(QProcess& p, const QStringList& args, const QMap<QString, QString>& faults)
    {
#ifndef TAVRO_FAULT_SHIM_PATH
        Q_UNUSED(p);
        Q_UNUSED(args);
        Q_UNUSED(faults);
        // A failure and not a skip: the cases that call this leave through UNIX_ONLY on Windows,
        // so getting here is a mistake in a case.
        QFAIL("a disk that fails on purpose needs the preloaded fault library (Unix)");
#else
        // Starts from the test's own environment and replaces any that was set on p before. The
        // faults have to be in place before run starts the process, which takes its environment at
        // that moment.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(TAVRO_FAULT_SHIM_PATH));
        // Under AddressSanitizer the shim comes before its run-time, which then must not object.
        env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0"));
        for (auto it = faults.begin(); it != faults.end(); ++it)
            env.insert(it.key(), it.value());
        p.setProcessEnvironment(env);
        run(p, args);
#endif
    }

    // Stops a run as Ctrl-C or a service manager does.
    static void sendSignal(QProcess& p, int number)
    {
#ifdef _WIN32
        // Does nothing on Windows; the cases that rely on a signal skip there.
        Q_UNUSED(p);
        Q_UNUSED(number);
#else
        // Never 0: that would signal the test's own process group (ctest with it).
        if (p.processId() > 0)
            ::kill(static_cast<pid_t>(p.processId()), number);
#endif
    }

    // A copy of tavro-flash in its own folder, so that a RADIO.INI can lie beside it.
    QString flashCopyIn(const QString& dirName)
    {
        const QString dir = folder->Path(dirName);
        QDir().mkpath(dir);
        const QString copy = dir + QStringLiteral("/tavro-flash");
        // An earlier copy in the same folder is kept, since QFile::copy refuses to overwrite. A
        // null string reports failure, so callers check isEmpty before they start the copy.
        if (!QFile::exists(copy) && !QFile::copy(QStringLiteral(TAVRO_FLASH_PATH), copy))
            return QString();
        return copy;
    }

    // The exit status, or -1 when it did not end in time or crashed.
    static int finish(QProcess& p, int ms = 120000)
    {
        // Polls with qWait instead of blocking in waitForFinished, because the timers and
        // callbacks of the cases need the event loop; with a blocking wait the radio would not be
        // switched on and the program would wait in vain.
        QDeadlineTimer deadline(ms);
        while (p.state() != QProcess::NotRunning && !deadline.hasExpired())
            QTest::qWait(20);
        if (p.state() != QProcess::NotRunning) {
            // A run past its time is killed and waited for, so that no process keeps the port or
            // the folder busy into the next case.
            p.kill();
            p.waitForFinished();
            return -1;
        }
        // A crash gives -1 as well, a value that no case expects.
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    bool flashHoldsImage(const QByteArray& img) const
    {
        const QByteArray flash = radio->Flash();
        // Compares in the blocks in which the program writes. The last one is padded with 0xFF: of
        // a 6644-byte image the seventh block has 500 bytes of data and 524 of fill. Blocks that
        // are all 0xFF are passed over, since they are not sent and say nothing about the write.
        for (int at = 0; at < img.size(); at += 1024) {
            QByteArray want = img.mid(at, 1024);
            want += QByteArray(1024 - want.size(), char(0xFF));
            if (want != QByteArray(1024, char(0xFF)) && flash.mid(at, 1024) != want)
                return false;
        }
        return true;
    }

    // Every block the radio took was acknowledged: none was cut off mid-packet.
    bool noBlockCutOff() const
    {
        // Also true when nothing was written, so it does not show that there was a transfer.
        for (const TWriteRecord& w : radio->Writes)
            if (w.Reply != 0x0D)
                return false;
        return true;
    }

    // The next radio on the bench: this one off with its factory firmware, then on again.
    void nextRadio(int delayMs)
    {
        QTimer::singleShot(delayMs, this, [this] {
            radio->SwitchOff();
            // Puts the old version back, so that the next radio identifies itself as 1.00.0 again
            // and not with what was just written.
            radio->InstallFactoryFirmware();
            radio->SwitchOn();
        });
    }

private slots:
    void init()
    {
        folder = std::make_unique<TTestFolder>();
        programPath = folder->Path(QStringLiteral("tavro-updater"));
        linkPath = folder->Path(QStringLiteral("adapter"));
        writeProgram(true);
        TRadioOptions options;
        options.StatusIntervalMs = 0;
        radio = std::make_unique<TVirtualRadio>(options);
        QVERIFY(plug());
    }

    void cleanup()
    {
        radio.reset();
        folder.reset();
    }

    // Data on standard output, the person's messages and progress on standard error.
    void fullWrite()
    {
        QProcess p;
        run(p, {QStringLiteral("--port"), linkPath});
        QCOMPARE(finish(p), 0);
        const QByteArray out = Text(p.readAllStandardOutput());
        const QByteArray err = Text(p.readAllStandardError());
        // Compared as a whole, so an added, missing or reordered line on standard output fails
        // here.
        QCOMPARE(out, QByteArray("This program contains software version: 1.2.3\n"
                                 "Application in unit: TAVRO\nVersion: 1.00.0\n"
                                 "New Firmware is loaded.\nFinished...\nDisconnect RS232 link from device\n"
                                 "and restart device to verify operation.\nRepeat programming if required.\n"
                                 "Checked: the radio holds what was written.\n"));
        QVERIFY2(err.startsWith("Switch on Tavro\nSending new Tavro firmware...\n"), err.constData());
        // The image is 6644 bytes, seven blocks, of which SmallImage leaves blocks 1 and 4 all
        // 0xFF. Five remain to be written, the number that recurs in the cases below.
        QVERIFY(err.contains("100% (5/5 blocks"));
        QVERIFY2(!err.contains('\r'), "a log gets no carriage returns");
        QCOMPARE(radio->Writes.size(), 5);
        QVERIFY(flashHoldsImage(image));
    }

    // After the last block the radio is asked what it holds: its answer decides, or is said to be missing.
    void checkAfterTheWrite_data()
    {
        QTest::addColumn<QString>("radioDoes");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("lines"); // the window's lines, as the log's "line" events hold them
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("readBack");
        QTest::addColumn<QString>("reason");
        // The lines of a write that counts as done, shared by the matching and the silent radio.
        // The row with the wrong block takes the first of them alone, since success must not be
        // said once the check has failed.
        const QStringList loaded{QStringLiteral("Sending new Tavro firmware..."), QStringLiteral("New Firmware is loaded."),
                                 QStringLiteral("Finished..."), QStringLiteral("Disconnect RS232 link from device"),
                                 QStringLiteral("and restart device to verify operation."), QStringLiteral("Repeat programming if required.")};
        QTest::newRow("holds what was written") << "" << 0 << loaded + QStringList{QStringLiteral("Checked: the radio holds what was written.")}
                                                << "written" << "match" << "";
        QTest::newRow("stores block 0 wrong")
            << "misstore" << 1
            << QStringList{loaded[0], QStringLiteral("Check failed: the radio holds something other than what was written."),
                           QStringLiteral("Program write failed - please repeat")}
            << "failed" << "differs" << "the check after the write read other data from the radio than was written";
        // Silence after the write is not a failure: the status stays 0 and the result stays
        // "written", while read_back and reason say that there was no check. A different answer
        // gives status 1.
        QTest::newRow("keeps quiet after the write")
            << "mute" << 0
            << loaded + QStringList{QStringLiteral("Not checked: the radio did not answer. To see its version, restart it and open the update window.")}
            << "written" << "no answer" << "the radio did not answer the check after the write";
    }

    void checkAfterTheWrite()
    {
        QFETCH(QString, radioDoes);
        QFETCH(int, status);
        QFETCH(QStringList, lines);
        QFETCH(QString, result);
        QFETCH(QString, readBack);
        QFETCH(QString, reason);
        // Number 1 is the first write, which is block 0, and 0 means none. Both options are set
        // before the program starts.
        radio->Options().MisstoreAt = radioDoes == QLatin1String("misstore") ? 1 : 0;
        radio->Options().SilentAfterWrite = radioDoes == QLatin1String("mute");
        const QString log = folder->Path(QStringLiteral("audit.log"));
        QProcess p;
        run(p, {QStringLiteral("--port"), linkPath, QStringLiteral("--log"), log});
        QCOMPARE(finish(p), status);
        QCOMPARE(radio->Writes.size(), 5);
        // One read command identifies the radio before the write and one checks it afterwards. The
        // silent radio receives the second as well; it just does not answer.
        QCOMPARE(radio->ReadCommands, 2);
        // Read from the log, synced with the result: under Wine a pipe's last lines can still be on
        // their way when the program is seen to end.
        QFile f(log);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QList<QJsonObject> events = CheckedEvents(f.readAll(), linkPath);
        QStringList said;
        for (const QJsonObject& o : OfKind(events, "line"))
            said << o.value(QStringLiteral("text")).toString();
        // Drops the lines before the transfer and compares everything from the sending line to the
        // end, so an extra closing line is noticed too.
        QCOMPARE(said.mid(said.indexOf(lines.first())), lines);
        const QList<QJsonObject> results = OfKind(events, "result");
        QCOMPARE(results.size(), 1);
        QCOMPARE(results[0].value(QStringLiteral("status")).toInt(), status);
        QCOMPARE(results[0].value(QStringLiteral("result")).toString(), result);
        QCOMPARE(results[0].value(QStringLiteral("read_back")).toString(), readBack);
        QCOMPARE(results[0].value(QStringLiteral("reason")).toString(), reason);
        // All five blocks were acknowledged in each of the three outcomes; a failed check changes
        // the result and not the count.
        QCOMPARE(results[0].value(QStringLiteral("blocks_written")).toInt(), 5);
        // The image names no version that the radio could report (its count byte is 5, not 6).
        QVERIFY(results[0].value(QStringLiteral("after")).isNull());
    }

    void exitStatuses_data()
    {
        // The status tells the kind of failure: 1 a transfer that broke off, 2 no usable firmware,
        // 3 a port that cannot be used, 4 no greeting, 5 an identification that is cut short or
        // names another application, 64 wrong options, 74 a log that cannot be opened. The writes
        // column counts the packets the radio received, the refused or unanswered one included.
        QTest::addColumn<QString>("cause");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says"); // on standard error
        QTest::addColumn<int>("writes");
        QTest::newRow("refused block") << "refuse" << 1 << "" << 3;
        QTest::newRow("silent radio") << "silent" << 1 << "" << 2;
        QTest::newRow("no container") << "no container" << 2 << "tavro-flash: Cannot locate code data: " << 0;
        QTest::newRow("missing port") << "missing port" << 3 << "is not available" << 0;
#ifdef _WIN32
        QTest::newRow("not a device") << "not a device" << 3 << "(not a serial port)" << 0;
#else
        QTest::newRow("not a device") << "not a device" << 3 << "(not a character device)" << 0;
#endif
        QTest::newRow("no greeting") << "no greeting" << 4 << "no greeting" << 0;
        QTest::newRow("short identification") << "short read" << 5 << "" << 0;
        QTest::newRow("another application") << "expect" << 5 << "another application than TAVRA" << 0;
        QTest::newRow("identification only") << "info" << 0 << "" << 0;
        QTest::newRow("wrong option") << "wrong option" << 64 << "Unknown option 'bogus'" << 0;
        QTest::newRow("an empty firmware") << "empty" << 2 << "carries is empty (0 bytes" << 0;
        // 8192 bytes of fill hold no block to send, so a container with a valid length still
        // counts as empty.
        QTest::newRow("a firmware of only 0xFF") << "all 0xFF" << 2 << "carries is empty (8192 bytes" << 0;
        QTest::newRow("the firmware file is a directory") << "from a directory" << 2 << "tavro-updater is a directory" << 0;
        QTest::newRow("the firmware file is a FIFO") << "from a FIFO" << 2 << "tavro-updater is a FIFO (named pipe)" << 0;
        QTest::newRow("the log is a FIFO") << "log FIFO" << 74 << "cannot open the log" << 0;
        QTest::newRow("a busy port") << "busy" << 3 << "(busy: another program has the device open)" << 0;
    }

    // Every way a run ends: its status, its words, and exactly one result in the audit record.
    void exitStatuses()
    {
        QFETCH(QString, cause);
        QFETCH(int, status);
        QFETCH(QString, says);
        QFETCH(int, writes);
        const QString log = folder->Path(QStringLiteral("audit.log"));
        // Which radio and who, given for the run: every record of it carries them, whatever its outcome.
        QStringList args{QStringLiteral("--port"), linkPath, QStringLiteral("--log"), log, QStringLiteral("--serial"), QStringLiteral("TV-9"),
                         QStringLiteral("--work-order"), QStringLiteral("WO-1"), QStringLiteral("--technician"), QStringLiteral("B. Novak")};
        // args[1] is the port's value, which two of the causes overwrite; the records are later
        // checked against the same element. The radio is still switched off here, so its options
        // can be changed before they matter.
        if (cause == QLatin1String("refuse"))
            radio->Options().RefuseAt = 3;
        else if (cause == QLatin1String("silent"))
            radio->Options().SilentAt = 2;
        else if (cause == QLatin1String("no container"))
            writeProgram(false);
        else if (cause == QLatin1String("missing port"))
            args[1] = folder->Path(QStringLiteral("absent"));
        else if (cause == QLatin1String("not a device"))
            args[1] = programPath;
        else if (cause == QLatin1String("no greeting"))
            args << QStringLiteral("--wait") << QStringLiteral("1");
        else if (cause == QLatin1String("short read"))
            radio->Options().ShortRead = 100;
        else if (cause == QLatin1String("expect"))
            args << QStringLiteral("--expect-app") << QStringLiteral("TAVRA");
        else if (cause == QLatin1String("info"))
            args << QStringLiteral("--info");
        else if (cause == QLatin1String("wrong option"))
            args << QStringLiteral("--bogus");
        else if (cause == QLatin1String("empty"))
            folder->WriteProgramFile(containerProgram(QByteArray()));
        else if (cause == QLatin1String("all 0xFF"))
            folder->WriteProgramFile(containerProgram(QByteArray(8192, char(0xFF))));
        else if (cause == QLatin1String("from a directory"))
            QVERIFY(QFile::remove(programPath) && QDir().mkdir(programPath));
#ifdef _WIN32
        else if (cause == QLatin1String("from a FIFO") || cause == QLatin1String("log FIFO"))
            QSKIP("Windows has no FIFOs");
        if (cause == QLatin1String("busy") && UnderWine())
            QSKIP("Wine lets a second program open a COM port that one has open");
        // Another program holds the port: Windows gives a port one handle at a time.
        const HANDLE holder = cause == QLatin1String("busy")
                                  ? CreateFileW(reinterpret_cast<const wchar_t*>(QStringLiteral("\\\\.\\%1").arg(linkPath).utf16()),
                                                GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr)
                                  : INVALID_HANDLE_VALUE;
        if (cause == QLatin1String("busy"))
            QVERIFY(holder != INVALID_HANDLE_VALUE);
        // Closes the handle when the function returns, also after a failing check. Until then it
        // stays open, so the port is busy for the whole run.
        struct TClose {
            HANDLE h;
            ~TClose()
            {
                if (h != INVALID_HANDLE_VALUE)
                    CloseHandle(h);
            }
        } closeHolder{holder};
#else
        else if (cause == QLatin1String("from a FIFO"))
            QVERIFY(QFile::remove(programPath) && ::mkfifo(QFile::encodeName(programPath).constData(), 0600) == 0);
        else if (cause == QLatin1String("log FIFO"))
            QCOMPARE(::mkfifo(QFile::encodeName(log).constData(), 0600), 0);
        // Another program holds the port.
        QSerialPort holder(QFileInfo(linkPath).canonicalFilePath());
        // Opened by the terminal's real path while the program comes by the link; both lead to one
        // device, so the program finds it held. The object closes it at the end of the function.
        if (cause == QLatin1String("busy"))
            QVERIFY(holder.open(QIODevice::ReadWrite));
#endif
        QProcess p;
        // The no-greeting case leaves the radio off, so that the one second of --wait runs out.
        run(p, args, cause != QLatin1String("no greeting"));
        QCOMPARE(finish(p), status);
        const QByteArray out = Text(p.readAllStandardOutput());
        const QString err = QString::fromUtf8(Text(p.readAllStandardError()));
        // An empty text is contained in any other, so rows without words check the status and the
        // counts alone.
        QVERIFY2(err.contains(says), qPrintable(err));
        QCOMPARE(int(radio->Writes.size()), writes);
        if (cause == QLatin1String("missing port"))
#ifdef _WIN32
            QVERIFY2(err.contains(folder->Path(QStringLiteral("absent"))) && err.contains(QLatin1String("(File not found.)")), qPrintable(err));
#else
            QVERIFY2(err.contains(folder->Path(QStringLiteral("absent"))) && err.contains(QLatin1String("(no such device)")), qPrintable(err));
#endif
        QVERIFY(!out.contains("New Firmware is loaded."));
        QVERIFY(!out.contains("tavro-flash:")); // errors are never data
        QFile f(log);
        // Wrong options end the run before the log is opened, so there is not even an empty file.
        if (cause == QLatin1String("wrong option")) {
            QVERIFY(!f.exists());
            return;
        }
        // Returns before the log is opened for reading below: on a FIFO without a writer that
        // would block.
        if (cause == QLatin1String("log FIFO")) {
            QVERIFY(err.contains(QLatin1String("is a FIFO (named pipe)")));
            return;
        }
        QVERIFY(f.open(QIODevice::ReadOnly));
        // args[1] and not linkPath, since two of the causes gave the program another port, and
        // their records name that one.
        const QList<QJsonObject> events = CheckedEvents(f.readAll(), args[1]);
        const QList<QJsonObject> results = OfKind(events, "result");
        QCOMPARE(results.size(), 1);
        QCOMPARE(results[0].value(QStringLiteral("status")).toInt(), status);
        // With status 1 the last packet was not acknowledged and does not count: three writes with
        // the third refused give 2, two with the second unanswered give 1. In the other rows
        // nothing was written.
        QCOMPARE(results[0].value(QStringLiteral("blocks_written")).toInt(), status == 1 ? writes - 1 : 0);
        // Nothing may follow the result, whatever ended the run.
        QCOMPARE(events.last(), results[0]);
        QCOMPARE(results[0].value(QStringLiteral("serial")).toString(), QStringLiteral("TV-9"));
        QCOMPARE(results[0].value(QStringLiteral("work_order")).toString(), QStringLiteral("WO-1"));
        QCOMPARE(results[0].value(QStringLiteral("technician")).toString(), QStringLiteral("B. Novak"));
        // The window's reasons for the same failures.
        const QString reason = results[0].value(QStringLiteral("reason")).toString();
        if (cause == QLatin1String("refuse"))
            QVERIFY2(reason.startsWith(QLatin1String("block 3 of 5 refused (0x")), qPrintable(reason));
        else if (cause == QLatin1String("silent"))
            QCOMPARE(reason, QStringLiteral("block 2 of 5 not answered"));
    }

    // One whole run in JSON: every line of the schema, in order, and nothing else on standard output.
    void jsonLinesFollowTheSchema()
    {
        QProcess p;
        run(p, {QStringLiteral("--port"), linkPath, QStringLiteral("--json")});
        QCOMPARE(finish(p), 0);
        // In JSON the prompt and the progress are events on standard output, so standard error
        // stays empty in a run that succeeds.
        QCOMPARE(Text(p.readAllStandardError()), QByteArray());
        const QList<QJsonObject> events = CheckedEvents(Text(p.readAllStandardOutput()), linkPath);
        QVERIFY(!events.isEmpty());
        QStringList kinds;
        for (const QJsonObject& o : events)
            kinds << o.value(QStringLiteral("event")).toString();
        // What the file carries is known before any radio is, so its event comes first; the result
        // closes the record.
        QCOMPARE(kinds.first(), QStringLiteral("carried"));
        QCOMPARE(kinds.last(), QStringLiteral("result"));
        QVERIFY(kinds.indexOf(QStringLiteral("greeting")) < kinds.indexOf(QStringLiteral("identified")));
        QVERIFY(kinds.contains(QStringLiteral("progress")));
        const QJsonObject id = OfKind(events, "identified").first();
        QCOMPARE(id.value(QStringLiteral("application")).toString(), QStringLiteral("TAVRO"));
        QCOMPARE(id.value(QStringLiteral("version")).toString(), QStringLiteral("1.00.0"));
        const QJsonObject r = events.last();
        QCOMPARE(r.value(QStringLiteral("result")).toString(), QStringLiteral("written"));
        QCOMPARE(r.value(QStringLiteral("installed")).toString(), QStringLiteral("1.00.0"));
        QCOMPARE(r.value(QStringLiteral("carried")).toString(), QStringLiteral("1.2.3"));
        QCOMPARE(r.value(QStringLiteral("blocks_written")).toInt(), 5);
        QCOMPARE(r.value(QStringLiteral("blocks_total")).toInt(), 5);
        // The hash covers the plain image of 6644 bytes, neither the encoded container nor the
        // file around it.
        QCOMPARE(r.value(QStringLiteral("carried_sha256")).toString(),
                 QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex()));
    }

    // A radio that says odd bytes: a zero byte, a byte that is no UTF-8, a backslash, ESC.
    void versionBytesKeptExactly()
    {
        // Three plain characters and three odd ones: a zero byte, a byte that is no UTF-8 and ESC.
        // The factory firmware is installed again below, so that the radio carries the new name
        // and version.
        radio->Options().Version = QStringLiteral("1.0") + QChar(0) + QChar(0xFF) + QChar(0x1B);
        radio->Options().Name = QStringLiteral("TA\\VO");
        radio->InstallFactoryFirmware();
        const QString log = folder->Path(QStringLiteral("audit.log"));
        QProcess p;
        run(p, {QStringLiteral("--port"), linkPath, QStringLiteral("--info"), QStringLiteral("--log"), log});
        QCOMPARE(finish(p), 0);
        const QByteArray out = Text(p.readAllStandardOutput());
        // In words the backslash is doubled and the odd bytes are written as \x with two digits. A
        // name that really holds the text \xFF therefore looks different from one with the byte
        // 0xFF, and no control byte reaches a terminal.
        QVERIFY2(out.contains("Application in unit: TA\\\\VO\nVersion: 1.0\\x00\\xFF\\x1B\n"), out.constData());
        QVERIFY(!out.contains('\x1b') && !out.contains('\0'));
        QFile f(log);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QList<QJsonObject> events = CheckedEvents(f.readAll(), linkPath);
        const QJsonObject id = OfKind(events, "identified").first();
        // JSON can carry the zero and the ESC character as they are, so just the byte that is no
        // UTF-8 turns into the text \xFF. The backslash is doubled here as well, which keeps such
        // a text apart from a real one.
        QCOMPARE(id.value(QStringLiteral("version")).toString(), QStringLiteral("1.0") + QChar(0) + QStringLiteral("\\xFF") + QChar(0x1B));
        QCOMPARE(id.value(QStringLiteral("application")).toString(), QStringLiteral("TA\\\\VO"));
        QCOMPARE(OfKind(events, "result").first().value(QStringLiteral("installed")), id.value(QStringLiteral("version")));
    }

    void stopSignals_data()
    {
        // The shell's convention of 128 plus the signal's number: SIGINT 2 gives 130, SIGTERM 15
        // gives 143 and SIGHUP 1 gives 129.
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("status");
        QTest::newRow("Ctrl-C") << int(SIGINT) << 130;
        QTest::newRow("SIGTERM") << int(SIGTERM) << 143;
#ifdef SIGHUP
        QTest::newRow("SIGHUP") << int(SIGHUP) << 129;
#endif
    }

    // A signal during the transfer: the block on the wire is answered first, success is never said,
    // and the record says how it ended.
    void stopSignals()
    {
        UNIX_ONLY("signals are Unix's");
        QFETCH(int, signal);
        QFETCH(int, status);
        radio->Options().Paced = true;
        const QString log = folder->Path(QStringLiteral("audit.log"));
        QProcess p;
        // Sent when the second of five blocks has been handled, so the signal meets the program in
        // the middle of the transfer.
        connect(radio.get(), &TVirtualRadio::WriteHandled, this, [&p, signal](int n) {
            if (n == 2)
                sendSignal(p, signal);
        });
        run(p, {QStringLiteral("--port"), linkPath, QStringLiteral("--log"), log});
        QCOMPARE(finish(p), status);
        QVERIFY(!Text(p.readAllStandardOutput()).contains("New Firmware is loaded."));
        // Two or three: the third block may already be on its way when the signal takes effect,
        // but a fourth would mean that the transfer went on regardless.
        QVERIFY(radio->Writes.size() >= 2 && radio->Writes.size() <= 3);
        QVERIFY(noBlockCutOff());
        QFile f(log);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QList<QJsonObject> results = OfKind(CheckedEvents(f.readAll(), linkPath), "result");
        QCOMPARE(results.size(), 1);
        QCOMPARE(results[0].value(QStringLiteral("status")).toInt(), status);
        // Equal to the writes the radio saw, because the program waits for the answer to the block
        // on the wire before it ends; a lower count would leave a written block out of the record.
        QCOMPARE(results[0].value(QStringLiteral("blocks_written")).toInt(), int(radio->Writes.size()));
    }

    // Stopped while waiting for the greeting: it says why and records it.
    void stopBeforeTheGreeting()
    {
        UNIX_ONLY("signals are Unix's");
        QProcess p;
        run(p, {QStringLiteral("--port"), linkPath, QStringLiteral("--json")}, false);
        // Waits for the prompt first: a signal sent earlier might arrive before the program waits
        // for a greeting, and the message checked below is the one for that wait.
        QTRY_VERIFY(p.peek(1 << 16).contains("Switch on Tavro"));
        sendSignal(p, SIGTERM);
        QCOMPARE(finish(p), 143);
        const QList<QJsonObject> events = CheckedEvents(Text(p.readAllStandardOutput()), linkPath);
        QVERIFY(OfKind(events, "error").first().value(QStringLiteral("text")).toString().contains(QLatin1String("terminated while waiting")));
        QCOMPARE(events.last().value(QStringLiteral("status")).toInt(), 143);
    }

    // A reader that goes away or a full disk: the radio's block is answered, the run ends with 74
    // and a message, and never by SIGPIPE.
    void outputThatFails_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("closed pipe") << "pipe";
        QTest::newRow("standard output on a full disk") << "full stdout";
        QTest::newRow("log on a full disk") << "full log";
    }

    void outputThatFails()
    {
        UNIX_ONLY("/dev/full and a shell pipe are Unix's");
        QFETCH(QString, how);
        radio->Options().Paced = true;
        // Twenty blocks, of which SmallImage leaves two empty, so that the transfer is still going
        // on when the reader leaves after six lines.
        QByteArray image20 = SmallImage(20 * 1024);
        folder->WriteProgramFile(containerProgram(image20));
        const QString log = folder->Path(QStringLiteral("audit.log"));
        QProcess p;
        QStringList args{QStringLiteral("--port"), linkPath, QStringLiteral("--json")};
        if (how == QLatin1String("pipe")) {
            // As `tavro-flash --json | head -n 6`: the reader leaves during the transfer.
            args << QStringLiteral("--log") << log;
            // bash is needed for PIPESTATUS: the pipeline's own status would be that of head,
            // while the case wants that of tavro-flash, the first in the pipe. "$0" and "$@" hand
            // over the program and its arguments without another round of quoting.
            const QString script = QStringLiteral("\"$0\" \"$@\" | head -n 6 >/dev/null; exit ${PIPESTATUS[0]}");
            p.setProgram(QStringLiteral("bash"));
            p.setArguments(QStringList{QStringLiteral("-c"), script, QStringLiteral(TAVRO_FLASH_PATH)} + args +
                           QStringList{QStringLiteral("--from"), programPath});
            // Standard output goes to head and cannot be watched from here, so the prompt is
            // looked for in the log instead.
            auto* poll = new QTimer(&p);
            connect(poll, &QTimer::timeout, this, [&, poll] {
                QFile f(log);
                if (f.open(QIODevice::ReadOnly) && f.readAll().contains("Switch on Tavro")) {
                    poll->stop();
                    radio->SwitchOn();
                }
            });
            poll->start(20);
            p.start();
        } else if (how == QLatin1String("full stdout")) {
            // Writes to /dev/full fail with the error of a full disk, so the run ends before the
            // radio is switched on.
            p.setStandardOutputFile(QStringLiteral("/dev/full"));
            run(p, args);
        } else {
            args << QStringLiteral("--log") << QStringLiteral("/dev/full");
            run(p, args);
        }
        QCOMPARE(finish(p), 74);
        const QString err = QString::fromUtf8(Text(p.readAllStandardError()));
        // The inequality covers both kinds: a closed pipe must not be reported as a full disk, and
        // the two cases with /dev/full must name it.
        QVERIFY2(err.contains(QLatin1String("tavro-flash: cannot write to ")) && err.contains(QLatin1String("No space left on device")) !=
                                                                                    (how == QLatin1String("pipe")),
                 qPrintable(err));
        QVERIFY(noBlockCutOff());
        if (how == QLatin1String("pipe")) {
            // At least one block but fewer than the image's twenty, so the reader did leave during
            // the transfer.
            QVERIFY2(radio->Writes.size() >= 1 && radio->Writes.size() < 20, qPrintable(QString::number(radio->Writes.size())));
            QFile f(log);
            QVERIFY(f.open(QIODevice::ReadOnly));
            // The log still works when standard output is gone, so it holds the one result, with
            // the status of the failed output.
            const QList<QJsonObject> results = OfKind(CheckedEvents(f.readAll(), linkPath), "result");
            QCOMPARE(results.size(), 1);
            QCOMPARE(results[0].value(QStringLiteral("status")).toInt(), 74);
        } else {
            QCOMPARE(radio->Writes.size(), 0); // it failed before any radio
        }
    }

    void options_data()
    {
        // LOG is replaced as well, by a file in the test folder. With status 64 the text is looked
        // for on standard error, with 0 on standard output.
        QTest::addColumn<QStringList>("args"); // PORT stands for the radio's port
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says");
        QTest::newRow("--port=PORT") << QStringList{"--port=PORT", "--info"} << 0 << "Version: 1.00.0";
        QTest::newRow("-- ends the options") << QStringList{"--port", "PORT", "--info", "--"} << 0 << "Version: 1.00.0";
        QTest::newRow("an argument after --") << QStringList{"--port", "PORT", "--", "--info"} << 64 << "unexpected argument --info";
        QTest::newRow("a missing value") << QStringList{"--info", "--port"} << 64 << "--port needs a value";
        // An option's name is not taken as a value, even right behind --port; otherwise the run
        // would go on with a port called --json.
        QTest::newRow("an option as the value") << QStringList{"--port", "--json"} << 64 << "--port needs a value";
        QTest::newRow("an empty value") << QStringList{"--port=", "--info"} << 64 << "--port needs a value";
        QTest::newRow("a port twice") << QStringList{"--port", "PORT", "--port", "COM2"} << 64 << "--port given more than once";
        QTest::newRow("a wait that is no number") << QStringList{"--port", "PORT", "--wait", "soon"} << 64 << "--wait needs";
        // 4294967296000 is 2^32 times 1000, far past what 32 bits hold; it has to be refused and
        // not cut down to some shorter wait.
        QTest::newRow("a wait too long") << QStringList{"--port", "PORT", "--wait", "4294967296000"} << 64 << "--wait needs";
        QTest::newRow("quiet and verbose") << QStringList{"-q", "-v", "--port", "PORT"} << 64 << "exclude each other";
        QTest::newRow("a port above COM256") << QStringList{"--port", "COM257", "--info"} << 64 << "COM1 to COM256";
        // Lower case is recognised as a COM name too, so the range check applies and the text is
        // not taken for a path.
        QTest::newRow("COM0") << QStringList{"--port", "com0", "--info"} << 64 << "COM1 to COM256";
        QTest::newRow("--version") << QStringList{"--version"} << 0 << "tavro-flash 1.0.0\nlink constants: ";
        QTest::newRow("--help") << QStringList{"--help"} << 0 << "  --expect-app <NAME>";
        QTest::newRow("quiet") << QStringList{"-q", "--port", "PORT", "--info", "--log", "LOG"} << 0 << "radio 1: installed 1.00.0, identified, 0/5 blocks";
    }

    void options()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, says);
        // The replacement is case-sensitive and works inside a string, so --port=PORT gets the
        // path while the option's own name is left alone.
        args.replaceInStrings(QStringLiteral("PORT"), linkPath);
        args.replaceInStrings(QStringLiteral("LOG"), folder->Path(QStringLiteral("audit.log")));
        QProcess p;
        run(p, args);
        QCOMPARE(finish(p), status);
        const QByteArray out = Text(p.readAllStandardOutput());
        const QByteArray err = Text(p.readAllStandardError());
        QVERIFY2(QString::fromUtf8(status == 64 ? err : out).contains(says), (out + err).constData());
        // Quiet leaves a single line for the one radio, the summary that the row looks for.
        if (args.contains(QStringLiteral("-q")) && status == 0)
            QCOMPARE(out.count('\n'), 1);
    }

    // A long wait is a long wait: no overflow into a short one or into none.
    void longWaitHolds()
    {
        QProcess p;
        // In milliseconds this is 4294968000, which is 704 more than 2^32. A 32-bit count would
        // wrap to a wait of 0.7 seconds, over well before the check at 2.5 seconds.
        run(p, {QStringLiteral("--port"), linkPath, QStringLiteral("--wait"), QStringLiteral("4294968")}, false);
        QTest::qWait(2500);
        QCOMPARE(p.state(), QProcess::Running);
        // Qt's warnings about an interval it cannot take name QTimer, so none of them may show up
        // here.
        QVERIFY(!Text(p.readAllStandardError()).contains("QTimer"));
        // Ended by force, as the wait would go on for about 50 days.
        p.kill();
        p.waitForFinished();
    }

    // The release file checked on a PC with nothing plugged in.
    void showTheCarriedFirmware()
    {
        QProcess p;
        run(p, {QStringLiteral("--show")}, false);
        QCOMPARE(finish(p), 0);
        // The size counts the whole image of 6644 bytes; the blocks leave out the two that are all
        // 0xFF, so five of seven are given.
        QCOMPARE(Text(p.readAllStandardOutput()),
                 QByteArray("version: 1.2.3\napplication: TAVRO\nsize: 6644 bytes\nblocks: 5\nsha256: ") +
                     QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex() + "\n");
        // In JSON, shaped like every other object: a time, and no port.
        QProcess json;
        run(json, {QStringLiteral("--show"), QStringLiteral("--json")}, false);
        QCOMPARE(finish(json), 0);
        const QJsonObject carried = QJsonDocument::fromJson(Text(json.readAllStandardOutput())).object();
        QCOMPARE(carried.value(QStringLiteral("event")).toString(), QStringLiteral("carried"));
        // contains is asked as well, because the key has to be there with a null value and not be
        // left out.
        QVERIFY(carried.value(QStringLiteral("port")).isNull() && carried.contains(QStringLiteral("port")));
        QVERIFY(QDateTime::fromString(carried.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs).isValid());
        QCOMPARE(carried.value(QStringLiteral("blocks_total")).toInt(), 5);
        writeProgram(false);
        QProcess none;
        // The file now has no container; the status is 2, as in a run with a radio, and the
        // message names both ways to get a firmware.
        run(none, {QStringLiteral("--show")}, false);
        QCOMPARE(finish(none), 2);
        QVERIFY(Text(none.readAllStandardError()).contains("pack one into it with tavro-pack, or name a packed file with --from"));
    }

    // Packed like the updater, tavro-flash carries its own firmware: no --from needed.
    void packedCarriesItsOwnFirmware()
    {
        const QString stripped = folder->Path(QStringLiteral("tavro-flash-stripped"));
#ifdef _WIN32
        // The Windows build has no debug symbols to strip; a program needs its .exe there.
        QVERIFY(QFile::copy(QStringLiteral(TAVRO_FLASH_PATH), stripped));
        const QString packed = folder->Path(QStringLiteral("tavro-flash.exe"));
#else
        // execute waits for the tool and returns its exit status, so a missing or failing strip
        // shows here and not later as an odd result of the packing.
        QCOMPARE(QProcess::execute(QStringLiteral("strip"), {QStringLiteral("--strip-debug"), QStringLiteral(TAVRO_FLASH_PATH),
                                                             QStringLiteral("-o"), stripped}), 0);
        const QString packed = folder->Path(QStringLiteral("tavro-flash"));
#endif
        // Packs the demo image and not this class's own, so the version expected below is 2.10.4
        // instead of 1.2.3.
        QCOMPARE(QProcess::execute(QStringLiteral(TAVRO_PACK_PATH), {stripped, QStringLiteral(TAVRO_DEMO_IMAGE_PATH),
                                                                     QStringLiteral("-o"), packed}), 0);
        QProcess p;
        p.setProgram(packed);
        // No --from here, so the firmware can come from nowhere but the program's own file.
        p.setArguments({QStringLiteral("--port"), linkPath, QStringLiteral("--info")});
        // The first output on standard error is taken as the prompt. The property remembers that
        // the radio was switched on, since the signal comes again with further output.
        connect(&p, &QProcess::readyReadStandardError, this, [this, &p] {
            if (!p.property("on").toBool()) {
                p.setProperty("on", true);
                radio->SwitchOn();
            }
        });
        p.start();
        QCOMPARE(finish(p), 0);
        const QByteArray out = Text(p.readAllStandardOutput());
        QVERIFY2(out.startsWith("This program contains software version: 2.10.4\n"), out.constData());
        // --info ends after the identification, so the radio received no block.
        QVERIFY(radio->Writes.isEmpty());
    }

    // The bench: one radio after another, with the firmware file removed and then replaced by
    // another during the run; every radio gets the image read at the start.
    void loopHoldsItsFirmware()
    {
        UNIX_ONLY("the loop ends here with Ctrl-C's signal, which is Unix's; scripts/windows runs a loop under Wine");
        const QString log = folder->Path(QStringLiteral("audit.log"));
        QProcess p;
        int programmed = 0;
        // Each radio takes five blocks, so a number divisible by five is the last write of a
        // radio. After the first the firmware file is gone, after the second another image lies in
        // its place, and after the third the loop is ended.
        connect(radio.get(), &TVirtualRadio::WriteHandled, this, [&](int n) {
            if (n % 5 != 0)
                return;
            ++programmed;
            // A failed check returns from this callback alone: no next radio appears and no signal
            // is sent, so the run then ends in finish's time-out.
            QVERIFY(flashHoldsImage(image));
            if (programmed == 1)
                QFile::remove(programPath);
            if (programmed == 2)
                folder->WriteProgramFile(containerProgram(SmallImage(9000).replace(0, 4, "XXXX")));
            // The delay leaves the program time to check and report this radio before the next one
            // takes its place.
            if (programmed < 3)
                nextRadio(300);
            else
                QTimer::singleShot(300, this, [&p] { sendSignal(p, SIGINT); });
        });
        run(p, {QStringLiteral("--port"), linkPath, QStringLiteral("--loop"), QStringLiteral("--log"), log});
        // Interrupted while it waits for the next radio, a loop ends with 0; a single run stopped
        // in mid-transfer gives 130 (stopSignals).
        QCOMPARE(finish(p, 180000), 0);
        const QByteArray out = Text(p.readAllStandardOutput());
        QVERIFY2(out.contains("radio 1: installed 1.00.0, written, 5/5 blocks"), out.constData());
        QVERIFY(out.contains("radio 3: installed 1.00.0, written, 5/5 blocks"));
        QVERIFY(Text(p.readAllStandardError()).endsWith("interrupted while waiting for the next radio, after 3 radio(s), 0 not written\n"));
        // Three radios of five blocks: a block sent twice or a fourth radio would show here.
        QCOMPARE(radio->Writes.size(), 15);
        QFile f(log);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QList<QJsonObject> results = OfKind(CheckedEvents(f.readAll(), linkPath), "result");
        QCOMPARE(results.size(), 3);
        for (const QJsonObject& r : results)
            QCOMPARE(r.value(QStringLiteral("carried")).toString(), QStringLiteral("1.2.3"));
    }

    // A bench that scans each radio's label: tavro-flash asks for the serial number before each
    // greeting and reads it from a pipe; a serial number written already is asked again and taken
    // once confirmed; the end of the input ends the run with 0, every radio written.
    void askSerialFromAPipe()
    {
        const QString log = folder->Path(QStringLiteral("audit.log"));
        QProcess p;
        // The operator's lines, one per question; then the input ends.
        const QStringList answers{"TV-1", "\tTV-1\r", "TV-2", "TV-2", "TV-2"};
        // Both count what has been dealt with so far. The output is peeked at and not read, so the
        // totals found in it keep growing and the difference is what is new.
        int asked = 0, switchedOn = 0;
        auto* operatorAndBench = new QTimer(&p);
        connect(operatorAndBench, &QTimer::timeout, this, [&] {
            const QByteArray out = p.peek(1 << 20);
            const int questions = int(out.count("\"event\":\"ask\""));
            // More than one question can have come since the last tick, so the loop catches up.
            // Once the answers are used up the input is closed, which the program sees as its end.
            for (; asked < questions; ++asked) {
                if (asked < answers.size())
                    p.write((answers[asked] + QLatin1Char('\n')).toUtf8());
                else
                    p.closeWriteChannel();
            }
            // Each "Switch on Tavro" is the next radio on the bench, switched on.
            const int prompts = int(out.count("\"text\":\"Switch on Tavro\""));
            // Off and on again gives a new greeting for each prompt, with the factory firmware
            // back in place of what the last radio was given.
            for (; switchedOn < prompts; ++switchedOn) {
                radio->SwitchOff();
                radio->InstallFactoryFirmware();
                radio->SwitchOn();
            }
        });
        operatorAndBench->start(20);
        // The last argument turns off run's own polling, which would switch the radio on at the
        // first prompt and then stop; the timer above does it for all three.
        run(p, {QStringLiteral("--port"), linkPath, QStringLiteral("--loop"), QStringLiteral("--ask-serial"), QStringLiteral("--json"),
                QStringLiteral("--log"), log, QStringLiteral("--work-order"), QStringLiteral("WO-7"), QStringLiteral("--technician"),
                QStringLiteral("A. Keller")},
            false);
        QCOMPARE(finish(p, 240000), 0);
        const QList<QJsonObject> events = CheckedEvents(Text(p.readAllStandardOutput()), linkPath);
        QStringList questions;
        for (const QJsonObject& o : OfKind(events, "ask"))
            questions << QStringLiteral("%1 %2").arg(o.value(QStringLiteral("radio")).toInt()).arg(o.value(QStringLiteral("what")).toString());
        // Radio 1 takes TV-1. For radio 2 the same number arrives with a tab and a carriage return
        // around it, is recognised all the same and asked again; TV-2 replaces it. Radio 3 gives
        // TV-2, already written, and repeating it confirms it. The sixth question finds the input
        // at its end, so radio 4 has a question but no result.
        QCOMPARE(questions, QStringList({"1 serial", "2 serial", "2 serial again", "3 serial", "3 serial again", "4 serial"}));
        QVERIFY(OfKind(events, "ask").first().value(QStringLiteral("text")).toString() ==
                QStringLiteral("Serial number of radio 1 (scan or type, then Enter):"));
        const QList<QJsonObject> results = OfKind(events, "result");
        QStringList serials;
        for (const QJsonObject& r : results) {
            QCOMPARE(r.value(QStringLiteral("result")).toString(), QStringLiteral("written"));
            QCOMPARE(r.value(QStringLiteral("work_order")).toString(), QStringLiteral("WO-7"));
            QCOMPARE(r.value(QStringLiteral("technician")).toString(), QStringLiteral("A. Keller"));
            serials << r.value(QStringLiteral("serial")).toString();
        }
        QCOMPARE(serials, QStringList({"TV-1", "TV-2", "TV-2"}));
        // The log has to hold the same three results, since either output alone may be the one
        // that is kept.
        QCOMPARE(OfKind(CheckedEvents(ReadBytes(log), linkPath), "result").size(), 3);
        QVERIFY(OfKind(events, "line").last().value(QStringLiteral("text")).toString().startsWith(QLatin1String("end of input")));
    }

    // What --ask-serial reads: input at its end before any radio is a failure with its one result,
    // bytes that are not UTF-8 are refused and asked again, and a stop after an answer keeps it.
    void askSerialEdges_data()
    {
        QTest::addColumn<QByteArrayList>("answers"); // then the input ends, or a SIGTERM when "TERM"
        QTest::addColumn<bool>("loop");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("serial"); // of the last result
        // With no serial number at all no radio can be recorded, so the run fails with 66, in a
        // loop as well. In askSerialFromAPipe the input ends after three radios, which is the
        // normal close and gives 0.
        QTest::newRow("input at its end at once") << QByteArrayList{} << false << 66 << "no serial number" << "";
        QTest::newRow("input at its end at once, --loop") << QByteArrayList{} << true << 66 << "no serial number" << "";
        // The literal is split behind \xfe because a hex escape runs on through the hex digits
        // that follow, and 12 would become part of it. The two answers with bad bytes are refused
        // and the third is taken.
        QTest::newRow("bytes that are no UTF-8, then a label") << QByteArrayList{"TV-\xff\xfe" "12", "M\xfc" "ller-1", "TV-12"} << false << 0 << "written"
                                                              << "TV-12";
        QTest::newRow("terminated after the answer") << QByteArrayList{"TV-5", "TERM"} << false << 143 << "terminated" << "TV-5";
    }

    void askSerialEdges()
    {
        QFETCH(QByteArrayList, answers);
        QFETCH(bool, loop);
        QFETCH(int, status);
        QFETCH(QString, result);
        QFETCH(QString, serial);
        if (answers.contains("TERM"))
            UNIX_ONLY("signals are Unix's");
        const QString log = folder->Path(QStringLiteral("audit.log"));
        QProcess p;
        int asked = 0;
        bool switchedOn = false;
        const bool terminate = answers.contains("TERM");
        auto* operatorAndBench = new QTimer(&p);
        connect(operatorAndBench, &QTimer::timeout, this, [&] {
            const QByteArray out = p.peek(1 << 20);
            const int questions = int(out.count("\"event\":\"ask\""));
            for (; asked < questions; ++asked) {
                // A TERM entry is not typed: should its question come up, it stays open and so
                // does the input, so that the signal and not the end of input ends the run.
                if (asked < answers.size() && answers[asked] == "TERM")
                    break;
                if (asked < answers.size())
                    p.write(answers[asked] + '\n');
                else
                    p.closeWriteChannel();
            }
            // The prompt stays in the peeked output, so the flag makes this happen once. By then
            // the serial number has been accepted, which is why the stopped run's result still
            // carries TV-5.
            if (out.contains("\"text\":\"Switch on Tavro\"") && !switchedOn) {
                // Once: the bench switches the radio on, or the service manager stops the run.
                if (terminate)
                    sendSignal(p, SIGTERM);
                else
                    radio->SwitchOn();
                switchedOn = true;
            }
        });
        operatorAndBench->start(20);
        QStringList args{QStringLiteral("--port"), linkPath, QStringLiteral("--ask-serial"), QStringLiteral("--json"), QStringLiteral("--log"), log,
                         QStringLiteral("--technician"), QStringLiteral("A. Keller")};
        if (loop)
            args << QStringLiteral("--loop");
        run(p, args, false);
        QCOMPARE(finish(p, 180000), status);
        const QList<QJsonObject> events = CheckedEvents(Text(p.readAllStandardOutput()), linkPath);
        const QList<QJsonObject> results = OfKind(events, "result");
        // One result whatever the ending, here on standard output and next in the log.
        QCOMPARE(results.size(), 1);
        QCOMPARE(OfKind(CheckedEvents(ReadBytes(log), linkPath), "result").size(), 1);
        QCOMPARE(results[0].value(QStringLiteral("status")).toInt(), status);
        QCOMPARE(results[0].value(QStringLiteral("result")).toString(), result);
        QCOMPARE(results[0].value(QStringLiteral("serial")).toString(), serial);
        QCOMPARE(results[0].value(QStringLiteral("technician")).toString(), QStringLiteral("A. Keller"));
        QVERIFY(!Text(p.readAllStandardOutput()).contains(QByteArray("\xEF\xBF\xBD")));
        int refused = 0;
        for (const QJsonObject& e : OfKind(events, "error"))
            refused += e.value(QStringLiteral("text")).toString().contains(QLatin1String("not valid UTF-8")) ? 1 : 0;
        // Bytes 0xFF and 0xFC do not occur in valid UTF-8. As many refusals are expected as
        // answers hold one of them: two in the row with the bad labels, none in the others.
        QCOMPARE(refused, int(std::count_if(answers.begin(), answers.end(), [](const QByteArray& a) {
                     return a.contains('\xff') || a.contains('\xfc');
                 })));
    }

    // --expect-sha256: the released build runs, any other is refused before the port is opened.
    void expectSha256_data()
    {
        QTest::addColumn<QString>("given"); // "right", "RIGHT", or the option's value as it stands
        QTest::addColumn<QString>("action"); // "write", "show", "loop", or "missing port"
        QTest::addColumn<int>("status");
        // Hex digits are compared without regard to case, so a hash copied in capitals is
        // accepted.
        QTest::newRow("the right one, in capitals") << "RIGHT" << "write" << 0;
        QTest::newRow("another build") << QString(64, u'0') << "write" << 65;
        // The missing port alone would give 3; getting 65 shows that the firmware is compared
        // before the port is tried.
        QTest::newRow("another build, the port not even there") << QString(64, u'a') << "missing port" << 65;
        QTest::newRow("another build, a bench loop") << QString(64, u'b') << "loop" << 65;
        QTest::newRow("checked by --show") << "right" << "show" << 0;
        QTest::newRow("refused by --show") << QString(64, u'c') << "show" << 65;
        // A SHA-256 has 64 hex digits, so this value is a wrong option (64) and not a mismatch
        // (65).
        QTest::newRow("not a SHA-256") << "1234" << "write" << 64;
    }

    void expectSha256()
    {
        QFETCH(QString, given);
        QFETCH(QString, action);
        QFETCH(int, status);
        const QString right = QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());
        const QString hex = given == QLatin1String("right") ? right : given == QLatin1String("RIGHT") ? right.toUpper() : given;
        const QString log = folder->Path(QStringLiteral("audit.log"));
        QStringList args{QStringLiteral("--expect-sha256"), hex, QStringLiteral("--json")};
        // --show is given neither port nor log, so its output is checked by itself below and not
        // as the record of a run.
        if (action == QLatin1String("show"))
            args << QStringLiteral("--show");
        else
            args << QStringLiteral("--port") << (action == QLatin1String("missing port") ? folder->Path(QStringLiteral("absent")) : linkPath)
                 << QStringLiteral("--log") << log;
        if (action == QLatin1String("loop"))
            args << QStringLiteral("--loop");
        QProcess p;
        // The radio is switched on where the run gets as far as the prompt: not after a refusal
        // and not with --show.
        run(p, args, status == 0 && action != QLatin1String("show"));
        QCOMPARE(finish(p), status);
        const QByteArray out = Text(p.readAllStandardOutput());
        if (status == 64)
            return;
        if (action == QLatin1String("show")) {
            // Both outcomes of --show print the file's real hash; the mismatch adds the refusal.
            QCOMPARE(out.contains(right.toLatin1()), true);
            QCOMPARE(out.contains("firmware_refused"), status == 65);
            return;
        }
        // The port is taken from the arguments, since one row names an absent path and its events
        // carry that.
        const QList<QJsonObject> events = CheckedEvents(out, args[args.indexOf(QStringLiteral("--port")) + 1]);
        const QList<QJsonObject> results = OfKind(events, "result");
        QCOMPARE(results.size(), 1);
        QCOMPARE(results[0].value(QStringLiteral("status")).toInt(), status);
        if (status == 65) {
            const QList<QJsonObject> refused = OfKind(events, "firmware_refused");
            QCOMPARE(refused.size(), 1);
            QCOMPARE(refused[0].value(QStringLiteral("sha256")).toString(), right);
            // The expected hash is recorded in lower case like the computed one, so the two can be
            // compared as text.
            QCOMPARE(refused[0].value(QStringLiteral("expected_sha256")).toString(), hex.toLower());
            QCOMPARE(results[0].value(QStringLiteral("result")).toString(), QStringLiteral("wrong firmware"));
            // Neither a greeting nor a write: a refused build does not get as far as the radio.
            QVERIFY(OfKind(events, "greeting").isEmpty());
            QVERIFY(radio->Writes.empty());
        } else {
            QCOMPARE(results[0].value(QStringLiteral("result")).toString(), QStringLiteral("written"));
        }
    }

    // For one radio the labels come as options; a label that cannot be one is a wrong option.
    void labelsAsOptions_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says");
        // The spaces around the serial number are trimmed before it is recorded, and a value may
        // be joined to its option with an equals sign.
        QTest::newRow("all three") << QStringList{"--serial", " TV-9 ", "--work-order=WO-1", "--technician", "B. Novak"} << 0
                                   << "\"serial\":\"TV-9\",\"work_order\":\"WO-1\",\"technician\":\"B. Novak\"";
        // 65 characters, one more than the limit.
        QTest::newRow("a serial number too long") << QStringList{"--serial", QString(65, u'9')} << 64 << "--serial: The serial number is longer than 64 characters.";
        // Printed as it is, ESC [2J clears a terminal's screen, so a name that holds it is
        // refused.
        QTest::newRow("an escape in a name") << QStringList{"--technician", "B\x1b[2J"} << 64 << "cannot be on a label";
        // One number for a whole loop would put the same serial on the record of radio after
        // radio.
        QTest::newRow("one serial for a loop") << QStringList{"--serial", "TV-9", "--loop"} << 64 << "--serial names one radio";
        QTest::newRow("a serial and a question") << QStringList{"--serial", "TV-9", "--ask-serial"} << 64 << "exclude each other";
    }

    void labelsAsOptions()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, says);
        QProcess p;
        run(p, QStringList{QStringLiteral("--port"), linkPath, QStringLiteral("--json")} + args);
        QCOMPARE(finish(p), status);
        // Errors come on standard error, records on standard output. With status 0 in JSON the
        // former is empty, so the joined text can still be checked as records.
        const QByteArray out = Text(p.readAllStandardOutput()) + Text(p.readAllStandardError());
        QVERIFY2(QString::fromUtf8(out).contains(says), out.constData());
        if (status == 0)
            QCOMPARE(OfKind(CheckedEvents(out, linkPath), "result").size(), 1);
    }

    // The adapter pulled out between radios and plugged back in: said, watched for, reopened, and
    // the next radio is programmed.
    void loopSurvivesALostAdapter()
    {
        UNIX_ONLY("the loop ends here with Ctrl-C's signal, which is Unix's; scripts/windows pulls the adapter under tavro-flash.exe --loop");
        QProcess p;
        int programmed = 0;
        connect(radio.get(), &TVirtualRadio::WriteHandled, this, [&](int n) {
            if (n % 5 != 0)
                return;
            // The adapter is pulled 0.3 seconds after the first radio's last block and put back
            // 1.5 seconds later behind the same path, with the factory firmware for the next
            // radio. The second radio ends the loop.
            if (++programmed == 1) {
                QTimer::singleShot(300, this, [&] {
                    unplug();
                    QTimer::singleShot(1500, this, [&] {
                        QVERIFY(plug());
                        radio->InstallFactoryFirmware();
                    });
                });
            } else {
                QTimer::singleShot(300, this, [&p] { sendSignal(p, SIGINT); });
            }
        });
        run(p, {QStringLiteral("--port"), linkPath, QStringLiteral("--loop"), QStringLiteral("--json")});
        // Once it says the port is back, the next radio is switched on.
        QDeadlineTimer deadline(20000);
        // run's polling stopped at the first prompt, so the second radio is switched on from here,
        // and not before the port is open again: a greeting sent while nobody has the port open
        // may be lost.
        while (!p.peek(1 << 20).contains("port_reopened") && !deadline.hasExpired())
            QTest::qWait(20);
        QVERIFY2(p.peek(1 << 20).contains("\"event\":\"port_lost\""), p.peek(1 << 20).constData());
        radio->SwitchOn();
        QCOMPARE(finish(p, 180000), 0);
        const QList<QJsonObject> events = CheckedEvents(Text(p.readAllStandardOutput()), linkPath);
        QCOMPARE(OfKind(events, "result").size(), 2);
        QVERIFY(!OfKind(events, "port_lost").first().value(QStringLiteral("reason")).toString().isEmpty());
        // Ten writes are two radios of five, so the loss of the port between them made the program
        // neither repeat nor leave out a block.
        QCOMPARE(radio->Writes.size(), 10);
        QVERIFY(flashHoldsImage(image));
    }

    // COMn means what the RADIO.INI beside tavro-flash says, whatever file the firmware comes from:
    // a RADIO.INI beside that file, which maps COM1 to another radio, changes nothing.
    void portMappedBesideTheProgram()
    {
        UNIX_ONLY("[Ports] maps COM names on Linux only");
        TRadioOptions options;
        options.StatusIntervalMs = 0;
        // The radio that the other RADIO.INI names: a run that read the wrong file would send its
        // program command here.
        TVirtualRadio other(options);
        QVERIFY(other.Start());
        const QString flash = flashCopyIn(QStringLiteral("bench"));
        QVERIFY(!flash.isEmpty());
        QFile ini(folder->Path(QStringLiteral("bench/RADIO.INI")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[Ports]\nCOM1=" + linkPath.toLocal8Bit() + "\n");
        ini.close();
        folder->WriteIni("[Ports]\nCOM1=" + other.SlavePath().toLocal8Bit() + "\n"); // beside --from's file
        const QString log = folder->Path(QStringLiteral("audit.log"));
        QProcess p;
        // The port is given as COM1 and not by its path, so the mapping has to be looked up, and
        // the copy is started, so that the file beside it counts.
        run(p, {QStringLiteral("--port"), QStringLiteral("COM1"), QStringLiteral("--log"), log}, true, true, flash);
        QCOMPARE(finish(p), 0);
        QCOMPARE(radio->Writes.size(), 5);
        QCOMPARE(other.ProgramCommands, 0);
        const QList<QJsonObject> results = OfKind(CheckedEvents(ReadBytes(log), QStringLiteral("COM1")), "result");
        QCOMPARE(results.size(), 1);
        // The record names the port as it was given, COM1, and beside it the device it was mapped
        // to, which shows whose RADIO.INI was read.
        QCOMPARE(results[0].value(QStringLiteral("device")).toString(), linkPath);
    }

    // A full drive on Windows (a small file system that scripts/windows gives Wine as a drive):
    // the log fills up during the transfer; the run ends with 74, the log keeps whole lines only,
    // and the result reaches standard output all the same.
    void fullDriveOnWindows()
    {
        const QString drive = qEnvironmentVariable("TAVRO_SMALL_DRIVE");
        if (drive.isEmpty())
            QSKIP("TAVRO_SMALL_DRIVE names no small drive (scripts/windows --wine gives one)");
        // The process number in both names keeps runs that share the drive apart.
        const QString log = QDir(drive).filePath(QStringLiteral("audit-%1.log").arg(QCoreApplication::applicationPid()));
        const QString filler = QDir(drive).filePath(QStringLiteral("filler-%1").arg(QCoreApplication::applicationPid()));
        QFile::remove(log);
        // Room for the first few lines of the log, not for the whole transfer's.
        QFile fill(filler);
        QVERIFY(fill.open(QIODevice::WriteOnly));
        const QByteArray page(4096, 'f');
        // flush is asked after each page because a write can succeed into QFile's buffer while the
        // drive is already full.
        while (fill.write(page) == page.size() && fill.flush())
            ;
        fill.close();
        // Giving back 4096 bytes leaves about that much room for the log; qMax covers a filler
        // that is smaller than that.
        QVERIFY(QFile::resize(filler, qMax<qint64>(0, QFileInfo(filler).size() - 4096)));
        QProcess p;
        // With the trace: more lines than the room left, whatever the drive's page size.
        run(p, {QStringLiteral("--port"), linkPath, QStringLiteral("--json"), QStringLiteral("-v"), QStringLiteral("--log"), log});
        const int status = finish(p);
        // The log is read and both files are removed before the first check, so that a failing
        // check does not leave the drive full for the next run.
        const QByteArray written = ReadBytes(log);
        QFile::remove(log);
        QFile::remove(filler);
        QCOMPARE(status, 74);
        QVERIFY2(written.isEmpty() || written.endsWith('\n'), written.right(80).constData());
        // A record cut in the middle would show as a piece that does not parse. The empty piece
        // behind the last line end is let through.
        for (const QByteArray& line : written.split('\n'))
            QVERIFY2(line.isEmpty() || !QJsonDocument::fromJson(line).isNull(), line.constData());
        QCOMPARE(OfKind(CheckedEvents(Text(p.readAllStandardOutput()), linkPath), "result").size(), 1);
    }

    // A radio switched off after its greeting, before it answered the program command, then on
    // again: its new greeting is taken at once.
    void greetingAfterAnUnansweredProgramCommand()
    {
        connect(radio.get(), &TVirtualRadio::CommandArrived, this, [this](char command, int number) {
            // The radio goes off as the first program command arrives and greets again 300 ms
            // later. Testing the number keeps the second command from switching it off once more.
            if (command == 'P' && number == 1) {
                radio->SwitchOff();
                QTimer::singleShot(300, radio.get(), [this] { radio->SwitchOn(); });
            }
        });
        QProcess p;
        run(p, {QStringLiteral("--port"), linkPath, QStringLiteral("--info"), QStringLiteral("--wait"), QStringLiteral("10")});
        QCOMPARE(finish(p), 0);
        // One program command for each of the two greetings; a program that ignored the second
        // greeting would stop at one.
        QCOMPARE(radio->ProgramCommands, 2);
    }

    void recordThatCannotBeWritten_data()
    {
        QTest::addColumn<QString>("failing");     // "log" or "stdout"
        QTest::addColumn<QString>("after");       // writes fail from the first that holds this text
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("cutShort");       // the first failing write puts half of it out
        QTest::addColumn<int>("syncError");
        QTest::addColumn<int>("resultStatus");    // in the outputs that work
        // resultStatus is what the working output records. A failure at the result line comes
        // after the radio was written, so that output says 0 although the run itself ends with 74.
        // A failure in mid-transfer stops the run, and its result says 74 as well.
        QTest::newRow("the log full at the result") << "log" << "\"event\":\"result\"" << ENOSPC << false << 0 << 0;
        QTest::newRow("the log's result cut short by a full disk") << "log" << "\"event\":\"result\"" << ENOSPC << true << 0 << 0;
        // The writes succeed in this row and the fsync fails, so the log does hold the result; it
        // is just not certain to be on the disk, and the run ends with 74.
        QTest::newRow("the log's fsync fails") << "log" << "" << 0 << false << EIO << 0;
        QTest::newRow("an I/O error on the log mid-transfer") << "log" << "\"blocks_written\":2," << EIO << false << 0 << 74;
        QTest::newRow("standard output full at the result") << "stdout" << "\"event\":\"result\"" << ENOSPC << false << 0 << 0;
        QTest::newRow("standard output full mid-transfer") << "stdout" << "\"blocks_written\":2," << ENOSPC << true << 0 << 74;
    }

    // A record that cannot be written ends the run with 74, and the result still reaches every
    // output that works, once, and standard error in words; no output is left with a broken line.
    void recordThatCannotBeWritten()
    {
        UNIX_ONLY("a disk that fails on purpose needs a preloaded library, which Windows has not: fullDriveOnWindows is the counterpart");
        QFETCH(QString, failing);
        QFETCH(QString, after);
        QFETCH(int, error);
        QFETCH(bool, cutShort);
        QFETCH(int, syncError);
        QFETCH(int, resultStatus);
        const QString log = folder->Path(QStringLiteral("audit.log"));
        // Standard output on a disk, as `tavro-flash --json > radio.jsonl` has it.
        const QString out = folder->Path(QStringLiteral("out.jsonl"));
        // The fault is aimed at one of the two files, so the other one shows whether the result
        // still gets through.
        QMap<QString, QString> faults{{QStringLiteral("TAVRO_FAULT_FILE"), failing == QLatin1String("log") ? log : out},
                                      {QStringLiteral("TAVRO_FAULT_AFTER"), after},
                                      {QStringLiteral("TAVRO_FAULT_ERRNO"), QString::number(error)},
                                      {QStringLiteral("TAVRO_FAULT_SHORT"), cutShort ? QStringLiteral("1") : QString()},
                                      {QStringLiteral("TAVRO_FAULT_FSYNC"), QString::number(syncError)}};
        // A row without a write error gets a text that no record contains, so that the writes go
        // through and the fsync is the one thing that fails.
        if (error == 0)
            faults.insert(QStringLiteral("TAVRO_FAULT_AFTER"), QStringLiteral("never written"));
        QProcess p;
        p.setStandardOutputFile(out);
        // Standard output is a file here and JSON leaves standard error without the prompt, so run
        // finds the prompt in the log.
        runWithFaults(p, {QStringLiteral("--port"), linkPath, QStringLiteral("--json"), QStringLiteral("--log"), log}, faults);
        QCOMPARE(finish(p), 74);
        const QString err = QString::fromUtf8(Text(p.readAllStandardError()));
        // The message has to give the system's words for the injected error. A row sets one of the
        // two numbers, and the fsync's is taken when it is not 0.
        const QString why = QString::fromLocal8Bit(std::strerror(syncError ? syncError : error));
        QVERIFY2(err.contains(QStringLiteral("tavro-flash: cannot write to ")) && err.contains(why), qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("tavro-flash: radio 1: installed 1.00.0, %1").arg(resultStatus == 0 ? QStringLiteral("written")
                                                                                                              : QStringLiteral("output failed"))),
                 qPrintable(err));
        QVERIFY(noBlockCutOff());
        QVERIFY(resultStatus == 0 ? radio->Writes.size() == 5 : radio->Writes.size() < 5);

        const QByteArray outputs[] = {ReadBytes(out), ReadBytes(log)};
        // A failing fsync does not take the line out of the log, so the log counts as failed when
        // its writes fail and not otherwise.
        const bool failed[] = {failing == QLatin1String("stdout"), failing == QLatin1String("log") && syncError == 0};
        for (int i = 0; i < 2; ++i) {
            // This holds for the rows with half a line put out too: what stays in the file ends
            // with a line end, so that a later run's append starts on a line of its own.
            QVERIFY2(outputs[i].isEmpty() || outputs[i].endsWith('\n'), outputs[i].right(80).constData());
            const QList<QJsonObject> results = OfKind(CheckedEvents(outputs[i], linkPath), "result");
            QCOMPARE(results.size(), failed[i] ? 0 : 1);
            if (!failed[i])
                QCOMPARE(results[0].value(QStringLiteral("status")).toInt(), resultStatus);
        }
    }

    // Two benches append to one log on a disk that fills up: each ends with 74 and its result on its
    // own output, the log never holds a broken line, and once there is room again, README's jq
    // recipe reads every result.
    void twoBenchesShareALogOnAFullDisk()
    {
        UNIX_ONLY("a disk that fails on purpose needs a preloaded library, which Windows has not: fullDriveOnWindows is the counterpart");
        TRadioOptions options;
        options.StatusIntervalMs = 0;
        TVirtualRadio second(options);
        QVERIFY(second.Start());
        const QString log = folder->Path(QStringLiteral("bench.jsonl"));
        const QString room = folder->Path(QStringLiteral("room"));
        QFile roomFile(room);
        QVERIFY(roomFile.open(QIODevice::WriteOnly));
        roomFile.write("1500\n"); // less than one radio's lines: each bench meets the full disk
        roomFile.close();
        const QMap<QString, QString> disk{{QStringLiteral("TAVRO_FAULT_FILE"), log}, {QStringLiteral("TAVRO_FAULT_ROOM"), room}};
        QProcess benches[2];
        benches[0].setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        runWithFaults(benches[0], {QStringLiteral("--port"), linkPath, QStringLiteral("--loop"), QStringLiteral("--json"),
                                   QStringLiteral("--log"), log}, disk);
        // The second bench gets the same variables, so that both use one log and one room file.
        QProcessEnvironment env = benches[0].processEnvironment();
        benches[1].setProcessEnvironment(env);
        // The last argument gives the polling the second radio; by default it would switch on the
        // first.
        run(benches[1], {QStringLiteral("--port"), second.SlavePath(), QStringLiteral("--loop"), QStringLiteral("--json"),
                         QStringLiteral("--log"), log}, true, true, QString(), &second);
        // The records are checked against argument 3, the port behind --from, its file and --port,
        // since the two benches have different ones.
        for (QProcess& bench : benches) {
            QCOMPARE(finish(bench), 74);
            // Stopped by the full disk (74), or written with the result's own line the one refused (0);
            // a bench that met it at its first line has its result all the same.
            const QList<QJsonObject> results = OfKind(CheckedEvents(Text(bench.readAllStandardOutput()), bench.arguments().value(3)), "result");
            QCOMPARE(results.size(), 1);
            const int status = results[0].value(QStringLiteral("status")).toInt();
            QVERIFY2(status == 74 || status == 0, qPrintable(QString::number(status)));
        }
        QVERIFY(noBlockCutOff());

        // Room again: a third run appends behind whatever the first two left.
        QVERIFY(roomFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The room comes back through this file alone. The log stays as the two benches left it,
        // so the third run has to append to exactly that.
        roomFile.write("1000000\n");
        roomFile.close();
        // Off first, so that the third run's prompt switches it on afresh and it sends its
        // greeting.
        radio->SwitchOff();
        QProcess third;
        runWithFaults(third, {QStringLiteral("--port"), linkPath, QStringLiteral("--info"), QStringLiteral("--log"), log}, disk);
        QCOMPARE(finish(third), 0);
        const QByteArray text = ReadBytes(log);
        QVERIFY(text.endsWith('\n'));
        int results = 0;
        for (const QByteArray& line : text.split('\n')) {
            if (line.isEmpty())
                continue;
            // Each line is parsed by itself, as a reader such as jq does, because the records in
            // this log name two different ports.
            QJsonParseError parse{};
            const QJsonObject o = QJsonDocument::fromJson(line, &parse).object();
            QVERIFY2(parse.error == QJsonParseError::NoError, line.constData());
            // The comparison adds 1 for a result and 0 for any other event.
            results += o.value(QStringLiteral("event")).toString() == QLatin1String("result");
        }
        // How many of the benches' results got in depends on how their lines filled the disk; the
        // third run's is there in any case.
        QVERIFY(results >= 1);
        // The log itself is checked by now; just the comparison with the recipe needs jq.
        if (QStandardPaths::findExecutable(QStringLiteral("jq")).isEmpty())
            QSKIP("jq is not installed (scripts/bootstrap installs it)");
        QProcess jq;
        jq.start(QStringLiteral("bash"), {QStringLiteral("-c"), JqRecipe() + QLatin1Char(' ') + log});
        QVERIFY(jq.waitForFinished(10000));
        QCOMPARE(jq.exitCode(), 0);
        QCOMPARE(Text(jq.readAllStandardOutput()).count('\n'), results);
    }

    // logrotate's "create": the log renamed away and a new one put in its place between radios.
    // Each radio's record is in the file that the path named when it was written.
    void rotatedLogIsFollowed()
    {
        UNIX_ONLY("the loop ends here with Ctrl-C's signal, which is Unix's");
        const QString log = folder->Path(QStringLiteral("bench.jsonl"));
        QProcess p;
        int programmed = 0;
        connect(radio.get(), &TVirtualRadio::WriteHandled, this, [&](int n) {
            if (n % 5 != 0)
                return;
            // The rotation falls between two radios: the old file is renamed, an empty one is made
            // under its name, and then the next radio comes on. A program that kept writing to its
            // open file would put the second record into the renamed one.
            if (++programmed == 1) {
                QTimer::singleShot(300, this, [&] {
                    QVERIFY(QFile::rename(log, log + QStringLiteral(".1")));
                    QFile fresh(log);
                    QVERIFY(fresh.open(QIODevice::WriteOnly));
                    nextRadio(0);
                });
            } else {
                QTimer::singleShot(300, this, [&p] { sendSignal(p, SIGINT); });
            }
        });
        run(p, {QStringLiteral("--port"), linkPath, QStringLiteral("--loop"), QStringLiteral("--log"), log});
        QCOMPARE(finish(p, 180000), 0);
        // Radio 1 is in the renamed file and radio 2 in the new one, one result each, so no record
        // is lost or written twice. Each file also has to pass the check of its events by itself.
        const QList<QJsonObject> rotated = OfKind(CheckedEvents(ReadBytes(log + QStringLiteral(".1")), linkPath), "result");
        const QList<QJsonObject> current = OfKind(CheckedEvents(ReadBytes(log), linkPath), "result");
        QCOMPARE(rotated.size(), 1);
        QCOMPARE(rotated[0].value(QStringLiteral("radio")).toInt(), 1);
        QCOMPARE(current.size(), 1);
        QCOMPARE(current[0].value(QStringLiteral("radio")).toInt(), 2);
    }

    // Held up for longer than the reply time-out while the acknowledgement waits in the buffer: the
    // block is taken, and the trace says the reply came late, never that it timed out.
    void lateAcknowledgementIsTracedAsLate()
    {
        UNIX_ONLY("holding a process with SIGSTOP is Unix's");
        QProcess p;
#ifndef _WIN32
        // The program is stopped as the second write command arrives and goes on 6 seconds later,
        // past a time-out of 500 ticks at 10 ms. The radio runs in this process and can answer
        // meanwhile, so the reply is waiting when the program wakes.
        connect(radio.get(), &TVirtualRadio::CommandArrived, this, [&p](char command, int number) {
            if (command == 'W' && number == 2) {
                const pid_t pid = static_cast<pid_t>(p.processId());
                ::kill(pid, SIGSTOP);
                // The process number is copied into the callback, so waking the program does not
                // need the process object.
                QTimer::singleShot(6000, [pid] { ::kill(pid, SIGCONT); });
            }
        });
#endif
        run(p, {QStringLiteral("--port"), linkPath, QStringLiteral("--json"), QStringLiteral("-v")});
        const int status = finish(p);
        const QList<QJsonObject> events = CheckedEvents(Text(p.readAllStandardOutput()), linkPath);
        QStringList traced;
        for (const QJsonObject& t : OfKind(events, "trace"))
            traced << t.value(QStringLiteral("what")).toString();
        // Whether the tick or the byte is handled first after the stop, the trace and the outcome agree.
        if (status == 0) {
            QVERIFY2(!traced.contains(QStringLiteral("time-out")), qPrintable(traced.join(u',')));
            QVERIFY2(traced.contains(QStringLiteral("late")), qPrintable(traced.join(u',')));
        } else {
            QCOMPARE(status, 1);
            QVERIFY(traced.contains(QStringLiteral("time-out")));
        }
    }

    // The ports as Setup offers them, from the RADIO.INI beside tavro-flash: in words and in JSON,
    // the same ports.
    void listPorts()
    {
        UNIX_ONLY("the listing of [Ports] and /dev is Linux's; test_port_choices lists Windows' ports");
        const QString flash = flashCopyIn(QStringLiteral("bench"));
        QVERIFY(!flash.isEmpty());
        QFile ini(folder->Path(QStringLiteral("bench/RADIO.INI")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        // CommsPort counts from 0, so 20 stands for COM21, which is neither mapped nor among the
        // first sixteen and is listed because it is saved. COM17 leads to the live link, COM19 to
        // a path that does not exist.
        ini.write("[Setup]\nCommsPort=20\n[Ports]\nCOM17=" + linkPath.toLocal8Bit() + "\nCOM19=" +
                  folder->Path(QStringLiteral("gone")).toLocal8Bit() + "\n");
        ini.close();
        QProcess text, json;
        // Neither a radio nor --from is used: the listing comes from the RADIO.INI beside the copy
        // and from the devices.
        run(text, {QStringLiteral("--list-ports")}, false, false, flash);
        run(json, {QStringLiteral("--list-ports"), QStringLiteral("--json")}, false, false, flash);
        QCOMPARE(finish(text), 0);
        QCOMPARE(finish(json), 0);
        const QStringList lines = QString::fromUtf8(Text(text.readAllStandardOutput())).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const QList<QJsonObject> ports = CheckedEvents(Text(json.readAllStandardOutput()), AnyPort);
        QCOMPARE(lines.size(), 19); // COM1 to COM16, the two mapped, the saved COM21
        QCOMPARE(ports.size(), lines.size());
        for (int i = 0; i < lines.size(); ++i) {
            const QJsonObject& o = ports[i];
            // The space behind the name keeps COM1 from matching the line of COM17.
            QVERIFY2(lines[i].startsWith(o.value(QStringLiteral("port")).toString() + QLatin1Char(' ')), qPrintable(lines[i]));
            QVERIFY2(lines[i].contains(o.value(QStringLiteral("device")).toString()), qPrintable(lines[i]));
            // Two spaces are asked for before "present", so the text is not found inside "not
            // present", which has one.
            QVERIFY2(lines[i].contains(o.value(QStringLiteral("present")).toBool() ? QStringLiteral("  present") : QStringLiteral("not present")),
                     qPrintable(lines[i]));
        }
        // Index 16 comes right behind COM1 to COM16: COM17 is there, COM19 at 17 and the saved
        // COM21 at 18.
        QCOMPARE(ports[16].value(QStringLiteral("port")).toString(), QStringLiteral("COM17"));
        QVERIFY(ports[16].value(QStringLiteral("present")).toBool());
        QCOMPARE(ports[16].value(QStringLiteral("mapping")).toString(), linkPath);
        QVERIFY(lines[16].contains(QStringLiteral("[Ports] COM17=") + linkPath));
        QVERIFY(!ports[17].value(QStringLiteral("present")).toBool());
        QCOMPARE(ports[18].value(QStringLiteral("port")).toString(), QStringLiteral("COM21"));
        // Without a mapping COM21 stands for ttyS20, one number lower, because the ttyS devices
        // count from 0.
        QCOMPARE(ports[18].value(QStringLiteral("device")).toString(), QStringLiteral("/dev/ttyS20"));
    }

    // A file name that is no UTF-8 is said to be so, not "not found".
    void nonUtf8FileName()
    {
        UNIX_ONLY("file names that are no UTF-8 are Unix's");
        QProcess p;
        // QProcess takes its arguments as QString, which cannot hold a lone byte 0xFF as it is, so
        // the shell's printf makes it from octal 377. exec replaces the shell, and the exit status
        // is the program's own.
        p.start(QStringLiteral("bash"), {QStringLiteral("-c"), QStringLiteral("exec \"$0\" --show --from \"$(printf 'tavro-\\377')\""),
                                         QStringLiteral(TAVRO_FLASH_PATH)});
        // A name that cannot be read counts as a wrong option (64) and not as a file without
        // firmware (2).
        QCOMPARE(finish(p), 64);
        const QByteArray err = Text(p.readAllStandardError());
        QVERIFY2(err.contains("tavro-\\xFF is not valid UTF-8"), err.constData());
    }
};

QTEST_GUILESS_MAIN(TestFlash)
#include "test_flash.moc"
