#include "IniFile.h"
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestIni : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("RADIO.INI")); }
    void write(const QByteArray& text)
    {
        QFile f(path());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    QByteArray read()
    {
        QFile f(path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    void init() { QFile::remove(path()); }

    void readInteger_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("expected");
        QTest::newRow("decimal") << QByteArray("[Setup]\nCommsPort=20\n") << 20;
        QTest::newRow("negative") << QByteArray("[Setup]\nCommsPort=-1\n") << -1;
        QTest::newRow("hex 0x") << QByteArray("[Setup]\nCommsPort=0x10\n") << 16;
        QTest::newRow("hex $") << QByteArray("[Setup]\nCommsPort=$1f\n") << 31;
        QTest::newRow("hex all ones") << QByteArray("[Setup]\nCommsPort=$FFFFFFFF\n") << -1;
        QTest::newRow("blanks around") << QByteArray("[ Setup ]\r\n  commsport =  7  \r\n") << 7;
        QTest::newRow("not a number") << QByteArray("[Setup]\nCommsPort=COM3\n") << 0;
        QTest::newRow("trailing junk") << QByteArray("[Setup]\nCommsPort=12x\n") << 0;
        QTest::newRow("empty value") << QByteArray("[Setup]\nCommsPort=\n") << 0;
        QTest::newRow("out of range") << QByteArray("[Setup]\nCommsPort=99999999999\n") << 0;
        QTest::newRow("bare prefix") << QByteArray("[Setup]\nCommsPort=0x\n") << 0;
        QTest::newRow("missing key") << QByteArray("[Setup]\nOther=3\n") << 0;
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

    void writeKeepsEverythingElse_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("missing file") << QByteArray() << QByteArray("[Setup]\nCommsPort=5\n");
        QTest::newRow("replaces the line only")
            << QByteArray("; settings\r\n[Ports]\r\nCOM1=/dev/ttyUSB0\r\n\r\n[setup]\r\n  COMMSPORT = 1 ; old\r\nColour=blue\r\n")
            << QByteArray("; settings\r\n[Ports]\r\nCOM1=/dev/ttyUSB0\r\n\r\n[setup]\r\nCommsPort=5\r\nColour=blue\r\n");
        QTest::newRow("adds the key at the end of its section")
            << QByteArray("[Setup]\nColour=blue\n\n[Ports]\nCOM1=/dev/x\n")
            << QByteArray("[Setup]\nColour=blue\nCommsPort=5\n\n[Ports]\nCOM1=/dev/x\n");
        QTest::newRow("adds the section, last line without ending")
            << QByteArray("# mine\n[Ports]\nCOM1=/dev/x") << QByteArray("# mine\n[Ports]\nCOM1=/dev/x\n[Setup]\nCommsPort=5\n");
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
        QCOMPARE(IniReadInteger(path(), QStringLiteral("Setup"), QStringLiteral("CommsPort"), 0), 5);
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
        QDir(dir.path()).rmdir(QStringLiteral("RADIO.INI"));
    }

    void readsStrings()
    {
        write("[Ports]\nCOM1 = /dev/ttyUSB0\ncom2=\"/dev/ttyACM0\"\n");
        QCOMPARE(IniReadString(path(), QStringLiteral("Ports"), QStringLiteral("COM1")), QStringLiteral("/dev/ttyUSB0"));
        QCOMPARE(IniReadString(path(), QStringLiteral("Ports"), QStringLiteral("COM2")), QStringLiteral("/dev/ttyACM0"));
        QCOMPARE(IniReadString(path(), QStringLiteral("Ports"), QStringLiteral("COM3"), QStringLiteral("x")), QStringLiteral("x"));
    }
};

QTEST_GUILESS_MAIN(TestIni)
#include "test_ini.moc"
