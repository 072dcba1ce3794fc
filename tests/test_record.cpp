// The record file: whole lines, never glued to a broken one, a rotated log followed, and nothing
// opened that would hold the program.
#include "core/record/RecordFile.h"
#include "tests/support/TestFolder.h"
#include <QDir>
#include <QFile>
#include <QTest>
#include <csignal>
#include <cstring>
#include <thread>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

class TestRecord : public QObject {
    Q_OBJECT
    std::unique_ptr<TTestFolder> folder;

private slots:
    void init() { folder = std::make_unique<TTestFolder>(); }
    void cleanup() { folder.reset(); }

    // Another writer's line that its full disk cut short is ended before ours begins.
    void aBrokenLineIsNeverContinued()
    {
        const QString path = folder->Path(QStringLiteral("bench.jsonl"));
        QVERIFY(WriteBytes(path, "{\"event\":\"a\"}\n{\"event\":\"line\",\"time\":\"2026-12"));
        TRecordFile log;
        QString why;
        QVERIFY2(log.Open(path, &why), qPrintable(why));
        QVERIFY(log.AppendLine("{\"event\":\"b\"}"));
        QVERIFY(log.AppendLine("{\"event\":\"c\"}"));
        QVERIFY(log.Sync());
        QCOMPARE(ReadBytes(path), QByteArray("{\"event\":\"a\"}\n{\"event\":\"line\",\"time\":\"2026-12\n{\"event\":\"b\"}\n{\"event\":\"c\"}\n"));
    }

    // A write that the disk cuts short (here the file size limit) is taken back whole.
    void aLineCutShortIsTakenBack()
    {
        const QString path = folder->Path(QStringLiteral("bench.jsonl"));
        QVERIFY(WriteBytes(path, "{\"event\":\"a\"}\n"));
        TRecordFile log;
        QVERIFY(log.Open(path, nullptr));
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit limit = old;
        limit.rlim_cur = 30;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
        const bool written = log.AppendLine("{\"event\":\"result\",\"status\":0,\"radio\":1}");
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        QVERIFY(!written);
        QVERIFY(log.LastError() != 0);
        QCOMPARE(ReadBytes(path), QByteArray("{\"event\":\"a\"}\n"));
        QVERIFY(log.AppendLine("{\"event\":\"b\"}"));
        QCOMPARE(ReadBytes(path), QByteArray("{\"event\":\"a\"}\n{\"event\":\"b\"}\n"));
    }

    void rotationIsFollowed_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QByteArray>("rotated"); // what the rotated file keeps
        QTest::newRow("renamed, a new file created (logrotate's create)") << "create" << QByteArray("1\n");
        QTest::newRow("renamed, nothing in its place") << "rename" << QByteArray("1\n");
        QTest::newRow("copied, then truncated in place (copytruncate)") << "copytruncate" << QByteArray("1\n");
        QTest::newRow("removed") << "remove" << QByteArray();
    }

    void rotationIsFollowed()
    {
        QFETCH(QString, how);
        QFETCH(QByteArray, rotated);
        const QString path = folder->Path(QStringLiteral("bench.jsonl"));
        const QString old = path + QStringLiteral(".1");
        TRecordFile log;
        QVERIFY(log.Open(path, nullptr));
        QVERIFY(log.AppendLine("1"));
        if (how == QLatin1String("copytruncate")) {
            QVERIFY(QFile::copy(path, old));
            QVERIFY(QFile::resize(path, 0));
        } else if (how == QLatin1String("remove")) {
            QVERIFY(QFile::remove(path));
        } else {
            QVERIFY(QFile::rename(path, old));
            if (how == QLatin1String("create"))
                QVERIFY(WriteBytes(path, QByteArray()));
        }
        QVERIFY(log.AppendLine("2"));
        QVERIFY(log.AppendLine("3"));
        QCOMPARE(ReadBytes(path), QByteArray("2\n3\n"));
        QCOMPARE(ReadBytes(old), rotated);
        QCOMPARE(log.Reopened(), how == QLatin1String("copytruncate") ? 0 : 1);
    }

    void refusedWhatWouldBlockOrCannotHoldLines_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason"); // empty: opened
        QTest::newRow("a FIFO") << "fifo" << "is a FIFO (named pipe)";
        QTest::newRow("a directory") << "dir" << "is a directory";
        QTest::newRow("a socket") << "socket" << "is a socket";
        QTest::newRow("a character device") << "device" << "";
        QTest::newRow("a new file") << "new" << "";
    }

    void refusedWhatWouldBlockOrCannotHoldLines()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QString path = folder->Path(QStringLiteral("log"));
        int listener = -1;
        if (kind == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == QLatin1String("dir")) {
            QVERIFY(QDir().mkdir(path));
        } else if (kind == QLatin1String("socket")) {
            listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, QFile::encodeName(path).constData(), sizeof address.sun_path - 1);
            QCOMPARE(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        } else if (kind == QLatin1String("device")) {
            path = QStringLiteral("/dev/null");
        }
        TRecordFile log;
        QString why;
        // A FIFO without a reader would block a plain open for good; this returns at once.
        QCOMPARE(log.Open(path, &why), reason.isEmpty());
        QCOMPARE(why, reason);
        QCOMPARE(NotAFileReason(path, true), reason);
        if (reason.isEmpty()) {
            QVERIFY(log.AppendLine("x"));
            QVERIFY(log.Sync()); // /dev/null has nothing to sync, and that is no error
        }
        if (listener >= 0)
            ::close(listener);
    }

    // A pipe takes a long line in pieces; the line still arrives whole.
    void aPipeGetsWholeLines()
    {
        int ends[2];
        QCOMPARE(::pipe(ends), 0);
        TRecordFile out;
        out.Adopt(ends[1]);
        const std::string line(100000, 'x');
        QByteArray got;
        std::thread reader([&] {
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(ends[0], buffer, sizeof buffer)) > 0)
                got.append(buffer, n);
        });
        const bool written = out.AppendLine(line);
        ::close(ends[1]);
        reader.join();
        ::close(ends[0]);
        QVERIFY(written);
        QCOMPARE(got, QByteArray::fromStdString(line + "\n"));
    }
};

QTEST_GUILESS_MAIN(TestRecord)
#include "test_record.moc"
