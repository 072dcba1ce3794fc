// The window's record, written against the virtual radio: one record for each update however it
// ends, one for an identification that no update follows, and an update that goes on when the
// record cannot be written.
#include "core/link/LinkState.h"
#include "core/update/BootSequence.h"
#include "gui/HistoryWindow.h"
#include "tests/support/RecordSchema.h"
#include "tests/support/TavroTestMain.h"
#include "tests/support/UpdaterRig.h"
#include "tests/support/Windows.h"
#include <QAbstractButton>
#include <QCryptographicHash>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <csignal>
#include <sys/resource.h>

namespace {
void AnswerStop()
{
    if (QMessageBox* box = TheUpdaterWindow()->stopQuestion())
        for (QAbstractButton* b : box->buttons())
            if (b->text() == QLatin1String("Stop"))
                b->click();
}

const QString RecordFailed = QStringLiteral("The history could not be written: ");
} // namespace

class TestWindowRecord : public QObject {
    Q_OBJECT
    std::unique_ptr<TUpdaterRig> rig;
    // Four blocks to write, with the radio's identification where an image carries it.
    const QByteArray image = SmallImage(5 * 1024 + 100).replace(16, 13, QByteArray("\x05TAVRO\x06" "2.10.4", 13));

    void start(const TRadioOptions& options = TRadioOptions())
    {
        TRadioOptions o = options;
        o.StatusIntervalMs = 0;
        rig = std::make_unique<TUpdaterRig>(image, o);
        QVERIFY(rig->Start());
    }

    void switchOnAndWaitForReady()
    {
        rig->Radio->SwitchOn();
        QTRY_VERIFY_WITH_TIMEOUT(!rig->Lines().isEmpty() && rig->Lines().back() == QLatin1String("Ready to program"), 5000);
    }

    QList<QJsonObject> records() const { return OfKind(CheckedEvents(ReadBytes(rig->HistoryPath()), QStringLiteral("COM1")), "result"); }

private slots:
    void cleanup() { rig.reset(); }

    void eachOutcomeOneRecord_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("result");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("written"); // blocks acknowledged; -1: one or two
        QTest::addColumn<QString>("reason");
        QTest::newRow("written") << "" << "written" << 0 << 4 << "";
        QTest::newRow("a block refused") << "refuse" << "failed" << 1 << 1 << "block 2 of 4 refused (0x15)";
        QTest::newRow("a block not answered") << "silent" << "no answer" << 1 << 2 << "block 3 of 4 not answered";
        QTest::newRow("stopped by the user") << "stop" << "stopped" << 130 << -1 << "stopped by the user after";
        QTest::newRow("the adapter pulled out") << "drop" << "port lost" << 1 << 1 << "the port's device went away at block 2 of 4";
        QTest::newRow("identified, no update") << "identify" << "identified" << 0 << 0 << "";
    }

    void eachOutcomeOneRecord()
    {
        QFETCH(QString, how);
        QFETCH(QString, result);
        QFETCH(int, status);
        QFETCH(int, written);
        QFETCH(QString, reason);
        TRadioOptions options;
        if (how == QLatin1String("refuse"))
            options.RefuseAt = 2;
        else if (how == QLatin1String("silent"))
            options.SilentAt = 3;
        else if (how == QLatin1String("drop"))
            options.DropAt = 2;
        start(options);
        int writesAtStop = -1;
        if (how == QLatin1String("stop")) {
            connect(rig->Radio.get(), &TVirtualRadio::WriteHandled, this, [&](int n) {
                if (n != 2)
                    return;
                // Asked while block 3 is built or on the wire: it is answered, then the update stops.
                TheUpdaterWindow()->close();
                QTimer::singleShot(0, this, [&] {
                    writesAtStop = int(rig->Radio->Writes.size());
                    AnswerStop();
                });
            });
        }
        rig->WithUpdaterWindow([&] {
            switchOnAndWaitForReady();
            if (how == QLatin1String("identify"))
                return;
            QTest::mouseClick(TheUpdaterWindow()->updateNowButton, Qt::LeftButton);
            QCOMPARE(rig->Lines(), result == QLatin1String("written") ? SuccessLines : FailedLines);
        });
        const QList<QJsonObject> r = records();
        QCOMPARE(r.size(), 1);
        const QJsonObject o = r[0];
        QCOMPARE(o.value(QStringLiteral("result")).toString(), result);
        QCOMPARE(o.value(QStringLiteral("status")).toInt(), status);
        QCOMPARE(o.value(QStringLiteral("source")).toString(), QStringLiteral("tavro-updater"));
        QCOMPARE(o.value(QStringLiteral("device")).toString(), rig->LinkPath());
        QCOMPARE(o.value(QStringLiteral("application")).toString(), QStringLiteral("TAVRO"));
        QCOMPARE(o.value(QStringLiteral("installed")).toString(), QStringLiteral("1.00.0"));
        QCOMPARE(o.value(QStringLiteral("carried")).toString(), QStringLiteral("2.10.4"));
        QCOMPARE(o.value(QStringLiteral("carried_sha256")).toString(),
                 QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex()));
        QCOMPARE(o.value(QStringLiteral("blocks_total")).toInt(), 4);
        QVERIFY2(o.value(QStringLiteral("reason")).toString().startsWith(reason), qPrintable(o.value(QStringLiteral("reason")).toString()));
        const int acknowledged = o.value(QStringLiteral("blocks_written")).toInt();
        if (written >= 0) {
            QCOMPARE(acknowledged, written);
        } else {
            // Stop: the block on the wire at the answer was the last one the radio took.
            QVERIFY(writesAtStop >= 2);
            QVERIFY2(int(rig->Radio->Writes.size()) <= writesAtStop + 1, qPrintable(QString::number(rig->Radio->Writes.size())));
            QCOMPARE(acknowledged, int(rig->Radio->Writes.size()));
            QVERIFY(!TheUpdaterWindow()->isVisible());
        }
        QVERIFY(!rig->Lines().contains(RecordFailed));
    }

    // The record cannot be written: the update goes on as ever, and the window says so once.
    void recordThatCannotBeWritten_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("a full disk") << "full";
        QTest::newRow("a folder that cannot be made") << "folder";
    }

    void recordThatCannotBeWritten()
    {
        QFETCH(QString, how);
        start();
        rlimit saved{};
        ::getrlimit(RLIMIT_FSIZE, &saved);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        if (how == QLatin1String("full")) {
            rlimit tight = saved;
            tight.rlim_cur = 64; // no record line fits
            QCOMPARE(::setrlimit(RLIMIT_FSIZE, &tight), 0);
        } else {
            // A file where the history's folder should be.
            QFile blocker(rig->Folder->Path(QStringLiteral("records")));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            QByteArray ini = rig->Folder->ReadIni();
            rig->Folder->WriteIni(ini.replace("File=history.jsonl", "File=records/history.jsonl"));
        }
        int sayings = 0;
        rig->WithUpdaterWindow([&] {
            switchOnAndWaitForReady();
            QTest::mouseClick(TheUpdaterWindow()->updateNowButton, Qt::LeftButton);
            QCOMPARE(rig->Lines().mid(0, SuccessLines.size()), SuccessLines);
            QVERIFY(rig->FlashHoldsImage());
            sayings += int(rig->Lines().filter(RecordFailed).size());
        });
        // A second showing whose identification cannot be recorded either: already said.
        rig->Radio->SwitchOff();
        rig->WithUpdaterWindow([&] { switchOnAndWaitForReady(); });
        rig->WithUpdaterWindow([&] { sayings += int(rig->Lines().filter(RecordFailed).size()); });
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
        QCOMPARE(sayings, 1);
        QVERIFY(records().isEmpty());
    }

    // From the menu, after the two items that keep their places: the records of this PC.
    void historyFromTheMenu()
    {
        start();
        rig->WithUpdaterWindow([&] {
            switchOnAndWaitForReady();
            QTest::mouseClick(TheUpdaterWindow()->updateNowButton, Qt::LeftButton);
        });
        int rows = -1;
        QString outcome;
        QTimer::singleShot(0, this, [&] {
            auto* window = qobject_cast<THistoryWindow*>(QApplication::activeModalWidget());
            if (window) {
                QTRY_VERIFY(!window->Loading());
                rows = window->model->rowCount();
                outcome = window->model->Cell(0, THistoryModel::Outcome);
                window->reject();
            }
        });
        TheMainWindow()->historyAction->trigger();
        QCOMPARE(rows, 1);
        QCOMPARE(outcome, QStringLiteral("written"));
    }
};

TAVRO_TEST_MAIN(TestWindowRecord)
#include "test_window_record.moc"
