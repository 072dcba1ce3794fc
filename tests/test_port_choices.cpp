/*
 * Checks how the list of selectable COM ports is put together from what the system reports, what
 * [Ports] in the settings file maps and which USB adapters a device folder holds. The tests hand
 * made-up port, device and registry records to the listing functions and compare the resulting
 * numbers, labels and tooltips, so only the last test depends on ports the machine really has.
 * Tests of mapped ports first create a TTestFolder and write its settings file, since
 * PortChoices() takes the mappings from there; the folder has to live until the call is done.
 * Tests for another platform's kind of listing skip themselves.
 */
#include "core/link/PortChoices.h"
#include "core/link/UsbAdapters.h"
#include "core/link/win32/WindowsPortList.h"
#include "tests/support/TestFolder.h"
#include <QDir>
#include <QFile>
#include <QTest>

// These declarations let the test data tables carry the types through addColumn() and QFETCH.
Q_DECLARE_METATYPE(QList<TSystemPort>)
Q_DECLARE_METATYPE(TRegistryValue)

namespace {

// The order and any repeats are kept, so comparing the result also checks sorting and that no
// number is offered twice.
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

// The pointer leads into the given vector and is valid only as long as that vector. It is null
// when the number is not offered, so a test that is not sure of the item checks it first.
const TPortChoice* Choice(const std::vector<TPortChoice>& choices, unsigned n)
{
    for (const TPortChoice& choice : choices)
        if (choice.Number == n)
            return &choice;
    return nullptr;
}

// A registry value as the system may return it: UTF-16LE, with or without its terminating zero.
TRegistryValue Value(const QString& text, bool terminated = true, unsigned type = 1)
{
    // The type decides whether the bytes count as text. The tests use 1 for a string and 7 for a
    // list of strings, and expect no text from types 3 and 4.
    TRegistryValue v;
    v.Present = true;
    v.Type = type;
    for (const QChar c : text) {
        // The low byte goes first: 'C', U+0043, becomes the bytes 43 00.
        v.Bytes += char(c.unicode() & 0xFF);
        v.Bytes += char(c.unicode() >> 8);
    }
    // The terminator is one UTF-16 character, hence two zero bytes.
    if (terminated)
        v.Bytes += QByteArray(2, 0);
    return v;
}

// An empty friendly name, maker or hardware id leaves that value as the entry's default has it,
// like a device without such a registry value.
TDeviceEntry Device(const QString& cls, const TRegistryValue& portName, const QString& friendly, const QString& maker = {},
                    const QString& hardwareId = {})
{
    TDeviceEntry d;
    d.Class = cls;
    d.PortName = portName;
    if (!friendly.isEmpty())
        d.FriendlyName = Value(friendly);
    if (!maker.isEmpty())
        d.Manufacturer = Value(maker);
    // A hardware id is a list of strings separated by zero characters. The second entry is there
    // so that a reader that runs past the first one shows up.
    if (!hardwareId.isEmpty())
        d.HardwareId = Value(hardwareId + QChar(0) + QStringLiteral("USB\\COMPATIBLE"), true, 7);
    return d;
}

// Matches the name exactly, including its case, and returns a pointer into the given list, or null
// if no port has that name.
const TSystemPort* Port(const QList<TSystemPort>& ports, const QString& name)
{
    for (const TSystemPort& p : ports)
        if (p.Name == name)
            return &p;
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
        // 0 means that the name is no usable COM port, so COM0 cannot be told from a printer or a
        // device path and is never offered.
        QTest::newRow("COM0") << "COM0" << 0u;
        // COM07 is refused instead of being read as 7, so each port has a single accepted number
        // spelling.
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
        // above16 holds the numbers expected after COM1 to COM16. port and toolTip then pick one
        // choice to look at closely.
        QTest::addColumn<QList<unsigned>>("above16");
        QTest::addColumn<unsigned>("port");
        QTest::addColumn<QString>("toolTip");

        // The members are the name, description, maker, vendor id, product id and serial number.
        // An id of -1 stands for a port without USB ids.
        const TSystemPort com1{"COM1", "Communications Port (COM1)", "(Standard port types)", -1, -1, ""};
        const TSystemPort ftdi{"COM23", "USB Serial Port (COM23)", "FTDI", 0x0403, 0x6001, ""};
        const TSystemPort prolific{"COM17", "Prolific USB-to-Serial Comm Port (COM17)", "Prolific", 0x067b, 0x2303, ""};
        const TSystemPort bare{"COM18", "", "", -1, -1, ""};
        const TSystemPort pair{"CNCA0", "com0com - serial port emulator CNCA0", "Vyacheslav Frolov", -1, -1, ""};
        QTest::newRow("nothing above 16: friendly name and maker")
            << QList<TSystemPort>{com1} << 3u << QList<unsigned>{} << 1u << "Communications Port (COM1)\n(Standard port types)";
        // COM3 is among the first sixteen, which are always offered, so saving it adds no item. It
        // is only marked as not present.
        QTest::newRow("a port below 17 that is missing")
            << QList<TSystemPort>{com1} << 3u << QList<unsigned>{} << 3u << "COM3 - not present";
        // The system names COM23 before COM17, but the choices come sorted by number. A saved port
        // of 0 adds nothing.
        QTest::newRow("adapters above 16 in number order")
            << QList<TSystemPort>{ftdi, com1, prolific} << 0u << QList<unsigned>{17, 23} << 23u << "USB Serial Port (COM23)\nFTDI";
        // With no description and no maker, the tooltip falls back to the port's name.
        QTest::newRow("a port the system names without a friendly name")
            << QList<TSystemPort>{bare} << 0u << QList<unsigned>{18} << 18u << "COM18";
        QTest::newRow("a name that is no COM port is no item")
            << QList<TSystemPort>{pair} << 0u << QList<unsigned>{} << 1u << "COM1 - not present";
        // The saved port stays selectable while it is unplugged, so COM40 follows COM17 although
        // the system does not list it.
        QTest::newRow("the saved port, missing")
            << QList<TSystemPort>{prolific} << 40u << QList<unsigned>{17, 40} << 40u << "COM40 - not present";
        QTest::newRow("the saved port, present, once")
            << QList<TSystemPort>{prolific} << 17u << QList<unsigned>{17} << 17u << "Prolific USB-to-Serial Comm Port (COM17)\nProlific";
        // 256 is the highest number offered. The system's COM300 is left out, while the saved
        // COM256 is kept.
        QTest::newRow("beyond what the setting holds")
            << QList<TSystemPort>{{"COM300", "", "", -1, -1, ""}} << 256u << QList<unsigned>{256} << 256u << "COM256 - not present";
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
        // The tooltip's ending also tells what Present must be, so the data needs no column for
        // it.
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
        // The link gives one device two names. COM17 maps the device itself and COM18 the link.
        QVERIFY(QFile::link(adapter, byId));
        // COM30 has no device, Junk is no COM name and COM40 stands in another section, so none of
        // the three becomes an item. COM5 is offered anyway and only gains a device. The lines are
        // out of order to show that the result is sorted.
        folder.WriteIni(("[Setup]\nCommsPort=0\n[Ports]\nCOM20=" + absent + "\nCOM17=" + adapter + "\nCOM18=" + byId +
                         "\nCOM5=" + adapter + "\nCOM30=\nJunk=" + adapter + "\n[Other]\nCOM40=" + adapter + "\n").toLocal8Bit());
        const QList<TSystemPort> system{{adapter, "FT232R USB UART", "FTDI", 0x0403, 0x6001, ""}};

        const std::vector<TPortChoice> choices = PortChoices(200, system, TPortListing::Mapped);
        // The saved port comes from the argument 200, not from CommsPort in the file. It is added
        // as the last item although nothing maps it.
        QCOMPARE(Numbers(choices), FirstSixteenAnd({17, 18, 20, 200}));
        // The ids are shown as four hexadecimal digits with leading zeros, so 0x0403 appears as
        // 0403.
        const QString what = QStringLiteral("\nFTDI FT232R USB UART, USB 0403:6001");
        QCOMPARE(Choice(choices, 17)->ToolTip, adapter + what);
        QVERIFY(Choice(choices, 17)->Present);
        // For a link, the tooltip shows the mapped name first and the device it leads to in
        // brackets. The system's description is found through that device.
        QCOMPARE(Choice(choices, 18)->ToolTip, byId + " (" + adapter + ")" + what);
        QCOMPARE(Choice(choices, 5)->ToolTip, adapter + what);
        QCOMPARE(Choice(choices, 20)->ToolTip, absent + " - not present");
        QVERIFY(!Choice(choices, 20)->Present);
        // A port that nothing maps stands for the serial device numbered one lower, so COM200 is
        // /dev/ttyS199.
        QCOMPARE(Choice(choices, 200)->ToolTip, QStringLiteral("/dev/ttyS199 - not present"));
        // Without the system's word on it, the path alone.
        QCOMPARE(Choice(PortChoices(0, {}, TPortListing::Mapped), 17)->ToolTip, adapter);
#endif
    }

    // Windows' list from a fake registry: every class that has a PortName, the values read within
    // the size returned, names trimmed, each port once.
    void windowsListing()
    {
        // com3 repeats COM3 in lower case and LPT1 is no serial port, so these five names yield
        // three ports: COM1, COM3 and COM4.
        QStringList dos{QStringLiteral("COM1"), QStringLiteral("COM3"), QStringLiteral("LPT1"), QStringLiteral("COM4"),
                        QStringLiteral("com3")};
        // Adds 256 more names, COM10 to COM265, which run past the highest number that can be
        // offered.
        for (int n = 10; n < 266; ++n)
            dos << QStringLiteral("COM%1").arg(n);
        // The first entry's port name ends in blanks. Unless they are trimmed, it would not match
        // COM3 and the port would lose its description and USB ids.
        const QList<TDeviceEntry> devices{
            Device(QStringLiteral("Ports"), Value(QStringLiteral("COM3  ")), QStringLiteral("USB Serial Port (COM3)"), QStringLiteral("FTDI"),
                   QStringLiteral("USB\\VID_0403&PID_6001&REV_0600")),
            // A USB CDC device that installs as a modem.
            Device(QStringLiteral("Modem"), Value(QStringLiteral("COM4"), false), QStringLiteral("Nokia USB Modem"), QStringLiteral("Nokia")),
            // The same COM name again, say a stale record: the first keeps its name.
            Device(QStringLiteral("Ports"), Value(QStringLiteral("COM3")), QStringLiteral("Old adapter (COM3)"), QStringLiteral("Other")),
            // A value without its terminating zero, and one whose type holds no text.
            Device(QStringLiteral("Bluetooth"), Value(QStringLiteral("COM42"), false), QStringLiteral("Standard Serial over Bluetooth link (COM42)")),
            Device(QStringLiteral("Ports"), Value(QStringLiteral("COM1000"), true, 3), QStringLiteral("not text")),
            Device(QStringLiteral("Ports"), Value(QStringLiteral("LPT1")), QStringLiteral("Printer Port (LPT1)")),
        };
        const QList<TSystemPort> ports = WindowsSerialPorts(dos, devices);
        // 259 ports: the three single ones and the 256 added by the loop. The device records add
        // none, because COM3, COM4 and COM42 are among the names already.
        QCOMPARE(ports.size(), 3 + 256);
        const TSystemPort* ftdi = Port(ports, QStringLiteral("COM3"));
        QVERIFY(ftdi);
        QCOMPARE(ftdi->Description, QStringLiteral("USB Serial Port (COM3)"));
        QCOMPARE(ftdi->Manufacturer, QStringLiteral("FTDI"));
        // The ids are read as hexadecimal digits from the hardware id text, VID_0403 and PID_6001.
        QCOMPARE(ftdi->VendorId, 0x0403);
        QCOMPARE(ftdi->ProductId, 0x6001);
        QCOMPARE(Port(ports, QStringLiteral("COM4"))->Description, QStringLiteral("Nokia USB Modem"));
        QCOMPARE(Port(ports, QStringLiteral("COM42"))->Description, QStringLiteral("Standard Serial over Bluetooth link (COM42)"));
        // This value has a type that holds no text, so the record gives no port even though its
        // bytes would spell a COM name.
        QCOMPARE(Port(ports, QStringLiteral("COM1000")), nullptr);
        QCOMPARE(Port(ports, QStringLiteral("LPT1")), nullptr);
        // A name without a device record is still a port. It only lacks a description.
        QCOMPARE(Port(ports, QStringLiteral("COM265"))->Description, QString());
        // Offered: COM1 to COM16, then every present one up to COM256, with its name.
        const std::vector<TPortChoice> choices = PortChoices(1, ports, TPortListing::System);
        // 256 choices in all. COM257 to COM265 are in the system's list but are not offered.
        QCOMPARE(int(choices.size()), 16 + (256 - 16));
        QCOMPARE(Choice(choices, 4)->ToolTip, QStringLiteral("Nokia USB Modem\nNokia"));
        QVERIFY(Choice(choices, 256)->Present);
    }

    void registryText_data()
    {
        QTest::addColumn<TRegistryValue>("value");
        QTest::addColumn<QString>("text");
        // COM7 without a terminator takes 8 bytes. Cutting one leaves three whole characters and
        // half of the fourth, and that half is dropped.
        TRegistryValue odd = Value(QStringLiteral("COM7"), false);
        odd.Bytes.chop(1); // half a character at the end
        TRegistryValue garbage = Value(QStringLiteral("COM8"));
        garbage.Bytes += Value(QStringLiteral("XYZ"), false).Bytes; // what lies behind the zero is not read
        QTest::newRow("terminated") << Value(QStringLiteral("COM5")) << "COM5";
        QTest::newRow("not terminated") << Value(QStringLiteral("COM6"), false) << "COM6";
        QTest::newRow("an odd byte count") << odd << "COM";
        QTest::newRow("bytes behind the zero") << garbage << "COM8";
        QTest::newRow("blanks around") << Value(QStringLiteral(" COM9 ")) << "COM9";
        // For a list, reading ends at the first zero character, so only the first entry counts.
        QTest::newRow("a list's first entry") << Value(QStringLiteral("A") + QChar(0) + QStringLiteral("B"), true, 7) << "A";
        // The bytes spell COM1, but the type is not a text type, so the result is empty.
        QTest::newRow("not text") << Value(QStringLiteral("COM1"), true, 4) << "";
        QTest::newRow("empty") << Value(QString(), false) << "";
    }

    void registryText()
    {
        QFETCH(TRegistryValue, value);
        QFETCH(QString, text);
        QCOMPARE(RegistryText(value), text);
    }

    // Linux: the adapters plugged in, found in a device folder, with their by-id names.
    void usbAdaptersInAFolder()
    {
#ifdef Q_OS_WIN
        QSKIP("USB adapters are listed by Windows itself");
#endif
        TTestFolder folder;
        const QString dev = folder.Path(QStringLiteral("dev"));
        QVERIFY(QDir().mkpath(dev + QStringLiteral("/serial/by-id")));
        // ttyS0 is not a USB adapter and must be left out. ttyUSBx has no number, yet it is
        // listed. ttyUSB10 and ttyUSB2 test the sorting.
        for (const char* name : {"ttyUSB0", "ttyUSB10", "ttyUSB2", "ttyACM0", "ttyS0", "ttyUSBx"})
            QFile(dev + QLatin1Char('/') + QLatin1String(name)).open(QIODevice::WriteOnly);
        const QString byId = dev + QStringLiteral("/serial/by-id/usb-FTDI_FT232R_USB_UART_A1234-if00-port0");
        // A relative target is resolved from the link's own folder, so ../../ttyUSB0 leads from
        // serial/by-id back up to the device folder.
        QVERIFY(QFile::link(QStringLiteral("../../ttyUSB0"), byId));
        // The second record has the same file name in another folder. Its details must not end up
        // with the adapter, so the match has to use the whole path.
        const QList<TSystemPort> system{{dev + QStringLiteral("/ttyUSB0"), "FT232R USB UART", "FTDI", 0x0403, 0x6001, "A1234"},
                                        {QStringLiteral("/elsewhere/ttyUSB0"), "x", "y", 1, 2, ""}};
        const QList<TUsbAdapter> adapters = UsbAdapters(dev, system);
        QStringList names;
        for (const TUsbAdapter& a : adapters)
            names << a.ShortName();
        // Numbers are compared as numbers, which puts ttyUSB2 before ttyUSB10. A plain text sort
        // would reverse them.
        QCOMPARE(names, QStringList({"ttyACM0", "ttyUSB0", "ttyUSB2", "ttyUSB10", "ttyUSBx"}));
        QCOMPARE(adapters[1].ById, byId);
        QCOMPARE(adapters[1].MapName(), byId);
        QCOMPARE(adapters[1].SerialNumber, QStringLiteral("A1234"));
        // An adapter without a by-id link is mapped by its device path instead.
        QCOMPARE(adapters[0].MapName(), dev + QStringLiteral("/ttyACM0"));
    }

    // Linux: an adapter that nothing maps is offered under the next free number, labelled with its
    // device; one that [Ports] maps (by its device or its by-id name) is not offered twice.
    void adaptersOffered()
    {
#ifdef Q_OS_WIN
        QSKIP("COM names are the system's own on Windows");
#endif
        TTestFolder folder;
        const QString dev = folder.Path(QStringLiteral("dev"));
        QVERIFY(QDir().mkpath(dev + QStringLiteral("/serial/by-id")));
        for (const char* name : {"ttyUSB0", "ttyUSB1", "ttyACM0"})
            QFile(dev + QLatin1Char('/') + QLatin1String(name)).open(QIODevice::WriteOnly);
        const QString byId = dev + QStringLiteral("/serial/by-id/usb-FTDI_FT232R_USB_UART_A1234-if00-port0");
        QVERIFY(QFile::link(dev + QStringLiteral("/ttyUSB1"), byId));
        // COM17 is mapped to a device that is not there, COM19 is the saved port, COM5 maps ttyUSB0.
        folder.WriteIni(("[Setup]\nCommsPort=18\n[Ports]\nCOM17=" + folder.Path(QStringLiteral("gone")) + "\nCOM5=" + dev +
                         "/ttyUSB0\n").toLocal8Bit());
        const QList<TSystemPort> system{{dev + QStringLiteral("/ttyUSB1"), "FT232R USB UART", "FTDI", 0x0403, 0x6001, "A1234"}};
        // ttyUSB0 drops out because COM5 maps it. ttyACM0 comes first and gets 18, since 17 is
        // taken by its mapping even though that device is gone. 19 belongs to the saved port, so
        // ttyUSB1 gets 20.
        const std::vector<TPortChoice> choices = PortChoices(19, system, TPortListing::Mapped, UsbAdapters(dev, system));
        QCOMPARE(Numbers(choices), FirstSixteenAnd({17, 18, 19, 20}));
        QCOMPARE(Choice(choices, 5)->Label, QStringLiteral("COM5")); // COM1 to COM16 keep their names
        // MapTo is filled only for an adapter that has no mapping yet. It names what choosing the
        // item would write to [Ports].
        QVERIFY(Choice(choices, 5)->MapTo.isEmpty());
        QVERIFY(!Choice(choices, 17)->Present);
        QCOMPARE(Choice(choices, 18)->Label, QStringLiteral("COM18 ttyACM0"));
        QCOMPARE(Choice(choices, 18)->MapTo, dev + QStringLiteral("/ttyACM0"));
        QCOMPARE(Choice(choices, 20)->Label, QStringLiteral("COM20 ttyUSB1"));
        // The by-id name is preferred over ttyUSB1 because it stays the same when the adapter is
        // given another ttyUSB number.
        QCOMPARE(Choice(choices, 20)->MapTo, byId);
        QVERIFY2(Choice(choices, 20)->ToolTip.contains(QLatin1String("FTDI FT232R USB UART, USB 0403:6001, serial A1234")) &&
                     Choice(choices, 20)->ToolTip.contains(byId),
                 qPrintable(Choice(choices, 20)->ToolTip));
    }

    // The system's own list: the ports the Windows runs map (COM1, COM2 and one above 16) are
    // there, and offered as present.
    void theSystemListsItsPorts()
    {
#ifndef Q_OS_WIN
        QSKIP("the system lists COM names on Windows only");
#else
        // The expected ports come from the environment as a comma-separated list, because only
        // whoever runs the test knows what the system has.
        const QStringList expected = qEnvironmentVariable("TAVRO_LISTED_PORTS").split(QLatin1Char(','), Qt::SkipEmptyParts);
        if (expected.isEmpty())
            QSKIP("TAVRO_LISTED_PORTS names no ports that this system has");
        QStringList listed;
        for (const TSystemPort& port : SystemSerialPorts())
            listed << port.Name;
        TTestFolder folder; // a RADIO.INI of its own, [Ports] or not, changes nothing on Windows
        const std::vector<TPortChoice> choices = PortChoices(1);
        for (const QString& name : expected) {
            // The raw system list is checked before the choices, so a failure shows at which of
            // the two stages a port got lost.
            QVERIFY2(listed.contains(name), qPrintable(name + " not in " + listed.join(QLatin1Char(' '))));
            const TPortChoice* choice = Choice(choices, ComNumber(name));
            QVERIFY2(choice && choice->Present, qPrintable(name));
        }
        // COM16 is always offered, but it may be marked present only if the system really lists
        // it.
        QVERIFY(!Choice(choices, 16)->Present || listed.contains(QStringLiteral("COM16")));
#endif
    }
};

QTEST_GUILESS_MAIN(TestPortChoices)
#include "test_port_choices.moc"
