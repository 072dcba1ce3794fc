// tavro-flash end to end: the real program, run as a script or a production bench runs it, against
// the virtual radio.
#include "core/update/TavroConstants.h"
#include "tests/support/TestFolder.h"
#include "tests/support/UpdaterRig.h"
#include "tools/pack/PackContainer.h"
#include "tools/radio/VirtualRadio.h"
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <signal.h>

namespace {
// The JSON lines schema, version 1: the members each event must carry beyond event, time and port,
// with their JSON types. A member that may be null says so.
struct TSchemaMember {
    const char* name;
    QJsonValue::Type type;
    bool nullable;
};
const QMap<QString, QList<TSchemaMember>>& Schema()
{
    using T = QJsonValue::Type;
    static const QMap<QString, QList<TSchemaMember>> schema{
        {"carried", {{"version", T::String, false}, {"application", T::String, false}, {"size", T::Double, false},
                     {"blocks_total", T::Double, false}, {"sha256", T::String, false}}},
        {"line", {{"text", T::String, false}}},
        {"greeting", {{"radio", T::Double, false}}},
        {"identified", {{"radio", T::Double, false}, {"application", T::String, true}, {"version", T::String, true},
                        {"application_text", T::String, false}, {"version_text", T::String, false}}},
        {"progress", {{"blocks_written", T::Double, false}, {"blocks_total", T::Double, false}, {"percent", T::Double, false},
                      {"seconds_left", T::Double, false}}},
        {"result", {{"schema", T::Double, false}, {"radio", T::Double, false}, {"status", T::Double, false},
                    {"result", T::String, false}, {"reason", T::String, false}, {"blocks_written", T::Double, false},
                    {"blocks_total", T::Double, false}, {"seconds", T::Double, false}, {"carried", T::String, false},
                    {"carried_sha256", T::String, false}, {"application", T::String, true}, {"installed", T::String, true}}},
        {"error", {{"text", T::String, false}}},
        {"port_lost", {{"reason", T::String, false}}},
        {"port_reopened", {}},
        {"trace", {{"what", T::String, false}, {"bytes", T::Double, false}, {"head", T::String, false}}},
    };
    return schema;
}

// Every line is one object of the schema; returns the objects, or fails the test.
QList<QJsonObject> CheckedEvents(const QByteArray& text, const QString& port)
{
    QList<QJsonObject> events;
    static const QRegularExpression utcMillis(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"));
    for (const QByteArray& line : text.split('\n')) {
        if (line.isEmpty())
            continue;
        [&] {
            QVERIFY2(line.startsWith("{\"event\":"), line.constData());
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
            QVERIFY2(error.error == QJsonParseError::NoError && doc.isObject(), line.constData());
            const QJsonObject o = doc.object();
            const QString event = o.value(QStringLiteral("event")).toString();
            QVERIFY2(Schema().contains(event), line.constData());
            QVERIFY2(utcMillis.match(o.value(QStringLiteral("time")).toString()).hasMatch(), line.constData());
            QCOMPARE(o.value(QStringLiteral("port")).toString(), port);
            for (const TSchemaMember& m : Schema()[event]) {
                const QJsonValue v = o.value(QLatin1String(m.name));
                QVERIFY2(v.type() == m.type || (m.nullable && v.isNull()), qPrintable(QStringLiteral("%1 in %2").arg(QLatin1String(m.name), QString::fromUtf8(line))));
            }
            QCOMPARE(o.size(), Schema()[event].size() + 3);
            events << o;
        }();
        if (QTest::currentTestFailed())
            return {};
    }
    return events;
}

QList<QJsonObject> OfKind(const QList<QJsonObject>& events, const char* event)
{
    QList<QJsonObject> out;
    for (const QJsonObject& o : events)
        if (o.value(QStringLiteral("event")).toString() == QLatin1String(event))
            out << o;
    return out;
}
} // namespace

class TestFlash : public QObject {
    Q_OBJECT
    std::unique_ptr<TTestFolder> folder;
    std::unique_ptr<TVirtualRadio> radio;
    // Carries application "TAVRO" and version "1.2.3" where the radio's identification has them.
    QByteArray image = SmallImage(6 * 1024 + 500).replace(16, 13, QByteArray("\x05TAVRO\x05" "1.2.3 ", 13));
    QString programPath;
    QString linkPath; // the "adapter": a link to the radio's terminal, gone while unplugged

    QByteArray containerProgram(const QByteArray& img) const
    {
        QByteArray program(3000, 'p');
        const std::vector<std::uint8_t> plain(img.begin(), img.end());
        const std::vector<std::uint8_t> c = pack::MakeContainer(plain, TavroImageKey1, TavroImageKey2);
        return program + QByteArray(reinterpret_cast<const char*>(c.data()), static_cast<int>(c.size()));
    }

    void writeProgram(bool container)
    {
        folder->WriteProgramFile(container ? containerProgram(image) : QByteArray(3000, 'p'));
    }

    bool plug()
    {
        QFile::remove(linkPath);
        return radio->Start() && QFile::link(radio->SlavePath(), linkPath);
    }

    void unplug()
    {
        radio->DropLink();
        QFile::remove(linkPath);
    }

    // Starts tavro-flash; the radio is switched on once the program asks for that, whichever of
    // its outputs (or its log) says so.
    void run(QProcess& p, QStringList args, bool switchOn = true, bool withFrom = true)
    {
        if (withFrom)
            args = QStringList{QStringLiteral("--from"), programPath} + args;
        p.setProgram(QStringLiteral(TAVRO_FLASH_PATH));
        p.setArguments(args);
        const int logAt = args.indexOf(QStringLiteral("--log"));
        const QString log = logAt >= 0 ? args.value(logAt + 1) : QString();
        if (switchOn) {
            auto* poll = new QTimer(&p);
            connect(poll, &QTimer::timeout, this, [this, &p, poll, log] {
                QByteArray seen = p.peek(1 << 20);
                p.setReadChannel(QProcess::StandardError);
                seen += p.peek(1 << 20);
                p.setReadChannel(QProcess::StandardOutput);
                QFile f(log);
                if (QFileInfo(log).isFile() && f.open(QIODevice::ReadOnly))
                    seen += f.readAll();
                if (seen.contains("Switch on Tavro")) {
                    poll->stop();
                    radio->SwitchOn();
                }
            });
            poll->start(20);
        }
        p.start();
        QVERIFY(p.waitForStarted());
    }

    // The exit status, or -1 when it did not end in time or crashed.
    static int finish(QProcess& p, int ms = 30000)
    {
        QDeadlineTimer deadline(ms);
        while (p.state() != QProcess::NotRunning && !deadline.hasExpired())
            QTest::qWait(20);
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished();
            return -1;
        }
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    bool flashHoldsImage(const QByteArray& img) const
    {
        const QByteArray flash = radio->Flash();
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
        const QByteArray out = p.readAllStandardOutput();
        const QByteArray err = p.readAllStandardError();
        QCOMPARE(out, QByteArray("This program contains software version: 1.2.3\n"
                                 "Application in unit: TAVRO\nVersion: 1.00.0\n"
                                 "New Firmware is loaded.\nFinished...\nDisconnect RS232 link from device\n"
                                 "and restart device to verify operation.\nRepeat programming if required.\n"));
        QVERIFY2(err.startsWith("Switch on Tavro\nSending new Tavro firmware...\n"), err.constData());
        QVERIFY(err.contains("100% (5/5 blocks"));
        QVERIFY2(!err.contains('\r'), "a log gets no carriage returns");
        QCOMPARE(radio->Writes.size(), 5);
        QVERIFY(flashHoldsImage(image));
    }

    void exitStatuses_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says"); // on standard error
        QTest::addColumn<int>("writes");
        QTest::newRow("refused block") << "refuse" << 1 << "" << 3;
        QTest::newRow("silent radio") << "silent" << 1 << "" << 2;
        QTest::newRow("no container") << "no container" << 2 << "tavro-flash: Cannot locate code data: " << 0;
        QTest::newRow("missing port") << "missing port" << 3 << "is not available" << 0;
        QTest::newRow("not a device") << "not a device" << 3 << "(not a character device)" << 0;
        QTest::newRow("no greeting") << "no greeting" << 4 << "no greeting" << 0;
        QTest::newRow("short identification") << "short read" << 5 << "" << 0;
        QTest::newRow("another application") << "expect" << 5 << "another application than TAVRA" << 0;
        QTest::newRow("identification only") << "info" << 0 << "" << 0;
        QTest::newRow("wrong option") << "wrong option" << 64 << "Unknown option 'bogus'" << 0;
    }

    // Every way a run ends: its status, its words, and exactly one result in the audit record.
    void exitStatuses()
    {
        QFETCH(QString, cause);
        QFETCH(int, status);
        QFETCH(QString, says);
        QFETCH(int, writes);
        const QString log = folder->Path(QStringLiteral("audit.log"));
        QStringList args{QStringLiteral("--port"), linkPath, QStringLiteral("--log"), log};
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
        QProcess p;
        run(p, args, cause != QLatin1String("no greeting"));
        QCOMPARE(finish(p), status);
        const QByteArray out = p.readAllStandardOutput();
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(err.contains(says), qPrintable(err));
        QCOMPARE(int(radio->Writes.size()), writes);
        if (cause == QLatin1String("missing port"))
            QVERIFY2(err.contains(folder->Path(QStringLiteral("absent"))) && err.contains(QLatin1String("(no such device)")), qPrintable(err));
        QVERIFY(!out.contains("New Firmware is loaded."));
        QVERIFY(!out.contains("tavro-flash:")); // errors are never data
        QFile f(log);
        if (cause == QLatin1String("wrong option")) {
            QVERIFY(!f.exists());
            return;
        }
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QList<QJsonObject> events = CheckedEvents(f.readAll(), args[1]);
        const QList<QJsonObject> results = OfKind(events, "result");
        QCOMPARE(results.size(), 1);
        QCOMPARE(results[0].value(QStringLiteral("status")).toInt(), status);
        QCOMPARE(results[0].value(QStringLiteral("blocks_written")).toInt(), status == 1 ? writes - 1 : 0);
        QCOMPARE(events.last(), results[0]);
    }

    // One whole run in JSON: every line of the schema, in order, and nothing else on standard output.
    void jsonLinesFollowTheSchema()
    {
        QProcess p;
        run(p, {QStringLiteral("--port"), linkPath, QStringLiteral("--json")});
        QCOMPARE(finish(p), 0);
        QCOMPARE(p.readAllStandardError(), QByteArray());
        const QList<QJsonObject> events = CheckedEvents(p.readAllStandardOutput(), linkPath);
        QVERIFY(!events.isEmpty());
        QStringList kinds;
        for (const QJsonObject& o : events)
            kinds << o.value(QStringLiteral("event")).toString();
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
        QCOMPARE(r.value(QStringLiteral("carried_sha256")).toString(),
                 QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex()));
    }

    // A radio that says odd bytes: a zero byte, a byte that is no UTF-8, a backslash, ESC.
    void versionBytesKeptExactly()
    {
        radio->Options().Version = QStringLiteral("1.0") + QChar(0) + QChar(0xFF) + QChar(0x1B);
        radio->Options().Name = QStringLiteral("TA\\VO");
        radio->InstallFactoryFirmware();
        const QString log = folder->Path(QStringLiteral("audit.log"));
        QProcess p;
        run(p, {QStringLiteral("--port"), linkPath, QStringLiteral("--info"), QStringLiteral("--log"), log});
        QCOMPARE(finish(p), 0);
        const QByteArray out = p.readAllStandardOutput();
        QVERIFY2(out.contains("Application in unit: TA\\\\VO\nVersion: 1.0\\x00\\xFF\\x1B\n"), out.constData());
        QVERIFY(!out.contains('\x1b') && !out.contains('\0'));
        QFile f(log);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QList<QJsonObject> events = CheckedEvents(f.readAll(), linkPath);
        const QJsonObject id = OfKind(events, "identified").first();
        QCOMPARE(id.value(QStringLiteral("version")).toString(), QStringLiteral("1.0") + QChar(0) + QStringLiteral("\\xFF") + QChar(0x1B));
        QCOMPARE(id.value(QStringLiteral("application")).toString(), QStringLiteral("TA\\\\VO"));
        QCOMPARE(OfKind(events, "result").first().value(QStringLiteral("installed")), id.value(QStringLiteral("version")));
    }

    void stopSignals_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("status");
        QTest::newRow("Ctrl-C") << int(SIGINT) << 130;
        QTest::newRow("SIGTERM") << int(SIGTERM) << 143;
        QTest::newRow("SIGHUP") << int(SIGHUP) << 129;
    }

    // A signal during the transfer: the block on the wire is answered first, success is never said,
    // and the record says how it ended.
    void stopSignals()
    {
        QFETCH(int, signal);
        QFETCH(int, status);
        radio->Options().Paced = true;
        const QString log = folder->Path(QStringLiteral("audit.log"));
        QProcess p;
        connect(radio.get(), &TVirtualRadio::WriteHandled, this, [&p, signal](int n) {
            if (n == 2)
                ::kill(static_cast<pid_t>(p.processId()), signal);
        });
        run(p, {QStringLiteral("--port"), linkPath, QStringLiteral("--log"), log});
        QCOMPARE(finish(p), status);
        QVERIFY(!p.readAllStandardOutput().contains("New Firmware is loaded."));
        QVERIFY(radio->Writes.size() >= 2 && radio->Writes.size() <= 3);
        QVERIFY(noBlockCutOff());
        QFile f(log);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QList<QJsonObject> results = OfKind(CheckedEvents(f.readAll(), linkPath), "result");
        QCOMPARE(results.size(), 1);
        QCOMPARE(results[0].value(QStringLiteral("status")).toInt(), status);
        QCOMPARE(results[0].value(QStringLiteral("blocks_written")).toInt(), int(radio->Writes.size()));
    }

    // Stopped while waiting for the greeting: it says why and records it.
    void stopBeforeTheGreeting()
    {
        QProcess p;
        run(p, {QStringLiteral("--port"), linkPath, QStringLiteral("--json")}, false);
        QTRY_VERIFY(p.peek(1 << 16).contains("Switch on Tavro"));
        ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        QCOMPARE(finish(p), 143);
        const QList<QJsonObject> events = CheckedEvents(p.readAllStandardOutput(), linkPath);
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
        QFETCH(QString, how);
        radio->Options().Paced = true;
        QByteArray image20 = SmallImage(20 * 1024);
        folder->WriteProgramFile(containerProgram(image20));
        const QString log = folder->Path(QStringLiteral("audit.log"));
        QProcess p;
        QStringList args{QStringLiteral("--port"), linkPath, QStringLiteral("--json")};
        if (how == QLatin1String("pipe")) {
            // As `tavro-flash --json | head -n 6`: the reader leaves during the transfer.
            args << QStringLiteral("--log") << log;
            const QString script = QStringLiteral("\"$0\" \"$@\" | head -n 6 >/dev/null; exit ${PIPESTATUS[0]}");
            p.setProgram(QStringLiteral("bash"));
            p.setArguments(QStringList{QStringLiteral("-c"), script, QStringLiteral(TAVRO_FLASH_PATH)} + args +
                           QStringList{QStringLiteral("--from"), programPath});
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
            p.setStandardOutputFile(QStringLiteral("/dev/full"));
            run(p, args);
        } else {
            args << QStringLiteral("--log") << QStringLiteral("/dev/full");
            run(p, args);
        }
        QCOMPARE(finish(p), 74);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(err.contains(QLatin1String("tavro-flash: cannot write to ")) && err.contains(QLatin1String("No space left on device")) !=
                                                                                    (how == QLatin1String("pipe")),
                 qPrintable(err));
        QVERIFY(noBlockCutOff());
        if (how == QLatin1String("pipe")) {
            QVERIFY2(radio->Writes.size() >= 1 && radio->Writes.size() < 20, qPrintable(QString::number(radio->Writes.size())));
            QFile f(log);
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QList<QJsonObject> results = OfKind(CheckedEvents(f.readAll(), linkPath), "result");
            QCOMPARE(results.size(), 1);
            QCOMPARE(results[0].value(QStringLiteral("status")).toInt(), 74);
        } else {
            QCOMPARE(radio->Writes.size(), 0); // it failed before any radio
        }
    }

    void options_data()
    {
        QTest::addColumn<QStringList>("args"); // PORT stands for the radio's port
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says");
        QTest::newRow("--port=PORT") << QStringList{"--port=PORT", "--info"} << 0 << "Version: 1.00.0";
        QTest::newRow("-- ends the options") << QStringList{"--port", "PORT", "--info", "--"} << 0 << "Version: 1.00.0";
        QTest::newRow("an argument after --") << QStringList{"--port", "PORT", "--", "--info"} << 64 << "unexpected argument --info";
        QTest::newRow("a missing value") << QStringList{"--info", "--port"} << 64 << "--port needs a value";
        QTest::newRow("an option as the value") << QStringList{"--port", "--json"} << 64 << "--port needs a value";
        QTest::newRow("an empty value") << QStringList{"--port=", "--info"} << 64 << "--port needs a value";
        QTest::newRow("a port twice") << QStringList{"--port", "PORT", "--port", "COM2"} << 64 << "--port given more than once";
        QTest::newRow("a wait that is no number") << QStringList{"--port", "PORT", "--wait", "soon"} << 64 << "--wait needs";
        QTest::newRow("a wait too long") << QStringList{"--port", "PORT", "--wait", "4294967296000"} << 64 << "--wait needs";
        QTest::newRow("quiet and verbose") << QStringList{"-q", "-v", "--port", "PORT"} << 64 << "exclude each other";
        QTest::newRow("--version") << QStringList{"--version"} << 0 << "tavro-flash 1.0.0\nlink constants: ";
        QTest::newRow("--help") << QStringList{"--help"} << 0 << "  --expect-app <NAME>";
        QTest::newRow("quiet") << QStringList{"-q", "--port", "PORT", "--info", "--log", "LOG"} << 0 << "radio 1: installed 1.00.0, identified, 0/5 blocks";
    }

    void options()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, says);
        args.replaceInStrings(QStringLiteral("PORT"), linkPath);
        args.replaceInStrings(QStringLiteral("LOG"), folder->Path(QStringLiteral("audit.log")));
        QProcess p;
        run(p, args);
        QCOMPARE(finish(p), status);
        const QByteArray out = p.readAllStandardOutput();
        const QByteArray err = p.readAllStandardError();
        QVERIFY2(QString::fromUtf8(status == 64 ? err : out).contains(says), (out + err).constData());
        if (args.contains(QStringLiteral("-q")) && status == 0)
            QCOMPARE(out.count('\n'), 1);
    }

    // A long wait is a long wait: no overflow into a short one or into none.
    void longWaitHolds()
    {
        QProcess p;
        run(p, {QStringLiteral("--port"), linkPath, QStringLiteral("--wait"), QStringLiteral("4294968")}, false);
        QTest::qWait(2500);
        QCOMPARE(p.state(), QProcess::Running);
        QVERIFY(!p.readAllStandardError().contains("QTimer"));
        p.kill();
        p.waitForFinished();
    }

    // The release file checked on a PC with nothing plugged in.
    void showTheCarriedFirmware()
    {
        QProcess p;
        run(p, {QStringLiteral("--show")}, false);
        QCOMPARE(finish(p), 0);
        QCOMPARE(p.readAllStandardOutput(),
                 QByteArray("version: 1.2.3\napplication: TAVRO\nsize: 6644 bytes\nblocks: 5\nsha256: ") +
                     QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex() + "\n");
        writeProgram(false);
        QProcess none;
        run(none, {QStringLiteral("--show")}, false);
        QCOMPARE(finish(none), 2);
        QVERIFY(none.readAllStandardError().contains("pack one into it with tavro-pack, or name a packed file with --from"));
    }

    // Packed like the updater, tavro-flash carries its own firmware: no --from needed.
    void packedCarriesItsOwnFirmware()
    {
        const QString stripped = folder->Path(QStringLiteral("tavro-flash-stripped"));
        QCOMPARE(QProcess::execute(QStringLiteral("strip"), {QStringLiteral("--strip-debug"), QStringLiteral(TAVRO_FLASH_PATH),
                                                             QStringLiteral("-o"), stripped}), 0);
        const QString packed = folder->Path(QStringLiteral("tavro-flash"));
        QCOMPARE(QProcess::execute(QStringLiteral(TAVRO_PACK_PATH), {stripped, QStringLiteral(TAVRO_DEMO_IMAGE_PATH),
                                                                     QStringLiteral("-o"), packed}), 0);
        QProcess p;
        p.setProgram(packed);
        p.setArguments({QStringLiteral("--port"), linkPath, QStringLiteral("--info")});
        connect(&p, &QProcess::readyReadStandardError, this, [this, &p] {
            if (!p.property("on").toBool()) {
                p.setProperty("on", true);
                radio->SwitchOn();
            }
        });
        p.start();
        QCOMPARE(finish(p), 0);
        const QByteArray out = p.readAllStandardOutput();
        QVERIFY2(out.startsWith("This program contains software version: 2.10.4\n"), out.constData());
        QVERIFY(radio->Writes.isEmpty());
    }

    // The bench: one radio after another, with the firmware file removed and then replaced by
    // another during the run; every radio gets the image read at the start.
    void loopHoldsItsFirmware()
    {
        const QString log = folder->Path(QStringLiteral("audit.log"));
        QProcess p;
        int programmed = 0;
        connect(radio.get(), &TVirtualRadio::WriteHandled, this, [&](int n) {
            if (n % 5 != 0)
                return;
            ++programmed;
            QVERIFY(flashHoldsImage(image));
            if (programmed == 1)
                QFile::remove(programPath);
            if (programmed == 2)
                folder->WriteProgramFile(containerProgram(SmallImage(9000).replace(0, 4, "XXXX")));
            if (programmed < 3)
                nextRadio(300);
            else
                QTimer::singleShot(300, this, [&p] { ::kill(static_cast<pid_t>(p.processId()), SIGINT); });
        });
        run(p, {QStringLiteral("--port"), linkPath, QStringLiteral("--loop"), QStringLiteral("--log"), log});
        QCOMPARE(finish(p, 60000), 0);
        const QByteArray out = p.readAllStandardOutput();
        QVERIFY2(out.contains("radio 1: installed 1.00.0, written, 5/5 blocks"), out.constData());
        QVERIFY(out.contains("radio 3: installed 1.00.0, written, 5/5 blocks"));
        QVERIFY(p.readAllStandardError().endsWith("interrupted while waiting for the next radio, after 3 radio(s), 0 not written\n"));
        QCOMPARE(radio->Writes.size(), 15);
        QFile f(log);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QList<QJsonObject> results = OfKind(CheckedEvents(f.readAll(), linkPath), "result");
        QCOMPARE(results.size(), 3);
        for (const QJsonObject& r : results)
            QCOMPARE(r.value(QStringLiteral("carried")).toString(), QStringLiteral("1.2.3"));
    }

    // The adapter pulled out between radios and plugged back in: said, watched for, reopened, and
    // the next radio is programmed.
    void loopSurvivesALostAdapter()
    {
        QProcess p;
        int programmed = 0;
        connect(radio.get(), &TVirtualRadio::WriteHandled, this, [&](int n) {
            if (n % 5 != 0)
                return;
            if (++programmed == 1) {
                QTimer::singleShot(300, this, [&] {
                    unplug();
                    QTimer::singleShot(1500, this, [&] {
                        QVERIFY(plug());
                        radio->InstallFactoryFirmware();
                    });
                });
            } else {
                QTimer::singleShot(300, this, [&p] { ::kill(static_cast<pid_t>(p.processId()), SIGINT); });
            }
        });
        run(p, {QStringLiteral("--port"), linkPath, QStringLiteral("--loop"), QStringLiteral("--json")});
        // Once it says the port is back, the next radio is switched on.
        QDeadlineTimer deadline(20000);
        while (!p.peek(1 << 20).contains("port_reopened") && !deadline.hasExpired())
            QTest::qWait(20);
        QVERIFY2(p.peek(1 << 20).contains("\"event\":\"port_lost\""), p.peek(1 << 20).constData());
        radio->SwitchOn();
        QCOMPARE(finish(p, 60000), 0);
        const QList<QJsonObject> events = CheckedEvents(p.readAllStandardOutput(), linkPath);
        QCOMPARE(OfKind(events, "result").size(), 2);
        QVERIFY(!OfKind(events, "port_lost").first().value(QStringLiteral("reason")).toString().isEmpty());
        QCOMPARE(radio->Writes.size(), 10);
        QVERIFY(flashHoldsImage(image));
    }
};

QTEST_GUILESS_MAIN(TestFlash)
#include "test_flash.moc"
