// The container packer, end to end through its command line, and the updater binary itself.
#include "core/update/Container.h"
#include "tests/support/TestFolder.h"
#include <QFile>
#include <QProcess>
#include <QTest>

// Each test works in a folder of its own, made by init() and dropped by cleanup(), so an output
// file can only come from the test that checks for it. demoImage is read once and shared by the
// tests, which must leave it unchanged.
class TestPack : public QObject {
    Q_OBJECT
    QByteArray demoImage;
    std::unique_ptr<TTestFolder> folder;

    // The marker is joined from two literals at run time, so its five bytes never stand together
    // as one literal in this source.
    static QByteArray Marker() { return QByteArray("H") + "TRSW"; }

    // Returning destroys f, which flushes and closes the file. A packer started afterwards
    // therefore reads all of the bytes.
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = folder->Path(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(bytes);
        return path;
    }

    int pack(const QStringList& args, QString* output = nullptr)
    {
        QProcess p;
        p.start(QStringLiteral(TAVRO_PACK_PATH), args);
        p.waitForFinished(30000);
        // Both streams are joined, standard output first, so a test finds a message whichever
        // stream carries it.
        if (output)
            *output = QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
        // A crash gives -1, which cannot be mistaken for the exit codes 0, 1 and 2 that the tests
        // expect.
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

private slots:
    void initTestCase()
    {
        QFile f(QStringLiteral(TAVRO_DEMO_IMAGE_PATH));
        QVERIFY(f.open(QIODevice::ReadOnly));
        demoImage = f.readAll();
    }

    void init() { folder = std::make_unique<TTestFolder>(); }
    void cleanup() { folder.reset(); }

    void programsHoldNoMarker_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("tavro-updater") << QStringLiteral(TAVRO_UPDATER_PATH);
        QTest::newRow("tavro-flash") << QStringLiteral(TAVRO_FLASH_PATH);
    }

    void programsHoldNoMarker()
    {
        QFETCH(QString, program);
        QFile f(program);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        // Without this check, an empty file would pass the search below.
        QVERIFY(bytes.size() > 1000);
        QCOMPARE(bytes.indexOf(Marker()), -1);
    }

    void roundTrip()
    {
        const QString updater = write(QStringLiteral("updater"), QByteArray(20000, 'u'));
        const QString firmware = write(QStringLiteral("firmware.bin"), demoImage);
        QString out;
        QCOMPARE(pack({updater, firmware, QStringLiteral("-o"), folder->Path(QStringLiteral("tavro-updater"))}, &out), 0);
        QVERIFY2(out.contains(QLatin1String("firmware version: 2.10.4")), qPrintable(out));
        QVERIFY(!out.contains(QLatin1String("warning")));
        const TContainerResult r = LocateContainer(); // the folder's program file is the packed output
        QVERIFY(r.Found);
        QCOMPARE(r.Length, int(demoImage.size()));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(ImageBuffer), int(demoImage.size())), demoImage);
        QCOMPARE(QString::fromStdString(CarriedVersion(r)), QStringLiteral("2.10.4"));
    }

    void refusals_data()
    {
        QTest::addColumn<QByteArray>("updater");
        QTest::addColumn<QByteArray>("firmware");
        QTest::addColumn<QString>("message");
        // 256 KiB is 262144 bytes, so this firmware is one byte too long.
        QTest::newRow("firmware over 256 KiB") << QByteArray(1000, 'u') << QByteArray(262145, 1) << "262144";
        QTest::newRow("updater already holds the marker") << QByteArray(1000, 'u') + Marker() + QByteArray(50, 0)
                                                          << QByteArray(100, 1) << "marker";
        // The updater has 4194193 bytes. With 100 of firmware and the 13 counted here, the output
        // would be 4194306 bytes, one too many. largestOutputThatFits() takes one byte less and
        // must succeed.
        QTest::newRow("output over 4,194,305 bytes") << QByteArray(4194305 - 13 - 99, 'u') << QByteArray(100, 1) << "4194305";
        QTest::newRow("an empty firmware") << QByteArray(1000, 'u') << QByteArray() << "empty";
        QTest::newRow("a firmware of only 0xFF") << QByteArray(1000, 'u') << QByteArray(8192, char(0xFF)) << "0xFF";
    }

    void refusals()
    {
        QFETCH(QByteArray, updater);
        QFETCH(QByteArray, firmware);
        QFETCH(QString, message);
        QString out;
        const QString output = folder->Path(QStringLiteral("out"));
        QCOMPARE(pack({write(QStringLiteral("u"), updater), write(QStringLiteral("f"), firmware), QStringLiteral("-o"), output}, &out), 1);
        QVERIFY2(out.contains(QLatin1String("refused")) && out.contains(message), qPrintable(out));
        // A refusal must leave no output file behind, not even a partial one.
        QVERIFY(!QFile::exists(output));
    }

    // A single byte other than 0xFF is something to write.
    void oneByteToWriteIsEnough()
    {
        QByteArray lastByte(8192, char(0xFF));
        // The byte to write is the very last one, so a scan that stopped early would wrongly
        // refuse this image.
        lastByte[8191] = 0x00;
        QCOMPARE(pack({write(QStringLiteral("u"), QByteArray(1000, 'u')), write(QStringLiteral("f"), lastByte), QStringLiteral("-o"),
                       folder->Path(QStringLiteral("tavro-updater"))}), 0);
        QVERIFY(LocateContainer().Found);
    }

    void largestOutputThatFits()
    {
        QString out;
        // 4194192 bytes of updater, 100 of firmware and 13 more make exactly 4194305, the largest
        // size accepted.
        QCOMPARE(pack({write(QStringLiteral("u"), QByteArray(4194305 - 13 - 100, 'u')), write(QStringLiteral("f"), QByteArray(100, 1)),
                       QStringLiteral("-o"), folder->Path(QStringLiteral("tavro-updater"))}, &out), 0);
        QVERIFY(LocateContainer().Found);
    }

    void unreadableInputAndUsage()
    {
        QString out;
        // Exit code 1 stands for input that was refused or could not be read, 2 for a wrong
        // command line, and asking for help counts as success.
        QCOMPARE(pack({folder->Path(QStringLiteral("missing")), write(QStringLiteral("f"), QByteArray(10, 1)), QStringLiteral("-o"),
                       folder->Path(QStringLiteral("out"))}, &out), 1);
        QVERIFY2(out.contains(QLatin1String("cannot read the updater")), qPrintable(out));
        QCOMPARE(pack({QStringLiteral("only-one")}, &out), 2);
        QCOMPARE(pack({QStringLiteral("--help")}, &out), 0);
        QVERIFY(out.contains(QLatin1String("Usage: tavro-pack UPDATER FIRMWARE -o OUTPUT")));
    }

    void warnsWhenTheVersionCountIsNot6()
    {
        QByteArray firmware(100, 0x20);
        // Byte 22 holds 4 where 6 is expected. The packer only warns about it and still ends with
        // 0.
        firmware[22] = 4;
        QString out;
        QCOMPARE(pack({write(QStringLiteral("u"), QByteArray(100, 'u')), write(QStringLiteral("f"), firmware), QStringLiteral("-o"),
                       folder->Path(QStringLiteral("out"))}, &out), 0);
        QVERIFY2(out.contains(QLatin1String("warning")), qPrintable(out));
    }
};

// The guiless main creates no GUI application, so these tests run without a display.
QTEST_GUILESS_MAIN(TestPack)
#include "test_pack.moc"
