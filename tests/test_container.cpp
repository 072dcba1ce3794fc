/*
 * Builds containers by hand, has SearchContainer and LocateContainer find them, and checks the
 * decoded image, the buffer behind it and the version shown on the updater window. A container is
 * a five-byte marker, a length, a reserved word and a payload whose key depends on the byte's
 * index. The image lands in the process-wide ImageBuffer, whose remainder has to be 0xFF after a
 * search, whatever lay there before. Cases that need a program file write one into a TTestFolder,
 * where LocateContainer reads it.
 */
#include "core/update/Container.h"
#include "core/update/TavroConstants.h"
#include "gui/TavroApplication.h"
#include "gui/UpdaterWindow.h"
#include "tests/support/MessageBoxCatcher.h"
#include "tests/support/TestFolder.h"
#include <QDir>
#include <QLabel>
#include <QTest>
#include <cerrno>

namespace {

QByteArray Marker()
{
    return QByteArray("H") + QByteArray("TRSW");
}

// A container as a packer writes it, with the key worked out here on its own.
QByteArray Container(const QByteArray& image, qint32 length, quint32 reserved = 0)
{
    QByteArray out = Marker();
    // Both words go out with the lowest byte first: length 1000 becomes E8 03 00 00. The payload
    // then starts at offset 13.
    for (int s = 0; s < 32; s += 8)
        out.append(char((quint32(length) >> s) & 0xFF));
    for (int s = 0; s < 32; s += 8)
        out.append(char((reserved >> s) & 0xFF));
    // The key repeats after 256 bytes: byte 256 is encoded with the key of byte 0.
    for (int i = 0; i < image.size(); ++i)
        out.append(char(image[i] ^ char(((i % 256) ^ TavroImageKey1) + TavroImageKey2)));
    return out;
}

QByteArray Image(int n, int seed = 1)
{
    QByteArray out;
    // The bytes stay below 251, so image data cannot be confused with the 0xFF that RestIsFill
    // looks for.
    for (int i = 0; i < n; ++i)
        out.append(char((i * 31 + seed * 7) % 251));
    return out;
}

QByteArray ImagePrefix(int n)
{
    return QByteArray(reinterpret_cast<const char*>(ImageBuffer), n);
}

bool RestIsFill(int from)
{
    for (std::size_t i = static_cast<std::size_t>(from); i < ImageBufferSize; ++i)
        if (ImageBuffer[i] != 0xFF)
            return false;
    return true;
}

} // namespace

class TestContainer : public QObject {
    Q_OBJECT
private slots:
    void search_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("found");
        QTest::addColumn<int>("length");
        QTest::addColumn<QByteArray>("image");

        const QByteArray program(300, 'p');
        const QByteArray img = Image(1000);
        QTest::newRow("single marker") << program + Container(img, 1000) << true << 1000 << img;
        QTest::newRow("two markers: the first wins")
            << program + Container(img, 1000) + Container(Image(50, 2), 50) << true << 1000 << img;
        QTest::newRow("lower-case marker is none") << program + Container(img, 1000).toLower() << false << 0 << QByteArray();
        QTest::newRow("reserved bytes ignored") << program + Container(img, 1000, 0xDEADBEEF) << true << 1000 << img;
        QTest::newRow("length 0: found, image all fill") << program + Container(QByteArray(), 0) << true << 0 << QByteArray();
        // The length is reported as it stands, -5, although no byte is copied and the buffer is
        // all fill.
        QTest::newRow("negative length: found, nothing copied") << program + Container(QByteArray(), -5) << true << -5 << QByteArray();
        // Enough bytes follow to satisfy the length, so it is the limit of 262144 that refuses it
        // and not the end of the file.
        QTest::newRow("length over 262144 refused")
            << program + Container(Image(10), 262145) + QByteArray(262145, 0) << false << 0 << QByteArray();
        // 1000 payload bytes with 1001 claimed: one byte short is enough to refuse.
        QTest::newRow("payload past the end refused") << program + Container(img, 1001) << false << 0 << QByteArray();
        QTest::newRow("header past the end refused") << program + Marker() + QByteArray(3, 0) << false << 0 << QByteArray();
        QTest::newRow("marker in the last five bytes") << program + Marker() << false << 0 << QByteArray();
        QTest::newRow("file of five bytes") << Marker() << false << 0 << QByteArray();
        QTest::newRow("no marker") << program << false << 0 << QByteArray();
        const QByteArray big = Image(262144, 3);
        QTest::newRow("full 256 KiB image") << Container(big, 262144) << true << 262144 << big;
    }

    void search()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, found);
        QFETCH(int, length);
        QFETCH(QByteArray, image);
        // A value other than the fill, so that the 0xFF found below must have been written by the
        // search, also when it refuses the container.
        std::memset(ImageBuffer, 0x11, ImageBufferSize);
        const TContainerResult r = SearchContainer(reinterpret_cast<const std::uint8_t*>(file.constData()),
                                                   static_cast<std::size_t>(file.size()), ImageBuffer);
        QCOMPARE(r.Found, found);
        if (found)
            QCOMPARE(r.Length, length);
        QCOMPARE(ImagePrefix(static_cast<int>(image.size())), image);
        // A refused container comes with an empty expected image, so the whole buffer is then
        // checked for fill.
        QVERIFY(RestIsFill(static_cast<int>(image.size())));
    }

    void bytes256ApartShareTheirKey()
    {
        // With equal plain bytes the encoded ones differ by their key alone, which makes the
        // period of 256 visible from offset 13 on.
        const QByteArray plain(600, char(0x5C));
        const QByteArray c = Container(plain, 600);
        for (int i = 0; i + 256 < 600; ++i)
            QCOMPARE(c[13 + i], c[13 + i + 256]);
        SearchContainer(reinterpret_cast<const std::uint8_t*>(c.constData()), static_cast<std::size_t>(c.size()), ImageBuffer);
        QCOMPARE(ImagePrefix(600), plain);
    }

    void secondLoadLeavesNothingOfTheFirst()
    {
        TTestFolder folder;
        folder.WriteProgramFile(QByteArray(100, 'x') + Container(Image(5000), 5000));
        QCOMPARE(LocateContainer().Length, 5000);
        // The second image is 4300 bytes shorter; without a fresh fill the tail of the first would
        // stay behind it.
        folder.WriteProgramFile(QByteArray(100, 'x') + Container(Image(700, 9), 700));
        const TContainerResult r = LocateContainer();
        QVERIFY(r.Found);
        QCOMPARE(r.Length, 700);
        QCOMPARE(ImagePrefix(700), Image(700, 9));
        QVERIFY(RestIsFill(700));
    }

    void onlyTheBytesReadAreSearched_data()
    {
        QTest::addColumn<int>("markerAt");
        QTest::addColumn<bool>("found");
        // Header (13) and payload (100) end exactly with the last byte read. The next row puts
        // half the payload outside, and the third leaves three of the five marker bytes inside.
        QTest::newRow("container wholly inside the bytes read") << int(FileBufferSize) - 13 - 100 << true;
        QTest::newRow("payload reaching past the bytes read") << int(FileBufferSize) - 13 - 50 << false;
        QTest::newRow("marker straddling the end of the bytes read") << int(FileBufferSize) - 3 << false;
        QTest::newRow("marker beyond the bytes read") << int(FileBufferSize) << false;
    }

    void onlyTheBytesReadAreSearched()
    {
        QFETCH(int, markerAt);
        QFETCH(bool, found);
        TTestFolder folder;
        QByteArray file(markerAt, 'p');
        file += Container(Image(100), 100);
        file += QByteArray(200, 'q');
        folder.WriteProgramFile(file);
        QCOMPARE(LocateContainer().Found, found);
    }

    void ioErrorMessages_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("ENOENT") << ENOENT << "File not found";
        QTest::newRow("EACCES") << EACCES << "File access denied";
        QTest::newRow("EPERM") << EPERM << "File access denied";
        QTest::newRow("EMFILE") << EMFILE << "Too many open files";
        QTest::newRow("ENFILE") << ENFILE << "Too many open files";
        QTest::newRow("ENAMETOOLONG") << ENAMETOOLONG << "Invalid filename";
        // A code without a wording of its own falls back to its number.
        QTest::newRow("EIO") << EIO << QStringLiteral("I/O error %1").arg(EIO);
    }

    void ioErrorMessages()
    {
        QFETCH(int, code);
        QFETCH(QString, message);
        QCOMPARE(QString::fromStdString(IoErrorMessage(code)), message);
    }

    void missingProgramFileThrows()
    {
        TTestFolder folder; // no program file written
        try {
            LocateContainer();
            QFAIL("no error");
        } catch (const EInOutError& e) {
            QCOMPARE(e.ErrorCode, ENOENT);
            QCOMPARE(QString::fromLocal8Bit(e.what()), QStringLiteral("File not found"));
        }
    }

    void carriedVersionOnTheWindow_data()
    {
        QTest::addColumn<QByteArray>("program"); // null: no program file at all
        QTest::addColumn<QString>("label4");
        QTest::addColumn<QString>("errorBox");

        QByteArray img = Image(2000);
        // Byte 22 counts the version's characters, which stand from byte 23 on.
        img[22] = 6;
        img.replace(23, 6, "3.01.2");
        QTest::newRow("version carried") << QByteArray(64, 'p') + Container(img, 2000) << "3.01.2" << QString();
        QByteArray shortVersion = img;
        shortVersion[22] = 3;
        QTest::newRow("count below 6") << QByteArray(64, 'p') + Container(shortVersion, 2000) << "3.0" << QString();
        QByteArray zeroInside = img;
        zeroInside[25] = 0;
        // Offset 25 is the version's third character. It stays in the label as a zero character,
        // so the expected text is built with an explicit length of 6.
        QTest::newRow("a zero byte inside the version") << QByteArray(64, 'p') + Container(zeroInside, 2000)
                                                        << QString::fromLatin1("3.\0" "1.2", 6) << QString();
        QTest::newRow("no container") << QByteArray(64, 'p') << "None" << QString();
        // Offset 22 lies behind the 20 payload bytes, so the count read there is the fill 0xFF and
        // no version is shown.
        QTest::newRow("count byte is fill (payload of 20 bytes)") << Container(Image(20), 20) << "None" << QString();
        QTest::newRow("unreadable program file") << QByteArray() << "Label4" << "File not found.";
    }

    void carriedVersionOnTheWindow()
    {
        QFETCH(QByteArray, program);
        QFETCH(QString, label4);
        QFETCH(QString, errorBox);
        TTestFolder folder;
        // A null array means no file at all, whereas an empty one would still write a file.
        if (!program.isNull())
            folder.WriteProgramFile(program);
        // The window reads the program file while it is constructed, so the catcher has to stand
        // ready before it.
        TMessageBoxCatcher boxes;
        TUpdaterWindow form;
        QCOMPARE(form.carriedVersionLabel->text(), label4);
        QCOMPARE(form.carriedCaption->text(), QStringLiteral("This program contains software version: "));
        if (errorBox.isEmpty()) {
            QVERIFY(boxes.Boxes.isEmpty());
        } else {
            QCOMPARE(boxes.Boxes.size(), 1);
            QCOMPARE(boxes.Boxes[0].Text, errorBox);
            QCOMPARE(boxes.Boxes[0].Icon, QMessageBox::Critical);
            QCOMPARE(boxes.Boxes[0].Title, QStringLiteral("Corvane VHF transceiver"));
        }
    }
};

// Written out so that the cases run under TTavroApplication and not under the application object
// that a QTEST macro would create.
int main(int argc, char** argv)
{
    TTavroApplication app(argc, argv);
    TestContainer t;
    return QTest::qExec(&t, argc, argv);
}
#include "test_container.moc"
