/*
 * Feeds the boot state machine and its reply collector by hand, byte by byte and tick by tick, and
 * checks the states, the bytes that reach the far end of the link and the time-out. The greeting
 * takes BootState from 0 to 4, a boot tick to 5 and a query tick to 6. In state 6 the bytes armed
 * with ArmReply are collected until they are complete or the ticks set by StartReplyCountdown run
 * out. These fields belong to the whole process, so init resets module state before each case.
 */
#include "core/link/Comm.h"
#include "core/link/LinkState.h"
#include "core/link/PortNames.h"
#include "core/update/BootSequence.h"
#include "core/update/ReplyWait.h"
#include "tests/support/LinkPeer.h"
#include "tests/support/TestFolder.h"
#include <QTest>
#include <QTimer>

class TestBootSequence : public QObject {
    Q_OBJECT
    std::unique_ptr<TTestFolder> folder;
    std::unique_ptr<TLinkPeer> peer;
    std::unique_ptr<TComm> comm;

private slots:
    void init()
    {
        ResetModuleState();
        folder = std::make_unique<TTestFolder>();
        peer = std::make_unique<TLinkPeer>();
        folder->WriteIni("[Ports]\nCOM1=" + peer->SlavePath().toLocal8Bit() + "\n");
        comm = OpenCom1();
    }

    void cleanup()
    {
        comm.reset();
        LinkPort = nullptr;
        peer.reset();
        folder.reset();
    }

    // The opened device is there by whatever name it was opened, "\\.\COM12" included: a device
    // that looks gone would turn every passing port error into a lost link.
    void devicePresentByEveryName_data()
    {
        QTest::addColumn<bool>("localPrefix");
        QTest::newRow("its name") << false;
        QTest::newRow("with \\\\.\\ in front (Windows)") << true;
    }

    void devicePresentByEveryName()
    {
        QFETCH(bool, localPrefix);
#ifndef Q_OS_WIN
        if (localPrefix)
            QSKIP("a Windows device name");
#endif
        // init already has this device open; it is closed first so that the second open does not
        // meet a busy port.
        comm.reset();
        TComm port;
        port.DeviceName = (localPrefix ? QStringLiteral("\\\\.\\") : QString()) + PortDevice(QStringLiteral("COM1"));
        port.Open();
        QVERIFY(port.Enabled());
        QVERIFY(port.DevicePresent());
        QCOMPARE(DosDeviceName(QStringLiteral("\\\\.\\COM12")), QStringLiteral("COM12"));
        QCOMPARE(DosDeviceName(QStringLiteral("COM12")), QStringLiteral("COM12"));
    }

    void greeting_data()
    {
        QTest::addColumn<int>("startState");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("commands");
        QTest::addColumn<int>("endState");
        QTest::newRow("OK CR # in one delivery") << 0 << QByteArray("OK\r#") << 1 << 4;
        // After the first O a K is expected. The second O drops the match without starting a new
        // one, so the K and CR behind it count for nothing.
        QTest::newRow("OOK CR: the second O breaks it") << 0 << QByteArray("OOK\r") << 0 << 0;
        QTest::newRow("OK CR LF #: the # is ignored") << 0 << QByteArray("OK\r\n#") << 1 << 0;
        // The radio switched off before it answered the program command, then on again.
        QTest::newRow("a new greeting after an unanswered program command") << 0 << QByteArray("OK\rOK\r#") << 2 << 4;
        QTest::newRow("status frame bytes before the greeting") << 0 << QByteArray("\x02\x05\x04OK\r#") << 1 << 4;
        QTest::newRow("bytes dropped while settling") << 4 << QByteArray("OK\r#") << 0 << 4;
        QTest::newRow("bytes dropped in state 5") << 5 << QByteArray("OK\r#") << 0 << 5;
        QTest::newRow("a greeting in state 6 is ignored") << 6 << QByteArray("OK\r#") << 0 << 6;
    }

    void greeting()
    {
        QFETCH(int, startState);
        QFETCH(QByteArray, bytes);
        QFETCH(int, commands);
        QFETCH(int, endState);
        BootState = static_cast<std::uint8_t>(startState);
        for (char c : bytes)
            ParseBootByte(static_cast<std::uint8_t>(c));
        QCOMPARE(int(BootState), endState);
        const QByteArray expected = QByteArray("\x1B\x1BPROG").repeated(commands);
        // Where no command is expected this reads zero bytes, and the silence checked next shows
        // that nothing was sent.
        QCOMPARE(peer->ReadExactly(static_cast<int>(expected.size())), expected);
        QCOMPARE(peer->ReadFor(50), QByteArray()); // and nothing more
    }

    void collectorStoresOnlyWhatWasArmedInState6()
    {
        ArmReply(1);
        ParseBootByte('x'); // state 0: not stored
        QCOMPARE(int(ReplyLength), 0);
        BootState = 6;
        // One byte is armed: the CR completes the reply and takes ReplyExpected to 0, so the 0x15
        // behind it is dropped.
        ParseBootByte('\r');
        ParseBootByte(0x15);
        QCOMPARE(int(ReplyLength), 1);
        QCOMPARE(int(ReplyExpected), 0);
        QCOMPARE(int(ReplyBuffer[0]), 0x0D);

        ArmReply(256);
        // 44 bytes more than were armed: the values 0 to 255 are kept and the rest do not extend
        // the reply.
        for (int i = 0; i < 300; ++i)
            ParseBootByte(static_cast<std::uint8_t>(i));
        QCOMPARE(int(ReplyLength), 256);
        QCOMPARE(int(ReplyExpected), 0);
        QCOMPARE(int(ReplyBuffer[255]), 255);
    }

    void ticks()
    {
        BootState = 4;
        // A query tick does nothing until a boot tick has brought state 5, and a second boot tick
        // does not leave that state.
        QVERIFY(!QueryTimerTick());
        BootTimerTick();
        QCOMPARE(int(BootState), 5);
        BootTimerTick();
        QCOMPARE(int(BootState), 5);
        QVERIFY(QueryTimerTick());
        QCOMPARE(int(BootState), 6);
        QVERIFY(!QueryTimerTick());

        StartReplyCountdown();
        // The loop makes 499 ticks, one short of the time-out; the 500th sets the flag, and a
        // further tick must not clear it.
        for (int i = 1; i < 500; ++i)
            BootTimerTick();
        QVERIFY(!ReplyTimedOut);
        BootTimerTick();
        QVERIFY(ReplyTimedOut);
        QCOMPARE(int(ReplyTimeout), 0);
        BootTimerTick();
        QVERIFY(ReplyTimedOut);
    }

    void waitTestsTheTimeOutFirst()
    {
        BootState = 6;
        ArmReply(1);
        // One tick is left, so the single tick in the callback below is the one that expires.
        ReplyTimeout = 1;
        ReplyTimedOut = false;
        // The last byte and the time-out arrive in the same pass: the reply counts as late.
        QTimer::singleShot(20, [] {
            BootTimerTick();
            ParseBootByte('\r');
        });
        QVERIFY(!WaitForReply());
        // The expected count reached 0, so the byte was stored; the wait failed on the time-out
        // flag alone.
        QCOMPARE(int(ReplyExpected), 0);
    }

    void waitCompletesAndTimesOut()
    {
        BootState = 6;
        QTimer timer1;
        connect(&timer1, &QTimer::timeout, [] { BootTimerTick(); });
        timer1.start(1); // a fast boot timer: 500 ticks pass quickly
        ArmReply(2);
        StartReplyCountdown();
        // WaitForReply runs the event loop while it waits, so the bytes come from a callback set
        // up beforehand.
        QTimer::singleShot(10, [] {
            ParseBootByte('a');
            ParseBootByte('b');
        });
        QVERIFY(WaitForReply());
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(ReplyBuffer), ReplyLength), QByteArray("ab"));

        ArmReply(2);
        StartReplyCountdown();
        // One byte of two arrives: the wait ends by time-out and leaves the partial reply
        // readable.
        ParseBootByte('a');
        QVERIFY(!WaitForReply());
        QCOMPARE(int(ReplyLength), 1);

        ArmReply(0);
        QVERIFY(WaitForReply()); // nothing awaited: no wait at all
    }
};

QTEST_GUILESS_MAIN(TestBootSequence)
#include "test_boot_sequence.moc"
