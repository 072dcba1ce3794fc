/*
 * Drives the serial port object and the receive path over a pseudo-terminal, with the test holding
 * the far end. Each test starts from reset module state and an ini file that maps COM1 to the
 * peer, COM2 to a path that does not exist and COM3 to a plain file. Bytes written by the peer
 * raise OnRxChar, whose handler passes the count to ReceiveWaitingBytes; UpdaterMode decides
 * whether the status monitor or the boot sequence gets them. Arriving bytes need a running event
 * loop, which the QTRY macros and qWait supply.
 */
#include "core/link/Comm.h"
#include "core/link/LinkState.h"
#include "core/link/PortNames.h"
#include "core/link/ReceiveDispatch.h"
#include "core/link/StatusMonitor.h"
#include "core/update/BootSequence.h"
#include "tests/support/LinkPeer.h"
#include "tests/support/TestFolder.h"
#include <QSignalSpy>
#include <QTest>
#include <termios.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A whole type 04 frame of 24 bytes: three header bytes, twenty payload bytes from 0x30 to 0x43,
// and the trailer at index 23.
QByteArray Frame04()
{
    QByteArray f("\x02\x05\x04", 3);
    for (int i = 0; i < 20; ++i)
        f.append(char(0x30 + i));
    f.append(char(0x03));
    return f;
}

} // namespace

class TestSerialLink : public QObject {
    Q_OBJECT
    std::unique_ptr<TTestFolder> folder;
    std::unique_ptr<TLinkPeer> peer;
    std::unique_ptr<TComm> comm;
    bool online = false;

    void openComm()
    {
        comm = OpenCom1();
        // comm is also the context object, so the connection ends with it, and comm->disconnect()
        // removes it earlier.
        connect(comm.get(), &TComm::OnRxChar, comm.get(), [this](QObject*, int count) {
            // The call stands left of the ||: the other way round, bytes would no longer be read
            // once online is true.
            online = ReceiveWaitingBytes(*comm, count) || online;
        });
    }

private slots:
    void init()
    {
        ResetModuleState();
        online = false;
        folder = std::make_unique<TTestFolder>();
        peer = std::make_unique<TLinkPeer>();
        folder->WriteIni("[Ports]\nCOM1=" + peer->SlavePath().toLocal8Bit() + "\nCOM2=" +
                         folder->Path(QStringLiteral("absent")).toLocal8Bit() + "\nCOM3=" +
                         folder->IniPath().toLocal8Bit() + "\n");
    }

    void cleanup()
    {
        comm.reset();
        LinkPort = nullptr;
        peer.reset();
        folder.reset();
    }

    void portDevices_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("device");
        QTest::newRow("mapped") << "COM2" << "absent";
        QTest::newRow("mapped, any case") << "com2" << "absent";
        QTest::newRow("COM5 by default") << "COM5" << "/dev/ttyS4";
        QTest::newRow("COM16 by default") << "COM16" << "/dev/ttyS15";
        QTest::newRow("COM256 by default") << "COM256" << "/dev/ttyS255";
    }

    // The data function runs before init() has made the folder, so a row can only say "absent",
    // and the real path is filled in here. Unmapped names count from zero: COM5 gives ttyS4.
    void portDevices()
    {
        QFETCH(QString, name);
        QFETCH(QString, device);
        if (device == QLatin1String("absent"))
            device = folder->Path(device);
        QCOMPARE(PortDevice(name), device);
        QCOMPARE(PortName(16), QStringLiteral("COM16"));
    }

    void lineSettings()
    {
        openComm();
        // The slave's settings are the port's settings.
        const int fd = ::open(peer->SlavePath().toLocal8Bit().constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        QVERIFY(fd >= 0);
        termios tio{};
        QCOMPARE(::tcgetattr(fd, &tio), 0);
        ::close(fd);
        QCOMPARE(cfgetospeed(&tio), speed_t(B9600));
        QCOMPARE(cfgetispeed(&tio), speed_t(B9600));
        // CSIZE covers more than one bit, so the field is masked and compared whole, unlike the
        // single flags below.
        QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
        QVERIFY(!(tio.c_cflag & PARENB));
        QVERIFY(!(tio.c_cflag & CSTOPB));
        QVERIFY(!(tio.c_cflag & CRTSCTS));
        QVERIFY(!(tio.c_iflag & (IXON | IXOFF)));
    }

    void openFailures_data()
    {
        QTest::addColumn<QString>("port");
        QTest::newRow("no such device") << "COM2";
        QTest::newRow("not a character device") << "COM3";
        QTest::newRow("in use by another") << "COM1";
    }

    void openFailures()
    {
        QFETCH(QString, port);
        TComm holder;
        holder.DeviceName = QStringLiteral("COM1");
        holder.Open(); // holds COM1 for the whole case
        TComm c;
        c.DeviceName = port;
        QVERIFY_THROWS_EXCEPTION(ECommError, c.Open());
        QVERIFY(!c.Enabled());
        QCOMPARE(c.Write("x", 1), -1);
    }

    void monitorReadsAtMostAThousandBytes()
    {
        // Opened without the OnRxChar handler of openComm(), so that only the calls below take
        // bytes from the queue: 1500 less 1000 leaves 500.
        comm = std::make_unique<TComm>();
        comm->DeviceName = QStringLiteral("COM1");
        comm->Open();
        peer->Write(QByteArray(1500, char(0x55)));
        QTRY_COMPARE(comm->InQueCount(), 1500);
        ReceiveWaitingBytes(*comm, comm->InQueCount());
        QCOMPARE(comm->InQueCount(), 500);
        ReceiveWaitingBytes(*comm, 0); // a notification with nothing waiting reads nothing
        QCOMPARE(comm->InQueCount(), 500);
        UpdaterMode = true;
        ReceiveWaitingBytes(*comm, comm->InQueCount());
        QCOMPARE(comm->InQueCount(), 0);
    }

    void frameOneByteAtATime()
    {
        openComm();
        const QByteArray frame = Frame04();
        for (int i = 0; i < frame.size(); ++i) {
            // States 1 and 2 follow the two sync bytes, 3 holds from the type byte to the
            // nineteenth payload byte (i = 21), the twentieth gives 6, and the trailer returns to
            // 0.
            const int expected = i < 2 ? i + 1 : (i < 22 ? 3 : (i == 22 ? 6 : 0));
            peer->Write(frame.mid(i, 1));
            QTRY_COMPARE(int(MonitorState), expected);
            QCOMPARE(online, i == frame.size() - 1);
        }
        QTRY_VERIFY(online);
    }

    void updaterModeBytesGoToTheBootSequence()
    {
        openComm();
        UpdaterMode = true;
        peer->Write(Frame04() + "OK\r");
        // The boot sequence answers the greeting with the program command; the monitor sees nothing.
        QCOMPARE(peer->ReadExactly(6), QByteArray("\x1B\x1BPROG"));
        QCOMPARE(int(BootState), 3);
        QCOMPARE(int(MonitorState), 0);
        QVERIFY(!online);
    }

    void closeDiscardsUnreadInput()
    {
        openComm();
        // Without its handler nothing reads the three bytes, so they are still queued when the
        // port closes.
        comm->disconnect();
        peer->Write("abc");
        QTRY_COMPARE(comm->InQueCount(), 3);
        comm->Close();
        comm->Open();
        QTest::qWait(50);
        QCOMPARE(comm->InQueCount(), 0);
    }

    void droppedLinkIsHandledOnce()
    {
        openComm();
        peer->CloseMaster();
        QTRY_VERIFY(!comm->Enabled());
        // Long enough for a repeated report to raise the error count above one.
        QTest::qWait(300);
        // Reported once, then no more watching: the processor is not kept busy.
        QCOMPARE(comm->ErrorsSeen(), 1);
        QCOMPARE(comm->Write("x", 1), -1);
        SendBytes(reinterpret_cast<const std::uint8_t*>("x"), 1); // silent
        comm->Close();
        QVERIFY(!comm->Enabled());
    }
};

QTEST_GUILESS_MAIN(TestSerialLink)
#include "test_serial_link.moc"
