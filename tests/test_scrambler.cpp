/*
 * Checks the link scrambler against fixed vectors and against properties that hold for other seeds
 * too. ScrambleLinkByte works on the shared LinkKey and rotates it at each call, so a test sets
 * LinkKey before its first call and the order of calls decides the output.
 */
#include "core/update/LinkScrambler.h"
#include "core/update/TavroConstants.h"
#include <QTest>

// The inverse, as a peer applies it: swap the halves, then XOR with the same key.
static std::uint8_t Unscramble(std::uint8_t y, std::uint8_t key)
{
    // The swap comes first because scrambling does it last: 0x0C becomes 0xC0, and XOR with key
    // 0xD2 gives back 0x12.
    return static_cast<std::uint8_t>(((y << 4) | (y >> 4)) & 0xFF) ^ key;
}

class TestScrambler : public QObject {
    Q_OBJECT
private slots:
    void knownAnswers()
    {
        if (TavroLinkSeed != 0x5A)
            QSKIP("vectors worked out for the default seed 0x5A");
        // Keys 0x5A, 0xB4, 0x69, 0xD2; each byte XORed, then its halves swapped.
        const std::uint8_t in[] = {0x00, 0x00, 0xFF, 0x12};
        const std::uint8_t expected[] = {0xA5, 0x4B, 0x69, 0x0C};
        LinkKey = LinkSeed;
        for (int i = 0; i < 4; ++i)
            QCOMPARE(int(ScrambleLinkByte(in[i])), int(expected[i]));
        QCOMPARE(int(LinkKey), 0xA5); // 0xD2 rotated left
    }

    void keyEqualInputGivesZero()
    {
        LinkKey = LinkSeed;
        for (int k = 0; k < 16; ++k) {
            // Read before the call, which moves LinkKey on to the next key.
            const std::uint8_t key = LinkKey;
            QCOMPARE(int(ScrambleLinkByte(key)), 0);
        }
    }

    void keyReturnsToSeedEveryEightBytes()
    {
        LinkKey = LinkSeed;
        for (int k = 1; k <= 64; ++k) {
            // The varying input shows that the key's rotation, one bit per call, does not depend
            // on the data.
            ScrambleLinkByte(static_cast<std::uint8_t>(k * 37));
            if (k % 8 == 0)
                QCOMPARE(int(LinkKey), int(LinkSeed));
        }
    }

    void inverseRestoresEveryByteForEveryKey()
    {
        for (int key = 0; key < 256; ++key) {
            QSet<int> outputs;
            for (int b = 0; b < 256; ++b) {
                // Set again for each byte, since the previous call rotated it.
                LinkKey = static_cast<std::uint8_t>(key);
                const std::uint8_t y = ScrambleLinkByte(static_cast<std::uint8_t>(b));
                outputs.insert(y);
                QCOMPARE(int(Unscramble(y, static_cast<std::uint8_t>(key))), b);
            }
            QCOMPARE(outputs.size(), 256); // one to one
        }
    }

    void sameRunTwiceFromSeedGivesSameOutput()
    {
        QByteArray first, second;
        for (QByteArray* out : {&first, &second}) {
            // 300 calls leave the key four rotations past the seed, so the second run needs this
            // reset to match.
            LinkKey = LinkSeed;
            for (int i = 0; i < 300; ++i)
                out->append(char(ScrambleLinkByte(static_cast<std::uint8_t>(i))));
        }
        QCOMPARE(first, second);
    }
};

QTEST_GUILESS_MAIN(TestScrambler)
#include "test_scrambler.moc"
