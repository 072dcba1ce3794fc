// The record file: whole lines, never glued to a broken one, a rotated log followed, nothing
// opened that would hold the program, and many writers at once (processes, as benches are) losing
// nothing, with a lock that another program holds costing one record and no more.
#include "core/record/RecordFile.h"
#include "tests/support/Platform.h"
#include "tests/support/TestFolder.h"
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTest>
#include <csignal>
#include <cstring>
#include <thread>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {
// Where many writers share a file: a memory file system where there is one, since the test is
// about lines that mix, not about the disk (a sync per record there costs nothing).
QString SharedFolder(const TTestFolder& folder)
{
    const QString given = qEnvironmentVariable("TAVRO_SHARED_RECORD_DIR");
    if (!given.isEmpty() && QDir().mkpath(given))
        return given;
#ifndef _WIN32
    if (QFileInfo(QStringLiteral("/dev/shm")).isWritable())
        return QStringLiteral("/dev/shm");
#endif
    return folder.Path(QString());
}
} // namespace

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
#ifdef _WIN32
        QSKIP("a file size limit is Unix's: fullDriveOnWindows has the Windows counterpart");
#else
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
#endif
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
        if (how == QLatin1String("remove") && UnderWine())
            QSKIP("Wine keeps a file deleted while open under its name, and says nothing of it, until it is closed");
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

#ifndef _WIN32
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
#endif

    // Eight processes append to one file at once, the window's writer and tavro-flash's among
    // them: every record there once, whole, and no blank line between them.
    void manyWritersAtOnce()
    {
        const QString path = QDir(SharedFolder(*folder)).filePath(QStringLiteral("shared-%1.jsonl").arg(QCoreApplication::applicationPid()));
        QFile::remove(path);
        constexpr int Writers = 8;
        const int records = qEnvironmentVariableIntValue("TAVRO_RECORDS_PER_WRITER") > 0 ? qEnvironmentVariableIntValue("TAVRO_RECORDS_PER_WRITER") : 10000;
        QElapsedTimer took;
        took.start();
        std::vector<std::unique_ptr<QProcess>> writers;
        for (int w = 1; w <= Writers; ++w) {
            writers.push_back(std::make_unique<QProcess>());
            writers.back()->start(QStringLiteral(TAVRO_RECORD_WRITER_PATH),
                                  {QStringLiteral("append"), path, QString::number(w), QString::number(records),
                                   w % 2 ? QStringLiteral("window") : QStringLiteral("flash")});
        }
        for (auto& p : writers) {
            QVERIFY(p->waitForFinished(600000));
            QVERIFY2(p->exitStatus() == QProcess::NormalExit && p->exitCode() == 0, p->readAllStandardError().constData());
        }
        const qint64 ms = took.elapsed();
        const QByteArray bytes = ReadBytes(path);
        QFile::remove(path);
        QVERIFY(bytes.endsWith('\n'));
        const QList<QByteArray> lines = bytes.chopped(1).split('\n');
        QSet<qint64> seen;
        int blank = 0, broken = 0, twice = 0;
        for (const QByteArray& line : lines) {
            if (line.isEmpty()) {
                ++blank;
                continue;
            }
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.isEmpty()) {
                ++broken;
                continue;
            }
            const qint64 key = o.value(QStringLiteral("writer")).toInteger() * 1000000 + o.value(QStringLiteral("n")).toInteger();
            if (seen.contains(key))
                ++twice;
            seen.insert(key);
        }
        qInfo("%d writers, %d records each: %d lines, %lld ms", Writers, records, int(lines.size()), ms);
        QCOMPARE(broken, 0);
        QCOMPARE(blank, 0);
        QCOMPARE(twice, 0);
        QCOMPARE(int(seen.size()), Writers * records);
    }

    // Another program holds the record's lock and never lets go: this record fails within the
    // lock's wait, says why, and the next one, once the lock is gone, is written.
    void aLockHeldElsewhere()
    {
        const QString path = folder->Path(QStringLiteral("bench.jsonl"));
        QVERIFY(WriteBytes(path, "{\"event\":\"a\"}\n"));
        QProcess holder;
        holder.start(QStringLiteral(TAVRO_RECORD_WRITER_PATH), {QStringLiteral("hold"), path, QStringLiteral("10")});
        QVERIFY(holder.waitForReadyRead(10000));
        QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));
        TRecordFile log;
        QVERIFY(log.Open(path, nullptr));
        QElapsedTimer waited;
        waited.start();
        QVERIFY(!log.AppendLine("{\"event\":\"b\"}", true));
        const qint64 ms = waited.elapsed();
        QVERIFY2(ms >= TRecordFile::LockWaitMs - 100 && ms < 8000, qPrintable(QString::number(ms)));
        QVERIFY2(log.ErrorText().contains(QLatin1String("locked")), qPrintable(log.ErrorText()));
        QCOMPARE(ReadBytes(path), QByteArray("{\"event\":\"a\"}\n"));
        holder.kill();
        holder.waitForFinished();
        QVERIFY(log.AppendLine("{\"event\":\"c\"}", true));
        QCOMPARE(ReadBytes(path), QByteArray("{\"event\":\"a\"}\n{\"event\":\"c\"}\n"));
    }

    // A full drive on Windows (a small file system that scripts/windows gives Wine as a drive):
    // lines cut short are taken back, or the next line starts on a line of its own.
    void fullDriveOnWindows()
    {
        const QString drive = qEnvironmentVariable("TAVRO_SMALL_DRIVE");
        if (drive.isEmpty())
            QSKIP("TAVRO_SMALL_DRIVE names no small drive (scripts/windows --wine gives one)");
        const QString path = QDir(drive).filePath(QStringLiteral("full-%1.jsonl").arg(QCoreApplication::applicationPid()));
        QFile::remove(path);
        TRecordFile log;
        QString why;
        QVERIFY2(log.Open(path, &why), qPrintable(why));
        const std::string line = "{\"event\":\"result\",\"padding\":\"" + std::string(300, 'x') + "\"}";
        int written = 0;
        bool failed = false;
        for (int i = 0; i < 100000 && !failed; ++i) {
            if (log.AppendLine(line, true))
                ++written;
            else
                failed = true;
        }
        QVERIFY2(failed, "the drive never filled up");
        QVERIFY(!log.ErrorText().isEmpty());
        QVERIFY(written > 0);
        // Whatever the drive took stays whole lines: the cut-short one is gone.
        const QByteArray bytes = ReadBytes(path);
        QVERIFY2(bytes.endsWith('\n'), bytes.right(40).constData());
        QCOMPARE(int(bytes.count('\n')), written);
        for (const QByteArray& l : bytes.chopped(1).split('\n'))
            QCOMPARE(l, QByteArray::fromStdString(line));
        log.Close();
        QFile::remove(path);
    }
};

QTEST_GUILESS_MAIN(TestRecord)
#include "test_record.moc"
