/*
 * Plays the far end of the link over a TRadioLine that this object creates and deletes. Reads
 * collect in pending while QTest::qWait keeps the event loop turning, so that code under test on
 * the same thread can answer meanwhile. ReadFor hands over everything collected, ReadExactly
 * leaves any surplus for the next read.
 */
#include "tests/support/LinkPeer.h"
#include "tools/radio/RadioLine.h"
#include <QDeadlineTimer>
#include <QTest>

TLinkPeer::TLinkPeer(int pair) : line(new TRadioLine)
{
    line->Pair = pair;
    QString why;
    if (!line->Open(&why))
        qWarning("link peer: %s", qPrintable(why));
}

TLinkPeer::~TLinkPeer()
{
    delete line;
}

QString TLinkPeer::SlavePath() const
{
    return line->UpdaterEnd();
}

void TLinkPeer::CloseMaster()
{
    line->Close();
}

void TLinkPeer::Write(const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size() && line->IsOpen()) {
        // The line may take only some of the bytes or none, so each turn resumes at done.
        const qint64 n = line->Write(bytes.constData() + done, bytes.size() - done);
        if (n > 0)
            done += n;
        else
            QTest::qWait(1);
    }
}

void TLinkPeer::Drain()
{
    char buf[4096];
    for (;;) {
        const qint64 n = line->Read(buf, sizeof buf);
        if (n <= 0)
            return;
        pending.append(buf, n);
    }
}

QByteArray TLinkPeer::ReadFor(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QTest::qWait(5);
        Drain();
    }
    Drain();
    QByteArray out = pending;
    pending.clear();
    return out;
}

QByteArray TLinkPeer::ReadExactly(int n, int ms)
{
    QDeadlineTimer deadline(ms);
    Drain();
    while (pending.size() < n && !deadline.hasExpired()) {
        QTest::qWait(2);
        Drain();
    }
    // When time runs out with 3 of 5 bytes there, those 3 are returned and leave pending.
    QByteArray out = pending.left(n);
    pending.remove(0, out.size());
    return out;
}
