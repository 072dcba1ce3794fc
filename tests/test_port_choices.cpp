#include "core/link/PortChoices.h"
#include "tests/support/TestFolder.h"
#include <QFile>
#include <QTest>

Q_DECLARE_METATYPE(QList<TSystemPort>)

namespace {

QList<unsigned> Numbers(const std::vector<TPortChoice>& choices)
{
    QList<unsigned> numbers;
    for (const TPortChoice& choice : choices)
        numbers << choice.Number;
    return numbers;
}

// COM1 to COM16 and then the given ones.
QList<unsigned> FirstSixteenAnd(const QList<unsigned>& more)
{
    QList<unsigned> numbers;
    for (unsigned n = 1; n <= 16; ++n)
        numbers << n;
    return numbers + more;
}

const TPortChoice* Choice(const std::vector<TPortChoice>& choices, unsigned n)
{
    for (const TPortChoice& choice : choices)
        if (choice.Number == n)
            return &choice;
    return nullptr;
}

} // namespace

class TestPortChoices : public QObject {
    Q_OBJECT
private slots:
    void comNumber_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<unsigned>("number");
        QTest::newRow("COM17") << "COM17" << 17u;
        QTest::newRow("device namespace, lower case") << "\\\\.\\com5" << 5u;
        QTest::newRow("COM0") << "COM0" << 0u;
        QTest::newRow("leading zero") << "COM07" << 0u;
        QTest::newRow("no number") << "COM" << 0u;
        QTest::newRow("trailing text") << "COM17x" << 0u;
        QTest::newRow("printer") << "LPT1" << 0u;
        QTest::newRow("device path") << "/dev/ttyUSB0" << 0u;
    }

    void comNumber()
    {
        QFETCH(QString, name);
        QFETCH(unsigned, number);
        QCOMPARE(ComNumber(name), number);
    }

    // Windows: what the system lists, and the saved port.
    void systemListing_data()
    {
        QTest::addColumn<QList<TSystemPort>>("system");
        QTest::addColumn<unsigned>("saved");
        QTest::addColumn<QList<unsigned>>("above16");
        QTest::addColumn<unsigned>("port");
        QTest::addColumn<QString>("toolTip");

        const TSystemPort com1{"COM1", "Communications Port (COM1)", "(Standard port types)", -1, -1};
        const TSystemPort ftdi{"COM23", "USB Serial Port (COM23)", "FTDI", 0x0403, 0x6001};
        const TSystemPort prolific{"COM17", "Prolific USB-to-Serial Comm Port (COM17)", "Prolific", 0x067b, 0x2303};
        const TSystemPort bare{"COM18", "", "", -1, -1};
        const TSystemPort pair{"CNCA0", "com0com - serial port emulator CNCA0", "Vyacheslav Frolov", -1, -1};
        QTest::newRow("nothing above 16: friendly name and maker")
            << QList<TSystemPort>{com1} << 3u << QList<unsigned>{} << 1u << "Communications Port (COM1)\n(Standard port types)";
        QTest::newRow("a port below 17 that is missing")
            << QList<TSystemPort>{com1} << 3u << QList<unsigned>{} << 3u << "COM3 - not present";
        QTest::newRow("adapters above 16 in number order")
            << QList<TSystemPort>{ftdi, com1, prolific} << 0u << QList<unsigned>{17, 23} << 23u << "USB Serial Port (COM23)\nFTDI";
        QTest::newRow("a port the system names without a friendly name")
            << QList<TSystemPort>{bare} << 0u << QList<unsigned>{18} << 18u << "COM18";
        QTest::newRow("a name that is no COM port is no item")
            << QList<TSystemPort>{pair} << 0u << QList<unsigned>{} << 1u << "COM1 - not present";
        QTest::newRow("the saved port, missing")
            << QList<TSystemPort>{prolific} << 40u << QList<unsigned>{17, 40} << 40u << "COM40 - not present";
        QTest::newRow("the saved port, present, once")
            << QList<TSystemPort>{prolific} << 17u << QList<unsigned>{17} << 17u << "Prolific USB-to-Serial Comm Port (COM17)\nProlific";
        QTest::newRow("beyond what the setting holds")
            << QList<TSystemPort>{{"COM300", "", "", -1, -1}} << 256u << QList<unsigned>{256} << 256u << "COM256 - not present";
    }

    void systemListing()
    {
        QFETCH(QList<TSystemPort>, system);
        QFETCH(unsigned, saved);
        QFETCH(QList<unsigned>, above16);
        QFETCH(unsigned, port);
        QFETCH(QString, toolTip);
        const std::vector<TPortChoice> choices = PortChoices(saved, system, TPortListing::System);
        QCOMPARE(Numbers(choices), FirstSixteenAnd(above16));
        const TPortChoice* choice = Choice(choices, port);
        QVERIFY(choice);
        QCOMPARE(choice->ToolTip, toolTip);
        QCOMPARE(choice->Present, !toolTip.endsWith(QLatin1String("not present")));
    }

    // Elsewhere: what [Ports] maps, whether its device is there, and what the system says of it.
    void mappedListing()
    {
#ifdef Q_OS_WIN
        QSKIP("COM names are the system's own on Windows");
#else
        TTestFolder folder;
        const QString adapter = folder.Path(QStringLiteral("ttyUSB0"));
        const QString byId = folder.Path(QStringLiteral("usb-FTDI_FT232R_USB_UART_A1-if00-port0"));
        const QString absent = folder.Path(QStringLiteral("ttyUSB9"));
        QFile(adapter).open(QIODevice::WriteOnly);
        QVERIFY(QFile::link(adapter, byId));
        folder.WriteIni(("[Setup]\nCommsPort=0\n[Ports]\nCOM20=" + absent + "\nCOM17=" + adapter + "\nCOM18=" + byId +
                         "\nCOM5=" + adapter + "\nCOM30=\nJunk=" + adapter + "\n[Other]\nCOM40=" + adapter + "\n").toLocal8Bit());
        const QList<TSystemPort> system{{adapter, "FT232R USB UART", "FTDI", 0x0403, 0x6001}};

        const std::vector<TPortChoice> choices = PortChoices(200, system, TPortListing::Mapped);
        QCOMPARE(Numbers(choices), FirstSixteenAnd({17, 18, 20, 200}));
        const QString what = QStringLiteral("\nFTDI FT232R USB UART, USB 0403:6001");
        QCOMPARE(Choice(choices, 17)->ToolTip, adapter + what);
        QVERIFY(Choice(choices, 17)->Present);
        QCOMPARE(Choice(choices, 18)->ToolTip, byId + " (" + adapter + ")" + what);
        QCOMPARE(Choice(choices, 5)->ToolTip, adapter + what);
        QCOMPARE(Choice(choices, 20)->ToolTip, absent + " - not present");
        QVERIFY(!Choice(choices, 20)->Present);
        QCOMPARE(Choice(choices, 200)->ToolTip, QStringLiteral("/dev/ttyS199 - not present"));
        // Without the system's word on it, the path alone.
        QCOMPARE(Choice(PortChoices(0, {}, TPortListing::Mapped), 17)->ToolTip, adapter);
#endif
    }

    // The system's own list: the ports the Windows runs map (COM1, COM2 and one above 16) are
    // there, and offered as present.
    void theSystemListsItsPorts()
    {
#ifndef Q_OS_WIN
        QSKIP("the system lists COM names on Windows only");
#else
        const QStringList expected = qEnvironmentVariable("TAVRO_LISTED_PORTS").split(QLatin1Char(','), Qt::SkipEmptyParts);
        if (expected.isEmpty())
            QSKIP("TAVRO_LISTED_PORTS names no ports that this system has");
        QStringList listed;
        for (const TSystemPort& port : SystemSerialPorts())
            listed << port.Name;
        TTestFolder folder; // a RADIO.INI of its own, [Ports] or not, changes nothing on Windows
        const std::vector<TPortChoice> choices = PortChoices(1);
        for (const QString& name : expected) {
            QVERIFY2(listed.contains(name), qPrintable(name + " not in " + listed.join(QLatin1Char(' '))));
            const TPortChoice* choice = Choice(choices, ComNumber(name));
            QVERIFY2(choice && choice->Present, qPrintable(name));
        }
        QVERIFY(!Choice(choices, 16)->Present || listed.contains(QStringLiteral("COM16")));
#endif
    }
};

QTEST_GUILESS_MAIN(TestPortChoices)
#include "test_port_choices.moc"
