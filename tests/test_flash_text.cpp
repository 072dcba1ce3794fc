// What tavro-flash writes of the radio's bytes: exact in the record, harmless on a terminal, and
// JSON that any reader takes.
#include "core/record/JsonLine.h"
#include "flash/FlashOptions.h"
#include "core/record/RadioText.h"
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

// Each _data() function fills a table, and Qt Test runs the function of the same name once per
// row. RadioText(), TJsonLine and the option parser are called directly, so no port is opened.
class TestFlashText : public QObject {
    Q_OBJECT
private slots:
    // Both targets double a backslash and write a byte that is not valid UTF-8 as \x and two
    // capital hex digits. They part over control characters: the record keeps them, the terminal
    // text escapes them too.
    void radioText_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QByteArray>("terminal");
        QTest::newRow("plain") << QByteArray("1.00.0") << QByteArray("1.00.0") << QByteArray("1.00.0");
        // The size 5 is given because QByteArray would otherwise end the literal at its zero byte.
        QTest::newRow("zero byte kept") << QByteArray("1.0\0" "9", 5) << QByteArray("1.0\0" "9", 5) << QByteArray("1.0\\x009");
        // The literal is split after \xFF: a hex escape takes in all hex digits that follow, and A
        // is one.
        QTest::newRow("not UTF-8") << QByteArray("\xFF" "A\xC3") << QByteArray("\\xFFA\\xC3") << QByteArray("\\xFFA\\xC3");
        QTest::newRow("backslash doubled") << QByteArray("a\\b") << QByteArray("a\\\\b") << QByteArray("a\\\\b");
        // Four plain characters that spell an escape. Their backslash comes out doubled, so they
        // stay distinct from a real byte 0xFF, which becomes \xFF with a single one.
        QTest::newRow("looks like an escape") << QByteArray("\\xFF") << QByteArray("\\\\xFF") << QByteArray("\\\\xFF");
        QTest::newRow("ESC and BEL") << QByteArray("\x1b[2J\x07") << QByteArray("\x1b[2J\x07") << QByteArray("\\x1B[2J\\x07");
        QTest::newRow("UTF-8 kept") << QByteArray("Gr\xC3\xBC\xC3\x9F") << QByteArray("Gr\xC3\xBC\xC3\x9F") << QByteArray("Gr\xC3\xBC\xC3\x9F");
        QTest::newRow("C1 control") << QByteArray("\xC2\x9B" "1m") << QByteArray("\xC2\x9B" "1m") << QByteArray("\\xC2\\x9B1m");
        QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << QByteArray("\\xC0\\xAF") << QByteArray("\\xC0\\xAF");
        QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << QByteArray("\\xED\\xA0\\x80") << QByteArray("\\xED\\xA0\\x80");
        QTest::newRow("cut sequence") << QByteArray("\xE2\x82") << QByteArray("\\xE2\\x82") << QByteArray("\\xE2\\x82");
    }

    void radioText()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, record);
        QFETCH(QByteArray, terminal);
        const std::string in(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        QCOMPARE(QByteArray::fromStdString(RadioText(in, TTextTarget::Record)), record);
        QCOMPARE(QByteArray::fromStdString(RadioText(in, TTextTarget::Terminal)), terminal);
    }

    // The record reads back as exactly the text written, whatever the radio said.
    void jsonLineReadsBack()
    {
        // Ten bytes: "1.0", zero, 0xFF, a quote, a backslash, a line feed, ESC and DEL.
        // RadioText() goes first and turns 0xFF into text, as JSON has to be valid UTF-8.
        std::string odd = RadioText(std::string("1.0\0\xFF\"\\\n\x1b\x7f", 10), TTextTarget::Record);
        TJsonLine line;
        line.Add("event", "identified").Add("version", odd).Add("count", 3).Add("seconds", 1.26, 1).Add("ok", true).AddNull("none");
        const std::string text = line.Text();
        QVERIFY(text.rfind("{\"event\":\"identified\",", 0) == 0);
        // One record is one line: a raw line feed would split it for a reader that goes line by
        // line, so it has to be escaped.
        QVERIFY(text.find('\n') == std::string::npos && text.find('\0') == std::string::npos);
        QJsonParseError error{};
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(o.value(QStringLiteral("version")).toString().toStdString(), odd);
        QCOMPARE(o.value(QStringLiteral("count")).toInt(), 3);
        // 1.26 written with one decimal is 1.3.
        QCOMPARE(o.value(QStringLiteral("seconds")).toDouble(), 1.3);
        QVERIFY(o.value(QStringLiteral("none")).isNull() && o.value(QStringLiteral("ok")).toBool());
    }

    // A service started with --loop waits for its first radio as long as it takes; one radio is
    // waited for a minute, unless --wait says otherwise.
    void greetingWait_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<qint64>("seconds"); // 0: no limit
        QTest::newRow("one radio") << QStringList{} << qint64(60);
        QTest::newRow("a bench") << QStringList{"--loop"} << qint64(0);
        // An explicit --wait wins over the missing limit that --loop brings.
        QTest::newRow("a bench with --wait") << QStringList{"--loop", "--wait", "5"} << qint64(5);
        QTest::newRow("one radio without limit") << QStringList{"--wait", "0"} << qint64(0);
    }

    void greetingWait()
    {
        QFETCH(QStringList, args);
        QFETCH(qint64, seconds);
        const TParsedOptions parsed = ParseFlashOptions(QStringList{QStringLiteral("tavro-flash")} + args);
        QVERIFY(parsed.Error.isEmpty());
        QCOMPARE(GreetingWaitSeconds(parsed.Options), seconds);
    }
};

QTEST_GUILESS_MAIN(TestFlashText)
#include "test_flash_text.moc"
