/*
 * Feeds byte sequences to ParseMonitorByte one at a time and records the index of each byte for
 * which it returns true, that is, where the label turns online. Each row also gives the state
 * expected after its last byte. The parser keeps its state between calls, so init() resets it
 * before every row.
 */
#include "core/link/StatusMonitor.h"
#include <QTest>

namespace {

// Built from a list rather than a string literal so that a 0x00 stays an ordinary byte.
QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// Values rise by one and wrap past 0xFF, so 0x02 is never followed by 0x05.
QByteArray Payload(int n, int first = 0x10)
{
    QByteArray out;
    for (int i = 0; i < n; ++i)
        out.append(char(first + i));
    return out;
}

QByteArray StatusFrame04(char trailer = 0x03)
{
    return Bytes({0x02, 0x05, 0x04}) + Payload(20) + QByteArray(1, trailer);
}

} // namespace

class TestStatusMonitor : public QObject {
    Q_OBJECT
private slots:
    void init() { ResetStatusMonitor(); }

    void frames_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QList<int>>("onlineAt"); // indexes of the bytes that turn the label
        QTest::addColumn<int>("finalState");

        const QByteArray frame = StatusFrame04();
        QTest::newRow("type 04: online at the trailer, not the last payload byte") << frame << QList<int>{23} << 0;
        QTest::newRow("02 02 05 04 is no frame") << Bytes({0x02}) + frame << QList<int>{} << 0;
        QTest::newRow("unknown type skipped, next byte is the type")
            << Bytes({0x02, 0x05, 0x03, 0x04}) + Payload(20) + Bytes({0x03}) << QList<int>{24} << 0;
        // The four dropped bytes come first, so the frame's trailer moves from index 23 to 27.
        QTest::newRow("type 02 length 0 dropped") << Bytes({0x02, 0x05, 0x02, 0x00}) + frame << QList<int>{27} << 0;
        QTest::newRow("type 02 length 37 dropped") << Bytes({0x02, 0x05, 0x02, 0x25}) + frame << QList<int>{27} << 0;
        QTest::newRow("type 02 length 36 completes without effect")
            << Bytes({0x02, 0x05, 0x02, 0x24}) + Payload(36) + Bytes({0x03}) << QList<int>{} << 0;
        QTest::newRow("type 01 length 0 is 256 bytes; sync inside is payload")
            << Bytes({0x02, 0x05, 0x01, 0x00}) + frame + Payload(256 - frame.size(), 0x40) + Bytes({0x03}) << QList<int>{} << 0;
        QTest::newRow("type 06: one byte and a trailer") << Bytes({0x02, 0x05, 0x06, 0x04, 0x03}) << QList<int>{} << 0;
        QTest::newRow("a 0x02 trailer does not start the next frame")
            << Bytes({0x02, 0x05, 0x06, 0x04, 0x02}) + frame.mid(1) << QList<int>{} << 0;
        QTest::newRow("a second frame leaves the label alone") << frame + frame << QList<int>{23} << 0;
        // The first ten bytes hold seven of the payload. Thirteen bytes of the next frame complete
        // it, and the fourteenth, 0x1A, is taken as the trailer at index 23, whatever its value.
        QTest::newRow("a broken-off frame is completed by what follows")
            << frame.left(10) + frame << QList<int>{23} << 0;
    }

    void frames()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QList<int>, onlineAt);
        QFETCH(int, finalState);
        QList<int> seen;
        for (int i = 0; i < bytes.size(); ++i)
            if (ParseMonitorByte(static_cast<std::uint8_t>(bytes[i])))
                seen.append(i);
        QCOMPARE(seen, onlineAt);
        QCOMPARE(int(MonitorState), finalState);
        QCOMPARE(int(OnlineCountdown), onlineAt.isEmpty() ? 0 : 5);
    }
};

QTEST_GUILESS_MAIN(TestStatusMonitor)
#include "test_status_monitor.moc"
