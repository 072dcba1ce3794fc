/*
 * Takes one radio per showing through its firmware update: onShow starts two timers, the boot tick
 * drives the boot sequence, and the query tick identifies the radio and then enables the Update
 * now button. A click takes the labels, sends the firmware, checks what the radio holds and hands
 * a record to the history, after which the timers rest until the next showing. Waiting for the
 * radio runs a nested event loop, so closes, hides and clicks can arrive in the middle of a
 * handler. The showing number and the transfer, check and stop flags decide what such an event may
 * do.
 */
#include "gui/UpdaterWindow.h"
#include "core/link/Comm.h"
#include "core/link/LinkState.h"
#include "core/link/PortNames.h"
#include "core/record/HistoryFile.h"
#include "core/record/RecordLabels.h"
#include "core/record/TransferRecord.h"
#include "core/settings/RecordSettings.h"
#include "core/settings/ProgramFile.h"
#include "core/update/BootSequence.h"
#include "core/update/Container.h"
#include "core/update/FirmwareTransfer.h"
#include "core/update/IdentificationQuery.h"
#include "core/update/ReadBackCheck.h"
#include "core/update/ReplyWait.h"
#include "core/update/StatusTexts.h"
#include "core/update/TimeLeft.h"
#include "core/settings/TechnicianCertificates.h"
#include "gui/CertificateDialog.h"
#include "gui/Gauge.h"
#include "gui/LabelField.h"
#include "gui/TavroApplication.h"
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>

namespace {
// The certificate kept for the technician the labels name, if any.
void AddCertificate(TRecordLabels* labels)
{
    // The lookup goes by the technician's name, so Technician must already be filled in; both
    // callers therefore call this last.
    const TTechnicianCertificate certificate = TechnicianCertificate(QString::fromStdString(labels->Technician));
    labels->Certificate = certificate.Number.toStdString();
    labels->CertificateKind = certificate.Kind.toStdString();
}
} // namespace

TUpdaterWindow::TUpdaterWindow(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Tavro Firmware update"));
    setFont(WindowFont());
    setGeometry(339, 246, 335, 390);

    statusLines = new QPlainTextEdit(this);
    statusLines->setGeometry(24, 32, 281, 225);
    statusLines->setReadOnly(true);

    updateNowButton = new QPushButton(QStringLiteral("Update now"), this);
    updateNowButton->setGeometry(232, 296, 75, 25);
    updateNowButton->setEnabled(false);
    // QDialog makes its push buttons auto-default, and Enter could then press this one and start
    // an update.
    updateNowButton->setAutoDefault(false);
    connect(updateNowButton, &QPushButton::clicked, this, [this] { RunHandler([this] { onUpdateNow(); }); });

    gauge = new TGauge(this);
    gauge->setGeometry(24, 264, 281, 25);
    gauge->SetProgress(0);

    applicationLabel = new QLabel(this);
    applicationLabel->move(24, 296);
    installedVersionLabel = new QLabel(this);
    installedVersionLabel->move(24, 312);

    // The timers only get their intervals here, 50 boot ticks to one query tick; onShow starts
    // them and finalSteps stops them.
    bootTimer = new QTimer(this);
    bootTimer->setInterval(10);
    connect(bootTimer, &QTimer::timeout, this, [this] { RunHandler([this] { onBootTimer(); }); });
    queryTimer = new QTimer(this);
    queryTimer->setInterval(500);
    connect(queryTimer, &QTimer::timeout, this, [this] { RunHandler([this] { onQueryTimer(); }); });

    carriedCaption = new QLabel(QStringLiteral("This program contains software version: "), this);
    carriedCaption->move(24, 8);
    carriedCaption->adjustSize();
    // The placeholder stays on show when the program file cannot be read.
    carriedVersionLabel = new QLabel(QStringLiteral("Label4"), this);
    carriedVersionLabel->move(232, 8);
    carriedVersionLabel->adjustSize();

    // Below the radio's labels: which radio and who.
    const struct {
        // The address of the member pointer, so that the loop can store each new field in the
        // window. The fields stand 6 pixels apart (24 + 90 = 114, the next at 120), and the last
        // ends at 216 + 89 = 305, the right edge of the status lines (24 + 281).
        const char* caption;
        int x, width;
        QLineEdit** field;
    } labelFields[] = {{"Serial number", 24, 90, &serialEdit}, {"Work order", 120, 90, &workOrderEdit}, {"Technician", 216, 89, &technicianEdit}};
    for (const auto& f : labelFields) {
        auto* caption = new QLabel(QString::fromLatin1(f.caption), this);
        caption->move(f.x, 336);
        caption->adjustSize();
        *f.field = new QLineEdit(this);
        (*f.field)->setGeometry(f.x, 352, f.width, 21);
        (*f.field)->setMaxLength(4 * LongestLabel); // longer than any label, so that what is too long is said
        caption->setBuddy(*f.field);
        // Copied because the lambda outlives the loop: f and the array are gone by the time Enter
        // is pressed.
        QLineEdit* field = *f.field;
        connect(field, &QLineEdit::returnPressed, this, [this, field] { RunHandler([this, field] { onLabelEntered(field); }); });
    }
    serialEdit->setToolTip(QStringLiteral("The radio's serial number: type it, or scan its label"));
    workOrderEdit->setToolTip(QStringLiteral("The work order this update belongs to (optional)"));
    technicianEdit->setToolTip(QStringLiteral("Who does the update; remembered for the next time"));
    // The same key that labelsForUpdate writes, so a name is remembered only once an update was
    // asked for with labels that passed.
    technicianEdit->setText(QSettings(QStringLiteral("Corvane"), QStringLiteral("Tavro updater"))
                                .value(QStringLiteral("Record/Technician"))
                                .toString());
    setTabOrder(serialEdit, workOrderEdit);
    setTabOrder(workOrderEdit, technicianEdit);
    // Beside the technician's name, in the margin: the window's own layout stays as it was.
    certificateButton = new QToolButton(this);
    certificateButton->setText(QStringLiteral("..."));
    certificateButton->setGeometry(307, 352, 22, 21);
    certificateButton->setToolTip(QStringLiteral("The technician's certificate (number and kind), printed on the maintenance record"));
    connect(certificateButton, &QToolButton::clicked, this, [this] { RunHandler([this] { onCertificate(); }); });
    setTabOrder(technicianEdit, certificateButton);
    setTabOrder(certificateButton, updateNowButton);

    // Records go to the file off the window's thread; whether each got there is said when known.
    recordAppender = new TRecordAppender(this);
    connect(recordAppender, &TRecordAppender::Appended, this, [this](bool written, const QString& why) { recordWritten(written, why); });
    // True means only that the line was handed over. Whether it reached the file comes later
    // through Appended, so a failed write shows up in recordWritten and not in the history's own
    // result.
    history.SetWriter([this](const std::string& line, QString*) {
        recordAppender->Append(HistoryFilePath(), line);
        return true;
    });

    // Inside RunHandler so that a std::exception shows the error box instead of leaving the
    // constructor, which would leave no window at all.
    RunHandler([this] { onCreate(); });
}

int TUpdaterWindow::recordsPending() const
{
    return recordAppender->Pending();
}

void TUpdaterWindow::onLabelEntered(QLineEdit* field)
{
    // Enter (a scanner ends its label with one) takes the field and goes on to the next empty
    // one; it never starts the update.
    QString cleaned, why;
    // A text that cannot be taken stays as typed and nothing is said yet; labelsForUpdate
    // complains about it when the update is asked for.
    if (CleanLabel(field->text(), QString(), &cleaned, &why))
        field->setText(cleaned);
    // The search starts at the serial number each time, not after the current field: Enter in the
    // work order with an empty serial number goes back to the serial number. With no other field
    // empty the focus stays where it is.
    for (QLineEdit* next : {serialEdit, workOrderEdit, technicianEdit})
        if (next != field && next->text().trimmed().isEmpty() && next->isEnabled()) {
            next->setFocus(Qt::OtherFocusReason);
            return;
        }
}

void TUpdaterWindow::onCertificate()
{
    // One dialog at a time. The QPointer turns null by itself when the closed dialog is deleted,
    // which lets the next click through.
    if (certificateDialog)
        return;
    QString name, why;
    if (!CleanLabel(technicianEdit->text(), QStringLiteral("technician's name"), &name, &why) || name.isEmpty()) {
        // An empty name without a reason means that nothing was entered; otherwise the reason for
        // refusing the name is shown.
        ShowMessage(name.isEmpty() && why.isEmpty() ? QStringLiteral("Enter the technician's name first.") : why);
        technicianEdit->setFocus(Qt::OtherFocusReason);
        return;
    }
    // Window-modal and not waited on: a transfer or a query goes on while it is up.
    auto* dialog = new TCertificateDialog(name, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    certificateDialog = dialog;
    dialog->open();
}

// A QLineEdit emits returnPressed and then lets the key go on to its parent, so onLabelEntered has
// already run here. It moves the focus only between line edits, so the test below still holds
// after the move.
void TUpdaterWindow::keyPressEvent(QKeyEvent* event)
{
    // Enter in a field is the field's own: without this the dialog would look for a default button.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && qobject_cast<QLineEdit*>(focusWidget())) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool TUpdaterWindow::labelsForUpdate(TRecordLabels* labels)
{
    const struct {
        QLineEdit* field;
        const char* what;
        std::string* into;
    } fields[] = {{serialEdit, "serial number", &labels->Serial},
                  {workOrderEdit, "work order", &labels->WorkOrder},
                  {technicianEdit, "technician's name", &labels->Technician}};
    // Stops at the first field refused, so the user gets one message at a time. The labels may be
    // half filled by then, and the caller must drop them on false.
    for (const auto& f : fields) {
        QString cleaned;
        if (!TakeLabelField(f.field, QString::fromLatin1(f.what), &cleaned))
            return false;
        *f.into = cleaned.toStdString();
    }
    // Asked after the loop, so a serial number refused for its content gets its own message rather
    // than this one.
    if (labels->Serial.empty() && ReadRecordSettings().RequireSerial) {
        ShowMessage(QStringLiteral("Enter the radio's serial number first."));
        serialEdit->setFocus(Qt::OtherFocusReason);
        return false;
    }
    // Saved only here, past the last return of false, so that a refused name never replaces the
    // remembered one.
    QSettings(QStringLiteral("Corvane"), QStringLiteral("Tavro updater")).setValue(QStringLiteral("Record/Technician"), technicianEdit->text());
    AddCertificate(labels);
    return true;
}

// Says nothing about a field it leaves out, since the window is already hidden when hideEvent
// calls this. Unlike labelsForUpdate it neither moves the focus nor saves the technician.
TRecordLabels TUpdaterWindow::labelsAsTheyAre() const
{
    TRecordLabels labels;
    const struct {
        QLineEdit* field;
        std::string* into;
    } fields[] = {{serialEdit, &labels.Serial}, {workOrderEdit, &labels.WorkOrder}, {technicianEdit, &labels.Technician}};
    for (const auto& f : fields) {
        QString cleaned, why;
        if (CleanLabel(f.field->text(), QString(), &cleaned, &why))
            *f.into = cleaned.toStdString();
    }
    AddCertificate(&labels);
    return labels;
}

void TUpdaterWindow::onCreate()
{
    // Looked up once for the label and for the identification records. The record of an update
    // describes what was really sent instead, see the end of onUpdateNow.
    const TContainerResult result = LocateContainer();
    carried = DescribeCarriedFirmware(result);
    const std::string version = CarriedVersion(result); // may hold a zero byte: all of it is shown
    carriedVersionLabel->setText(QString::fromLatin1(version.data(), static_cast<qsizetype>(version.size())));
    carriedVersionLabel->adjustSize();
}

// A spontaneous event comes from the window system, as when a minimised window is restored. It is
// not a new showing and must not clear the serial number or restart the boot sequence.
void TUpdaterWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        RunHandler([this] { onShow(); });
}

void TUpdaterWindow::onShow()
{
    // Counted first: a wait left from an earlier showing no longer matches the number, so it
    // cannot hold this showing open or close it.
    ++showing;
    if (!recordFailureToSay.isEmpty()) {
        addStatusLine(recordFailureToSay);
        recordFailureToSay.clear();
    }
    // A setting of the record that was not read as written: said once, while the radio is switched on.
    for (const QString& problem : ReadRecordSettings().Problems) {
        if (!settingsSaid.contains(problem)) {
            settingsSaid << problem;
            addStatusLine(problem);
        }
    }
    // The timers are stopped after a finished update but still running after a showing without
    // one. Calling start on a running timer would begin its interval again.
    if (!bootTimer->isActive())
        bootTimer->start();
    if (!queryTimer->isActive())
        queryTimer->start();
    BootState = 0;
    // A new showing is a new radio; a scanner types into the field that has the focus.
    serialEdit->clear();
    serialEdit->setFocus(Qt::OtherFocusReason);
}

void TUpdaterWindow::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    if (certificateDialog && !event->spontaneous())
        certificateDialog->reject();
    // Minimising does not end a showing, so it must not write the record of an identification that
    // an update may still follow. The labels are read now because the next onShow clears the
    // serial number.
    if (event->spontaneous() || !history.Pending())
        return;
    QString why;
    history.ShowingEnded(&why, labelsAsTheyAre());
}

// The firmware is a parameter because the two callers differ: an identification passes what was
// found at creation, an update what was sent. Without a port the name is empty.
TRecordContext TUpdaterWindow::recordContext(const TCarriedFirmware& firmware) const
{
    TRecordContext context;
    context.Source = "tavro-updater";
    context.Port = LinkPort ? LinkPort->DeviceName : QString();
    context.Device = PortDevice(context.Port);
    context.Carried = firmware.Version;
    context.CarriedSha256 = firmware.Sha256;
    return context;
}

void TUpdaterWindow::recordWritten(bool written, const QString& why)
{
    if (written) {
        recordFailureSaid = false;
        return;
    }
    // Failure, failure, success, failure gives two lines: the second failure is held back here,
    // and the success clears the flag for the last one.
    if (recordFailureSaid)
        return;
    recordFailureSaid = true;
    const QString line = QStringLiteral("The history could not be written: ") + why;
    if (isVisible())
        addStatusLine(line);
    else
        recordFailureToSay = line;
}

bool TUpdaterWindow::busy() const
{
    // TWaitScope was given the showing's number when the wait began. If the window is hidden and
    // shown again during a wait of showing 1, showing is 2 and that wait no longer counts as its
    // own.
    return WaitOwner() == showing;
}

// True tells closeEvent and done to drop the close for now. A transfer raises the question; a
// check or a query lets the close follow by itself after the wait.
bool TUpdaterWindow::putOffClose()
{
    // Only this showing's own wait holds the window: a wait is a nested loop, and hiding the
    // window under it would leave the handler running unseen.
    if (!busy())
        return false;
    if (transferRunning) {
        askToStop();
        return true;
    }
    // Every block is in: nothing to ask, the check just ends and the close follows.
    if (checkRunning)
        checkEnded = true;
    // Several closes during one wait queue a single call. The value -1 means none is queued, as
    // showing starts at 0 and only grows.
    if (closeWantedFor != showing) {
        closeWantedFor = showing;
        AfterWaits(this, [this, s = showing] {
            closeWantedFor = -1;
            if (showing == s && isVisible())
                close();
        });
    }
    return true;
}

void TUpdaterWindow::askToStop()
{
    // Once Stop is chosen, further closes are still refused by putOffClose but raise no second
    // question while the transfer winds down.
    if (stopQuestionBox || stopAsked)
        return;
    // Window-modal and not waited on: the transfer goes on while the question is up.
    auto* box = new QMessageBox(QMessageBox::Question, ApplicationTitle(),
                                QStringLiteral("An update is in progress. Stop it? The radio then keeps its bootloader "
                                               "and must be programmed again."),
                                QMessageBox::NoButton, this);
    stopButton = box->addButton(QStringLiteral("Stop"), QMessageBox::DestructiveRole);
    QPushButton* continueButton = box->addButton(QStringLiteral("Continue"), QMessageBox::RejectRole);
    // Enter and Esc both mean Continue, so a stray key cannot stop a transfer.
    box->setDefaultButton(continueButton);
    box->setEscapeButton(continueButton);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this, box] {
        // dropStopQuestion clears the pointer before it closes the box, so the finished signal of
        // that close ends here and closeDropped is emitted once, not twice.
        if (stopQuestionBox != box)
            return;
        stopQuestionBox = nullptr;
        if (box->clickedButton() == stopButton && transferRunning)
            stopAsked = true;
        else
            emit closeDropped();
    });
    stopQuestionBox = box;
    box->open();
}

void TUpdaterWindow::dropStopQuestion()
{
    // The transfer has ended: its outcome stays on show, whatever the question would have done.
    if (QMessageBox* box = stopQuestionBox) {
        stopQuestionBox = nullptr;
        box->close();
        emit closeDropped();
    }
}

void TUpdaterWindow::closeEvent(QCloseEvent* event)
{
    if (putOffClose()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Esc reaches this through reject without a close event, so the test is needed here as well as in
// closeEvent. A normal close passes both, as QDialog::closeEvent calls reject.
void TUpdaterWindow::done(int result)
{
    if (putOffClose())
        return;
    QDialog::done(result);
}

void TUpdaterWindow::addStatusLine(const QString& text)
{
    statusLines->appendPlainText(text);
}

void TUpdaterWindow::onBootTimer()
{
    BootTimerTick();
}

void TUpdaterWindow::onQueryTimer()
{
    // Hidden, nobody would see the query, and its reply would go to the status monitor: the
    // next showing starts the boot sequence afresh anyway.
    if (WaitInProgress() || !isVisible())
        return;
    // QueryTimerTick moves to state 6 first, so ticks during the query's wait do nothing.
    if (!QueryTimerTick())
        return;
    // A click during the query would arm the collector under the query's wait.
    updateNowButton->setEnabled(false);
    readDeviceInfo();
    // Enabled after an incomplete identification too: readDeviceInfo returns normally in both
    // cases, and an update may still be tried.
    updateNowButton->setEnabled(true);
    addStatusLine(QString::fromLatin1(StatusText::Ready));
}

void TUpdaterWindow::readDeviceInfo()
{
    // Must be in place before the query waits, since busy reads it to put off a close; it ends
    // with either return.
    TWaitScope scope(showing);
    statusLines->clear();
    const TQueryResult result = QueryDeviceIdentity();
    // Told before the result is tested, so that the history hears of an incomplete query as well.
    history.Identified(result.Complete, result.Texts, carried.Blocks, recordContext(carried));
    if (!result.Complete) {
        addStatusLine(QString::fromLatin1(QueryFailedText));
        return;
    }
    const TDeviceInfoTexts& texts = result.Texts;
    applicationLabel->setText(QString::fromLatin1(texts.Application.data(), static_cast<int>(texts.Application.size())));
    applicationLabel->adjustSize();
    installedVersionLabel->setText(QString::fromLatin1(texts.Version.data(), static_cast<int>(texts.Version.size())));
    installedVersionLabel->adjustSize();
}

void TUpdaterWindow::onUpdateNow()
{
    // A wait that is already running, even one from an earlier showing, owns the link; a second
    // one must not be nested in it.
    if (WaitInProgress())
        return;
    // Taken before the transfer and kept in a local, so whatever is typed while it runs does not
    // reach the record.
    TRecordLabels labels;
    if (!labelsForUpdate(&labels))
        return;
    TWaitScope scope(showing);
    updateNowButton->setEnabled(false);
    statusLines->clear();
    QElapsedTimer clock;
    clock.start();
    TContainerResult sent;
    int packets = 0, packetsLeft = 0;
    TTransferHooks hooks;
    // The hooks refer to locals of this method, so they must not be called after it returns. The
    // total stays in packets while packetsLeft counts down: 100 packets with 40 acknowledged reach
    // the record as 100 and 60.
    hooks.Starting = [&](std::int32_t length, int total) {
        sent = {true, length};
        packets = packetsLeft = total;
        addStatusLine(QString::fromLatin1(StatusText::Sending));
        gauge->SetProgress(0);
        gauge->SetMaxValue(length);
        gauge->SetSecondsLeft(WireSecondsForPackets(total));
    };
    hooks.BlockVisited = [this](int progress) { gauge->SetProgress(progress); };
    hooks.PacketAcknowledged = [&](int left) {
        packetsLeft = left;
        gauge->SetSecondsLeft(WireSecondsForPackets(left));
    };
    hooks.StopRequested = [this] { return stopAsked; };
    // Cleared before the transfer starts, or a Stop from an earlier update would end this one at
    // once and keep askToStop from asking.
    stopAsked = false;
    TTransferOutcome outcome;
    {
        // The destructor runs on a normal return and on an exception, so the flag and the question
        // never outlast the transfer. It runs before the read-back check, where a close then needs
        // no question.
        struct TRunning {
            TUpdaterWindow* w;
            ~TRunning() { w->transferRunning = false; w->dropStopQuestion(); }
        } running{this};
        transferRunning = true;
        outcome = TransferFirmware(hooks);
    }
    gauge->SetSecondsLeft(-1);
    TReadBackResult check;
    TCheckEnded checkEndedBy = TCheckEnded::Stopped;
    if (outcome == TTransferOutcome::Written) {
        gauge->SetProgress(gauge->MaxValue());
        checkRunning = true;
        checkEnded = false;
        check = CheckReadBack([this] { return checkEnded || (LinkPort && !LinkPort->Enabled()); });
        checkRunning = false;
        // The check does not tell which condition ended it, so the port is tested again. A lost
        // port wins over a close by the user.
        if (LinkPort && !LinkPort->Enabled())
            checkEndedBy = TCheckEnded::PortLost;
    }
    // Tests the flag and not the outcome: a Stop chosen during the last block still closes the
    // window though the firmware was written. The call waits until this method's scope ends, so
    // the lines and the record below come first.
    if (stopAsked) {
        // Stop was the user's answer to a close: the window closes once the outcome is shown.
        AfterWaits(this, [this, s = showing] {
            if (showing == s && isVisible())
                close();
        });
    }
    switch (outcome) {
    case TTransferOutcome::NotActive:
        addStatusLine(QString::fromLatin1(StatusText::NotActive));
        // Leaves without a record or finalSteps; the button stays off until onQueryTimer has made
        // another query.
        return; // the timers go on: the bootloader can still come up
    case TTransferOutcome::NoContainer:
        addStatusLine(QString::fromLatin1(StatusText::NoContainer));
        break;
    case TTransferOutcome::Written:
        for (const std::string& line : WrittenLines(check, checkEndedBy))
            addStatusLine(QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size())));
        break;
    // Both show the same line; the record still tells them apart by the outcome and stopAsked.
    case TTransferOutcome::Failed:
    case TTransferOutcome::Stopped:
        addStatusLine(QString::fromLatin1(StatusText::WriteFailed));
        break;
    }
    TUpdateRecord record = TransferRecord(outcome, stopAsked, packets, packetsLeft);
    if (outcome == TTransferOutcome::Written)
        AddReadBack(&record, check, checkEndedBy);
    // The clock started before the transfer, so the read-back check is included: 83500 ms is
    // recorded as 83.5.
    record.Seconds = clock.elapsed() / 1000.0;
    record.Labels = labels;
    QString why;
    history.Updated(record, recordContext(DescribeCarriedFirmware(sent)), &why);
    finalSteps();
}

// Only onShow starts the timers again, so after this the window must be hidden and shown for the
// next radio.
void TUpdaterWindow::finalSteps()
{
    BootState = 0;
    updateNowButton->setEnabled(false);
    bootTimer->stop();
    queryTimer->stop();
}
