/*
 * Sends images through SendImageBlocks to a virtual radio over a serial link and compares the
 * radio's write records and flash with the image buffer. Before each case init takes the radio
 * through greeting and identification into its bootloader. Received bytes go from OnRxChar through
 * ReceiveWaitingBytes to the boot state, while a timer supplies the ticks that end a wait for a
 * reply. Boot state, link port and ImageBuffer belong to the whole process, so init resets module
 * state and the cases fill the buffer themselves.
 */
#include "core/link/Comm.h"
#include "core/link/LinkState.h"
#include "core/link/ReceiveDispatch.h"
#include "core/update/BlockTransfer.h"
#include "core/update/BootSequence.h"
#include "core/update/Container.h"
#include "tests/support/TestFolder.h"
#include "tools/radio/VirtualRadio.h"
#include <QTest>
#include <QTimer>

using Block = QPair<int, QByteArray>; // block index and its 1024 bytes

class TestBlockTransfer : public QObject {
    Q_OBJECT
    std::unique_ptr<TTestFolder> folder;
    std::unique_ptr<TVirtualRadio> radio;
    std::unique_ptr<TComm> comm;
    QTimer timer1;

private slots:
    void init()
    {
        ResetModuleState();
        folder = std::make_unique<TTestFolder>();
        TRadioOptions options;
        options.StatusIntervalMs = 0;
        radio = std::make_unique<TVirtualRadio>(options);
        QVERIFY(radio->Start());
        folder->WriteIni("[Ports]\nCOM1=" + radio->SlavePath().toLocal8Bit() + "\n");
        comm = OpenCom1();
        // What an earlier case's radio left on the line (a null-modem pair lives on between cases)
        // is not this case's: a greeting that follows noise may be lost.
        QTest::qWait(50);
        char stale[4096];
        while (comm->InQueCount() > 0 && comm->Read(stale, sizeof stale) > 0)
            ;
        UpdaterMode = true;
        connect(comm.get(), &TComm::OnRxChar, comm.get(), [this](QObject*, int n) { ReceiveWaitingBytes(*comm, n); });
        // Take the radio into its bootloader the way the updater does, then let the boot timer run.
        radio->SwitchOn();
        // The retries run the event loop, which delivers the greeting's bytes to the handler
        // above. From state 4 one boot tick leads to 5, and from 5 a query tick leads to 6, so the
        // two calls below cannot be swapped.
        QTRY_COMPARE(int(BootState), 4);
        BootTimerTick();
        QVERIFY(QueryTimerTick());
        QVERIFY(radio->InBootloader());
        connect(&timer1, &QTimer::timeout, [] { BootTimerTick(); });
        // A reply may take 500 ticks (test_boot_sequence shows the count), so at 10 ms a tick the
        // time-out is about five seconds.
        timer1.start(10);
    }

    void cleanup()
    {
        timer1.stop();
        // The timer is a member that lives on into the next case, where init connects it again;
        // left connected, two handlers would tick and halve the time-out.
        timer1.disconnect();
        comm.reset();
        LinkPort = nullptr;
        radio.reset();
        folder.reset();
    }

    void blockWalk_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<QList<Block>>("content"); // blocks other than all 0xFF
        QTest::addColumn<QList<quint32>>("addresses");
        QTest::addColumn<QList<int>>("gauge");

        auto data = [](int seed) {
            QByteArray b(1024, 0);
            // Modulo 255 does not yield 0xFF, so a block of this data cannot count as empty.
            for (int i = 0; i < 1024; ++i)
                b[i] = char((i * 13 + seed) % 255);
            return b;
        };
        QByteArray partial = data(3);
        // 2500 bytes are two whole blocks and 452 bytes; the other 572 bytes of block 2 go out as
        // 0xFF.
        partial.replace(452, 572, QByteArray(572, char(0xFF)));
        QTest::newRow("2500 bytes: three blocks")
            << 2500 << QList<Block>{{0, data(1)}, {1, data(2)}, {2, partial}}
            << QList<quint32>{0x20000, 0x20400, 0x20800} << QList<int>{0, 1024, 2048};
        // Offsets are visited up to and including the length, here 0, 1024 and 2048. The visit to
        // 2048 finds fill and sends nothing.
        QTest::newRow("2048 bytes: block 2 lies behind the payload")
            << 2048 << QList<Block>{{0, data(1)}, {1, data(2)}} << QList<quint32>{0x20000, 0x20400}
            << QList<int>{0, 1024, 2048};
        QTest::newRow("length 0") << 0 << QList<Block>{} << QList<quint32>{} << QList<int>{0};
        QTest::newRow("only 0xFF") << 3000 << QList<Block>{} << QList<quint32>{} << QList<int>{0, 1024, 2048};
        // Block 3 keeps its address 0x20000 + 3 * 0x400 = 0x20C00 although blocks 1 and 2 are
        // skipped; the gauge still moves over them.
        QTest::newRow("empty blocks keep the addresses behind them")
            << 4000 << QList<Block>{{0, data(1)}, {3, data(4)}} << QList<quint32>{0x20000, 0x20C00}
            << QList<int>{0, 1024, 2048, 3072};
        QByteArray lastOnly(1024, char(0xFF));
        lastOnly[1023] = 0x42;
        QTest::newRow("only the last byte is not 0xFF") << 1024 << QList<Block>{{0, lastOnly}} << QList<quint32>{0x20000}
                                                         << QList<int>{0, 1024};
        QByteArray zeros(1024, 0);
        QTest::newRow("all zero is sent") << 1024 << QList<Block>{{0, zeros}} << QList<quint32>{0x20000} << QList<int>{0, 1024};
    }

    void blockWalk()
    {
        QFETCH(int, length);
        QFETCH(QList<Block>, content);
        QFETCH(QList<quint32>, addresses);
        QFETCH(QList<int>, gauge);
        std::memset(ImageBuffer, 0xFF, ImageBufferSize);
        for (const Block& b : content)
            std::memcpy(ImageBuffer + b.first * 1024, b.second.constData(), size_t(b.second.size()));
        QCOMPARE(CountBlocksToSend(length), int(content.size()));

        QList<int> progress;
        int acknowledged = 0;
        TBlockTransferHooks hooks;
        hooks.BlockVisited = [&](int p) { progress.append(p); };
        hooks.PacketAcknowledged = [&] { ++acknowledged; };
        QVERIFY(SendImageBlocks(length, hooks));

        QCOMPARE(progress, gauge);
        QCOMPARE(acknowledged, int(content.size()));
        QList<quint32> sent;
        for (const TWriteRecord& w : radio->Writes) {
            sent.append(w.Address);
            QCOMPARE(int(w.Reply), 0x0D); // the radio checked length, address and both sums
        }
        QCOMPARE(sent, addresses);
        for (const Block& b : content)
            QCOMPARE(radio->Flash().mid(b.first * 1024, 1024), b.second);
    }

    void checkBytes_data()
    {
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<int>("sum1");
        QTest::addColumn<int>("sum2");
        QByteArray one(1024, char(0xFF));
        one[0] = 0x10;
        // 0x10 plus 1023 times 0xFF is 0x11 modulo 256; the second check byte is 0xA5 more, 0xB6.
        QTest::newRow("0x10 then 0xFF") << one << 0x11 << 0xB6;
        QTest::newRow("all zero") << QByteArray(1024, 0) << 0x00 << 0xA5;
    }

    void checkBytes()
    {
        QFETCH(QByteArray, block);
        QFETCH(int, sum1);
        QFETCH(int, sum2);
        BuildWritePacket(reinterpret_cast<const std::uint8_t*>(block.constData()), 0x00020C00);
        QCOMPARE(int(WritePacket[0]), int('W'));
        // Packet layout: 'W', four address bytes with the highest first, 1024 data bytes from
        // offset 5, then the check bytes at 1029 and 1030. The length 4 is given because the
        // literal holds zero bytes.
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(WritePacket + 1), 4), QByteArray("\x00\x02\x0C\x00", 4));
        QCOMPARE(int(WritePacket[1029]), sum1);
        QCOMPARE(int(WritePacket[1030]), sum2);
    }

    void fullImageStaysInsideTheBuffer()
    {
        // Values stay below 253, so none of the 256 blocks is empty, and as 1024 is no multiple of
        // 253 neighbouring blocks differ.
        for (std::size_t i = 0; i < ImageBufferSize; ++i)
            ImageBuffer[i] = static_cast<std::uint8_t>(i % 253);
        QList<int> progress;
        TBlockTransferHooks hooks;
        hooks.BlockVisited = [&](int p) { progress.append(p); };
        QVERIFY(SendImageBlocks(262144, hooks));
        QCOMPARE(radio->Writes.size(), 256);
        QCOMPARE(progress.size(), 257); // block 256 starts at the end of the buffer: nothing to send
        QCOMPARE(radio->Flash(), QByteArray(reinterpret_cast<const char*>(ImageBuffer), ImageBufferSize));
    }

    void refusalEndsTheWalk()
    {
        radio->Options().RefuseAt = 2;
        std::memset(ImageBuffer, 0xFF, ImageBufferSize);
        // Four blocks hold data, but the refusal of the second ends the walk: one is acknowledged,
        // two are recorded by the radio, and the last two are not sent.
        std::memset(ImageBuffer, 0x21, 4096);
        int acknowledged = 0;
        TBlockTransferHooks hooks;
        hooks.PacketAcknowledged = [&] { ++acknowledged; };
        QVERIFY(!SendImageBlocks(4096, hooks));
        QCOMPARE(acknowledged, 1);
        QCOMPARE(radio->Writes.size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestBlockTransfer)
#include "test_block_transfer.moc"
