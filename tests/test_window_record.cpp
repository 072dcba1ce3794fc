// The window's record, written against the virtual radio: one record for each update however it
// ends, one for an identification that no update follows, and an update that goes on when the
// record cannot be written.
#include "core/link/LinkState.h"
#include "core/update/BootSequence.h"
#include "gui/CertificateDialog.h"
#include "gui/HistoryWindow.h"
#include <QToolButton>
#include "tests/support/RecordSchema.h"
#include "tests/support/TavroTestMain.h"
#include "tests/support/UpdaterRig.h"
#include "tests/support/Windows.h"
#include <QAbstractButton>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <csignal>
#ifndef _WIN32
#include <sys/resource.h>
#endif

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

    // The records are written off the window's thread: what was made is in the file once written.
    QList<QJsonObject> records() const
    {
        QDeadlineTimer deadline(10000);
        while (TheUpdaterWindow() && TheUpdaterWindow()->recordsPending() > 0 && !deadline.hasExpired())
            QTest::qWait(5);
        return OfKind(CheckedEvents(ReadBytes(rig->HistoryPath()), QStringLiteral("COM1")), "result");
    }

private slots:
    void cleanup() { rig.reset(); }

    void eachOutcomeOneRecord_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("result");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("written"); // blocks acknowledged; -1: one or two
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QStringList>("lines"); // empty: none shown
        QTest::addColumn<QString>("readBack");
        QTest::addColumn<QString>("after"); // null: not read back
        const QStringList checked = CheckedLines;
        const QString notChecked = QStringLiteral("not checked");
        QTest::newRow("written") << "" << "written" << 0 << 4 << "" << checked << "match" << "2.10.4";
        QTest::newRow("a block refused") << "refuse" << "failed" << 1 << 1 << "block 2 of 4 refused (0x15)" << FailedLines << notChecked << QString();
        QTest::newRow("a block not answered") << "silent" << "no answer" << 1 << 2 << "block 3 of 4 not answered" << FailedLines << notChecked << QString();
        QTest::newRow("stopped by the user") << "stop" << "stopped" << 130 << -1 << "stopped by the user after" << FailedLines << notChecked << QString();
        QTest::newRow("the adapter pulled out") << "drop" << "port lost" << 1 << 1 << "the port's device went away at block 2 of 4" << FailedLines << notChecked << QString();
        QTest::newRow("identified, no update") << "identify" << "identified" << 0 << 0 << "" << QStringList() << notChecked << QString();
        // The check after the write: every block was acknowledged in each of these.
        QTest::newRow("block 0 stored wrong") << "misstore" << "failed" << 1 << 4 << "the check after the write read other data"
                                              << QStringList{SuccessLines[0], QStringLiteral("Check failed: the radio holds something other than what was written."), FailedLines[1]}
                                              << "differs" << "2.10.4";
        QTest::newRow("silent after the write") << "mute" << "written" << 0 << 4 << "the radio did not answer the check"
                                                << SuccessLines + QStringList{QStringLiteral("Not checked: the radio did not answer. To see its version, restart it and open the update window.")}
                                                << "no answer" << QString();
        QTest::newRow("the adapter pulled during the check") << "drop at the check" << "written" << 0 << 4 << "the port's device went away during the check"
                                                            << SuccessLines + QStringList{QStringLiteral("Not checked: the port's device went away during the check.")}
                                                            << notChecked << QString();
        QTest::newRow("closed during the check") << "close at the check" << "written" << 0 << 4 << "stopped during the check"
                                                 << SuccessLines + QStringList{QStringLiteral("Not checked: the check was stopped.")} << notChecked << QString();
    }

    void eachOutcomeOneRecord()
    {
        QFETCH(QString, how);
        QFETCH(QString, result);
        QFETCH(int, status);
        QFETCH(int, written);
        QFETCH(QString, reason);
        QFETCH(QStringList, lines);
        QFETCH(QString, readBack);
        QFETCH(QString, after);
        TRadioOptions options;
        if (how == QLatin1String("refuse"))
            options.RefuseAt = 2;
        else if (how == QLatin1String("silent"))
            options.SilentAt = 3;
        else if (how == QLatin1String("drop"))
            options.DropAt = 2;
        else if (how == QLatin1String("misstore"))
            options.MisstoreAt = 1;
        else if (how == QLatin1String("mute") || how == QLatin1String("close at the check"))
            options.SilentAfterWrite = true;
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
        // The read after the last block: the identification's was the first.
        connect(rig->Radio.get(), &TVirtualRadio::CommandArrived, this, [&](char command, int n) {
            if (command != 'R' || n != 2)
                return;
            if (how == QLatin1String("drop at the check"))
                rig->Unplug();
            else if (how == QLatin1String("close at the check"))
                TheUpdaterWindow()->close();
        });
        rig->WithUpdaterWindow([&] {
            switchOnAndWaitForReady();
            if (how == QLatin1String("identify"))
                return;
            QTest::mouseClick(TheUpdaterWindow()->updateNowButton, Qt::LeftButton);
            QCOMPARE(rig->Lines(), lines);
            // A close during the check ends it at once, and the window with it.
            if (how == QLatin1String("close at the check"))
                QTRY_VERIFY(!TheUpdaterWindow()->isVisible());
        });
        const QList<QJsonObject> r = records();
        QCOMPARE(r.size(), 1);
        const QJsonObject o = r[0];
        QCOMPARE(o.value(QStringLiteral("result")).toString(), result);
        QCOMPARE(o.value(QStringLiteral("status")).toInt(), status);
        QCOMPARE(o.value(QStringLiteral("read_back")).toString(), readBack);
        QCOMPARE(o.value(QStringLiteral("after")).isNull(), after.isNull());
        QCOMPARE(o.value(QStringLiteral("after")).toString(), after);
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
#ifdef _WIN32
        // A full disk: the small drive that scripts/windows gives Wine, filled up.
        const QString drive = qEnvironmentVariable("TAVRO_SMALL_DRIVE");
        const QString filler = QDir(drive).filePath(QStringLiteral("filler-%1").arg(QCoreApplication::applicationPid()));
        if (how == QLatin1String("full")) {
            if (drive.isEmpty())
                QSKIP("TAVRO_SMALL_DRIVE names no small drive (scripts/windows --wine gives one)");
            QFile fill(filler);
            QVERIFY(fill.open(QIODevice::WriteOnly));
            const QByteArray page(4096, 'f');
            while (fill.write(page) == page.size() && fill.flush())
                ;
            fill.close();
            QByteArray ini = rig->Folder->ReadIni();
            rig->Folder->WriteIni(ini.replace("File=history.jsonl", "File=" + QDir(drive).filePath(QStringLiteral("history-%1.jsonl").arg(QCoreApplication::applicationPid())).toLocal8Bit()));
        } else {
#else
        rlimit saved{};
        ::getrlimit(RLIMIT_FSIZE, &saved);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        if (how == QLatin1String("full")) {
            rlimit tight = saved;
            tight.rlim_cur = 64; // no record line fits
            QCOMPARE(::setrlimit(RLIMIT_FSIZE, &tight), 0);
        } else {
#endif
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
            QCOMPARE(rig->Lines().mid(0, CheckedLines.size()), CheckedLines);
            QVERIFY(rig->FlashHoldsImage());
            QTRY_COMPARE(TheUpdaterWindow()->recordsPending(), 0);
            QCoreApplication::processEvents();
            sayings += int(rig->Lines().filter(RecordFailed).size());
        });
        // A second showing whose identification cannot be recorded either: already said.
        rig->Radio->SwitchOff();
        rig->WithUpdaterWindow([&] { switchOnAndWaitForReady(); });
        QTRY_COMPARE(TheUpdaterWindow()->recordsPending(), 0);
        rig->WithUpdaterWindow([&] { sayings += int(rig->Lines().filter(RecordFailed).size()); });
        QTRY_COMPARE(TheUpdaterWindow()->recordsPending(), 0);
#ifdef _WIN32
        QFile::remove(filler);
#else
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
#endif
        QCOMPARE(sayings, 1);
        QVERIFY(records().isEmpty());
    }

    // Another bench holds the record's lock for 10 s: this update's record fails within the lock's
    // wait and is said once, and the window answers all the while (the record is written off its
    // thread); the next update, the lock gone, has its record.
    void recordFileLockedElsewhere()
    {
        start();
        QVERIFY(WriteBytes(rig->HistoryPath(), QByteArray()));
        QProcess holder;
        holder.start(QStringLiteral(TAVRO_RECORD_WRITER_PATH), {QStringLiteral("hold"), rig->HistoryPath(), QStringLiteral("10")});
        QVERIFY(holder.waitForReadyRead(10000));
        QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));
        qint64 longestGap = 0;
        QElapsedTimer sinceTick, waited;
        QTimer meter;
        connect(&meter, &QTimer::timeout, this, [&] {
            longestGap = std::max(longestGap, sinceTick.restart());
        });
        rig->WithUpdaterWindow([&] {
            switchOnAndWaitForReady();
            sinceTick.start();
            meter.start(10);
            waited.start();
            QTest::mouseClick(TheUpdaterWindow()->updateNowButton, Qt::LeftButton);
            QCOMPARE(rig->Lines(), CheckedLines);
            QTRY_VERIFY_WITH_TIMEOUT(rig->Lines().size() > CheckedLines.size(), 9000);
            meter.stop();
            QVERIFY2(waited.elapsed() < 9000, qPrintable(QString::number(waited.elapsed())));
            QCOMPARE(rig->Lines().filter(RecordFailed).size(), 1);
            QVERIFY2(rig->Lines().back().contains(QLatin1String("locked")), qPrintable(rig->Lines().back()));
        });
        QVERIFY2(longestGap < 250, qPrintable(QStringLiteral("the window stood still for %1 ms").arg(longestGap)));
        QCOMPARE(ReadBytes(rig->HistoryPath()), QByteArray());
        holder.kill();
        holder.waitForFinished();
        rig->Radio->SwitchOff();
        rig->WithUpdaterWindow([&] {
            switchOnAndWaitForReady();
            QTest::mouseClick(TheUpdaterWindow()->updateNowButton, Qt::LeftButton);
        });
        QCOMPARE(records().size(), 1);
    }

    // A scanner types the label and Enter into the field that has the focus: Enter takes the field
    // and never starts the update; the record says which radio and who; the serial number is new
    // at each showing, the technician stays; with none given the record has none.
    void whichRadioAndWho()
    {
        // The technician is the user's, kept from run to run (on Windows in the registry): none
        // before the window is made.
        QSettings(QStringLiteral("Corvane"), QStringLiteral("Tavro updater")).remove(QStringLiteral("Record"));
        start();
        rig->WithUpdaterWindow([&] {
            QCOMPARE(TheUpdaterWindow()->focusWidget(), TheUpdaterWindow()->serialEdit);
            switchOnAndWaitForReady();
            QTest::keyClicks(TheUpdaterWindow()->focusWidget(), QStringLiteral("TV-4711"));
            QTest::keyClick(TheUpdaterWindow()->focusWidget(), Qt::Key_Return);
            QCOMPARE(TheUpdaterWindow()->focusWidget(), TheUpdaterWindow()->workOrderEdit);
            QTest::keyClicks(TheUpdaterWindow()->focusWidget(), QStringLiteral("WO-2031"));
            QTest::keyClick(TheUpdaterWindow()->focusWidget(), Qt::Key_Enter);
            QCOMPARE(TheUpdaterWindow()->focusWidget(), TheUpdaterWindow()->technicianEdit);
            QTest::keyClicks(TheUpdaterWindow()->focusWidget(), QStringLiteral("  A. Keller"));
            QTest::keyClick(TheUpdaterWindow()->focusWidget(), Qt::Key_Return);
            // The technician's own certificate, kept for that name, for the printed record's signature block.
            QTest::mouseClick(TheUpdaterWindow()->certificateButton, Qt::LeftButton);
            auto* dialog = static_cast<TCertificateDialog*>(TheUpdaterWindow()->certificateDialog.data());
            QVERIFY(dialog);
            QVERIFY(dialog->isVisible());
            QTest::keyClicks(dialog->numberEdit, QStringLiteral(" 3841207"));
            QTest::keyClicks(dialog->kindEdit, QStringLiteral("A&P"));
            QTest::keyClick(dialog, Qt::Key_Return);
            QTRY_VERIFY(!TheUpdaterWindow()->certificateDialog);
            QTest::qWait(100);
            QVERIFY(rig->Radio->Writes.empty());
            QCOMPARE(rig->Lines().back(), QStringLiteral("Ready to program"));
            QTest::mouseClick(TheUpdaterWindow()->updateNowButton, Qt::LeftButton);
            QCOMPARE(rig->Lines(), CheckedLines);
        });
        // The next radio: a new serial number, the same technician; this one only identified.
        rig->Radio->SwitchOff();
        rig->WithUpdaterWindow([&] {
            QVERIFY(TheUpdaterWindow()->serialEdit->text().isEmpty());
            QCOMPARE(TheUpdaterWindow()->technicianEdit->text(), QStringLiteral("A. Keller"));
            TheUpdaterWindow()->workOrderEdit->clear();
            switchOnAndWaitForReady();
            QTest::keyClicks(TheUpdaterWindow()->serialEdit, QStringLiteral("TV-4712"));
        });
        // A third with nothing given: the record is as it always was.
        rig->Radio->SwitchOff();
        rig->WithUpdaterWindow([&] {
            TheUpdaterWindow()->technicianEdit->clear();
            switchOnAndWaitForReady();
            QTest::mouseClick(TheUpdaterWindow()->updateNowButton, Qt::LeftButton);
        });
        const QList<QJsonObject> r = records();
        QCOMPARE(r.size(), 3);
        QCOMPARE(r[0].value(QStringLiteral("serial")).toString(), QStringLiteral("TV-4711"));
        QCOMPARE(r[0].value(QStringLiteral("work_order")).toString(), QStringLiteral("WO-2031"));
        QCOMPARE(r[0].value(QStringLiteral("technician")).toString(), QStringLiteral("A. Keller"));
        QCOMPARE(r[0].value(QStringLiteral("technician_certificate")).toString(), QStringLiteral("3841207"));
        QCOMPARE(r[0].value(QStringLiteral("technician_certificate_kind")).toString(), QStringLiteral("A&P"));
        QCOMPARE(r[0].value(QStringLiteral("result")).toString(), QStringLiteral("written"));
        QCOMPARE(r[1].value(QStringLiteral("result")).toString(), QStringLiteral("identified"));
        QCOMPARE(r[1].value(QStringLiteral("serial")).toString(), QStringLiteral("TV-4712"));
        QCOMPARE(r[1].value(QStringLiteral("technician")).toString(), QStringLiteral("A. Keller"));
        QCOMPARE(r[1].value(QStringLiteral("technician_certificate")).toString(), QStringLiteral("3841207"));
        QVERIFY(!r[1].contains(QLatin1String("work_order")));
        for (const char* label : {"serial", "work_order", "technician", "technician_certificate", "technician_certificate_kind"})
            QVERIFY2(!r[2].contains(QLatin1String(label)), label);
    }

    // A field that cannot be taken, or a serial number that RADIO.INI requires and nobody gave:
    // Update now says so, puts the focus on the field and starts nothing.
    void updateNowRefused_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("said"); // empty: the update goes on
        QTest::newRow("required and missing") << QByteArray("RequireSerial=1\n") << "" << "Enter the radio's serial number first.";
        QTest::newRow("required and given") << QByteArray("RequireSerial=1\n") << "TV-4711" << "";
        QTest::newRow("required as a word") << QByteArray("RequireSerial=yes\n") << "" << "Enter the radio's serial number first.";
        QTest::newRow("required, a comment behind")
            << QByteArray("RequireSerial=1    ; Update now only with the radio's serial number given\n") << "" << "Enter the radio's serial number first.";
        QTest::newRow("too long") << QByteArray() << QString(65, u'4') << "The serial number is longer than 64 characters.";
        QTest::newRow("an escape character") << QByteArray() << "TV\x1b" "4711" << "The serial number holds a character that cannot be on a label (U+001B).";
    }

    // A setting of the record that was not read as written is said in the status lines, once a run.
    void recordSettingSaidOnce()
    {
        start();
        rig->Folder->WriteIni(rig->Folder->ReadIni().replace("[Record]\n", "[Record]\nRequireSerial=yes\n"));
        const QString said = QStringLiteral("RADIO.INI: [Record] RequireSerial=yes is not a number: 1 asks for the serial number, 0 does not. "
                                            "It is taken as 1 until it is mended.");
        rig->WithUpdaterWindow([&] { QCOMPARE(rig->Lines(), QStringList({QStringLiteral("Switch on Tavro"), said})); });
        rig->WithUpdaterWindow([&] { QCOMPARE(rig->Lines(), QStringList({QStringLiteral("Switch on Tavro")})); });
    }

    void updateNowRefused()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, serial);
        QFETCH(QString, said);
        start();
        rig->Folder->WriteIni(rig->Folder->ReadIni().replace("[Record]\n", "[Record]\n" + ini));
        rig->WithUpdaterWindow([&] {
            switchOnAndWaitForReady();
            TheUpdaterWindow()->serialEdit->setText(serial);
            TheUpdaterWindow()->updateNowButton->setFocus();
            QTest::mouseClick(TheUpdaterWindow()->updateNowButton, Qt::LeftButton);
            if (said.isEmpty()) {
                QCOMPARE(rig->Lines(), CheckedLines);
                return;
            }
            QCOMPARE(rig->Catcher->Boxes.size(), 1);
            QCOMPARE(rig->Catcher->Boxes[0].Text, said);
            QCOMPARE(TheUpdaterWindow()->focusWidget(), TheUpdaterWindow()->serialEdit);
            QVERIFY(rig->Radio->Writes.empty());
            QCOMPARE(rig->Lines().back(), QStringLiteral("Ready to program"));
            QVERIFY(TheUpdaterWindow()->updateNowButton->isEnabled());
        });
        const QList<QJsonObject> r = records();
        QCOMPARE(r.size(), 1);
        QCOMPARE(r[0].value(QStringLiteral("result")).toString(), said.isEmpty() ? QStringLiteral("written") : QStringLiteral("identified"));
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
