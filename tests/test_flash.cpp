// tavro-flash end to end: the real program, run as a script runs it, against the virtual radio.
#include "core/update/TavroConstants.h"
#include "tests/support/TestFolder.h"
#include "tests/support/UpdaterRig.h"
#include "tools/pack/PackContainer.h"
#include "tools/radio/VirtualRadio.h"
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <signal.h>

class TestFlash : public QObject {
    Q_OBJECT
    std::unique_ptr<TTestFolder> folder;
    std::unique_ptr<TVirtualRadio> radio;
    QByteArray image = SmallImage(6 * 1024 + 500);
    QString programPath;

    void writeProgram(bool container)
    {
        QByteArray program(3000, 'p');
        if (container) {
            const std::vector<std::uint8_t> plain(image.begin(), image.end());
            const std::vector<std::uint8_t> c = pack::MakeContainer(plain, TavroImageKey1, TavroImageKey2);
            program += QByteArray(reinterpret_cast<const char*>(c.data()), static_cast<int>(c.size()));
        }
        folder->WriteProgramFile(program);
    }

    // Starts tavro-flash; the radio is switched on once it asks for that.
    void run(QProcess& p, QStringList args, bool switchOn = true)
    {
        args << QStringLiteral("--from") << programPath;
        p.setProgram(QStringLiteral(TAVRO_FLASH_PATH));
        p.setArguments(args);
        if (switchOn) {
            connect(&p, &QProcess::readyReadStandardOutput, this, [this, &p] {
                if (p.property("on").toBool())
                    return;
                if (p.peek(1 << 16).contains("Switch on Tavro")) {
                    p.setProperty("on", true);
                    radio->SwitchOn();
                }
            });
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

    bool flashHoldsImage() const
    {
        const QByteArray flash = radio->Flash();
        for (int at = 0; at < image.size(); at += 1024) {
            QByteArray want = image.mid(at, 1024);
            want += QByteArray(1024 - want.size(), char(0xFF));
            if (want != QByteArray(1024, char(0xFF)) && flash.mid(at, 1024) != want)
                return false;
        }
        return true;
    }

private slots:
    void init()
    {
        folder = std::make_unique<TTestFolder>();
        programPath = folder->Path(QStringLiteral("tavro-updater"));
        writeProgram(true);
        TRadioOptions options;
        options.StatusIntervalMs = 0;
        radio = std::make_unique<TVirtualRadio>(options);
        QVERIFY(radio->Start());
    }

    void cleanup()
    {
        radio.reset();
        folder.reset();
    }

    void fullWrite()
    {
        QProcess p;
        run(p, {QStringLiteral("--port"), radio->SlavePath()});
        QCOMPARE(finish(p), 0);
        const QByteArray out = p.readAllStandardOutput();
        QVERIFY2(out.contains("This program contains software version:"), out.constData());
        QVERIFY(out.contains("Application in unit: TAVRO\nVersion: 1.00.0\n"));
        QVERIFY(out.contains("Sending new Tavro firmware..."));
        QVERIFY(out.endsWith("New Firmware is loaded.\nFinished...\nDisconnect RS232 link from device\n"
                             "and restart device to verify operation.\nRepeat programming if required.\n"));
        QVERIFY(out.contains("100% (5/5 blocks"));
        QVERIFY2(!out.contains('\r'), "a log gets no carriage returns");
        QCOMPARE(radio->Writes.size(), 5);
        QVERIFY(flashHoldsImage());
    }

    void exitStatuses_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says"); // on standard output or standard error
        QTest::addColumn<int>("writes");
        QTest::newRow("refused block") << "refuse" << 1 << "Program write failed - please repeat" << 3;
        QTest::newRow("silent radio") << "silent" << 1 << "Program write failed - please repeat" << 2;
        QTest::newRow("no container") << "no container" << 2 << "Cannot locate code data" << 0;
        QTest::newRow("missing port") << "missing port" << 3 << "is not available" << 0;
        QTest::newRow("no greeting") << "no greeting" << 4 << "no greeting" << 0;
        QTest::newRow("short identification") << "short read" << 5 << "Cannot read from device. Please try again." << 0;
        QTest::newRow("identification only") << "info" << 0 << "Version: 1.00.0" << 0;
        QTest::newRow("wrong option") << "wrong option" << 64 << "unknown option --bogus" << 0;
    }

    void exitStatuses()
    {
        QFETCH(QString, cause);
        QFETCH(int, status);
        QFETCH(QString, says);
        QFETCH(int, writes);
        QStringList args{QStringLiteral("--port"), radio->SlavePath()};
        if (cause == QLatin1String("refuse"))
            radio->Options().RefuseAt = 3;
        else if (cause == QLatin1String("silent"))
            radio->Options().SilentAt = 2;
        else if (cause == QLatin1String("no container"))
            writeProgram(false);
        else if (cause == QLatin1String("missing port"))
            args = QStringList{QStringLiteral("--port"), folder->Path(QStringLiteral("absent"))};
        else if (cause == QLatin1String("no greeting"))
            args << QStringLiteral("--wait") << QStringLiteral("1");
        else if (cause == QLatin1String("short read"))
            radio->Options().ShortRead = 100;
        else if (cause == QLatin1String("info"))
            args << QStringLiteral("--info");
        else if (cause == QLatin1String("wrong option"))
            args << QStringLiteral("--bogus");
        QProcess p;
        run(p, args, cause != QLatin1String("no greeting"));
        QCOMPARE(finish(p), status);
        const QString all = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
        QVERIFY2(all.contains(says), qPrintable(all));
        QCOMPARE(int(radio->Writes.size()), writes);
        if (cause == QLatin1String("missing port"))
            QVERIFY(all.contains(folder->Path(QStringLiteral("absent"))));
        QVERIFY(!all.contains(QLatin1String("New Firmware is loaded.")));
    }

    void jsonIsOneObjectPerLine()
    {
        QProcess p;
        run(p, {QStringLiteral("--port"), radio->SlavePath(), QStringLiteral("--json")});
        QCOMPARE(finish(p), 0);
        const QList<QByteArray> lines = p.readAllStandardOutput().split('\n');
        QStringList events;
        for (const QByteArray& line : lines) {
            if (line.isEmpty())
                continue;
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
            QVERIFY2(error.error == QJsonParseError::NoError && doc.isObject(), line.constData());
            events << doc.object().value(QStringLiteral("event")).toString();
            if (events.back() == QLatin1String("result")) {
                QCOMPARE(doc.object().value(QStringLiteral("result")).toString(), QStringLiteral("written"));
                QCOMPARE(doc.object().value(QStringLiteral("installed")).toString(), QStringLiteral("1.00.0"));
            }
        }
        QCOMPARE(events.first(), QStringLiteral("carried"));
        QVERIFY(events.contains(QStringLiteral("greeting")) && events.contains(QStringLiteral("identified")));
        QVERIFY(events.contains(QStringLiteral("progress")));
        QCOMPARE(events.last(), QStringLiteral("result"));
    }

    // Ctrl-C during the transfer: the block on the wire is answered first, and success is never said.
    void interruptDuringTheTransfer()
    {
        radio->Options().Paced = true;
        QProcess p;
        connect(radio.get(), &TVirtualRadio::WriteHandled, this, [&p](int n) {
            if (n == 2)
                ::kill(static_cast<pid_t>(p.processId()), SIGINT);
        });
        run(p, {QStringLiteral("--port"), radio->SlavePath()});
        QCOMPARE(finish(p), 130);
        const QByteArray out = p.readAllStandardOutput();
        QVERIFY(!out.contains("New Firmware is loaded."));
        QVERIFY(radio->Writes.size() >= 2 && radio->Writes.size() <= 3);
        for (const TWriteRecord& w : radio->Writes)
            QCOMPARE(int(w.Reply), 0x0D); // nothing was cut off mid-block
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
        p.start(packed, {QStringLiteral("--port"), radio->SlavePath(), QStringLiteral("--info")});
        connect(&p, &QProcess::readyReadStandardOutput, this, [this, &p] {
            if (!p.property("on").toBool() && p.peek(1 << 16).contains("Switch on Tavro")) {
                p.setProperty("on", true);
                radio->SwitchOn();
            }
        });
        QCOMPARE(finish(p), 0);
        const QByteArray out = p.readAllStandardOutput();
        QVERIFY2(out.startsWith("This program contains software version: 2.10.4\n"), out.constData());
        QVERIFY(radio->Writes.isEmpty());
    }

    void loopProgramsOneRadioAfterAnother()
    {
        QProcess p;
        int programmed = 0;
        connect(radio.get(), &TVirtualRadio::WriteHandled, this, [&](int n) {
            if (n % 5 != 0)
                return;
            ++programmed;
            // The next radio on the bench: this one off, the other on.
            QTimer::singleShot(300, this, [&] {
                radio->SwitchOff();
                radio->InstallFactoryFirmware();
                if (programmed < 2)
                    radio->SwitchOn();
                else
                    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
            });
        });
        run(p, {QStringLiteral("--port"), radio->SlavePath(), QStringLiteral("--loop")});
        QCOMPARE(finish(p, 60000), 0);
        const QByteArray out = p.readAllStandardOutput();
        QVERIFY2(out.contains("radio 1: installed 1.00.0, written"), out.constData());
        QVERIFY(out.contains("radio 2: installed 1.00.0, written"));
        QCOMPARE(radio->Writes.size(), 10);
    }
};

QTEST_GUILESS_MAIN(TestFlash)
#include "test_flash.moc"
