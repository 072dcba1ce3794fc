// The updater window: boot sequence timers, identification query and the block transfer.
#pragma once
#include "core/record/RecordAppender.h"
#include "core/record/UpdateHistory.h"
#include "core/update/CarriedFirmware.h"
#include <QDialog>
#include <QMessageBox>
#include <QPointer>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QToolButton;
class TGauge;

class TUpdaterWindow : public QDialog {
    Q_OBJECT
public:
    explicit TUpdaterWindow(QWidget* parent = nullptr);

    QPlainTextEdit* statusLines;
    QPushButton* updateNowButton;
    TGauge* gauge;
    QLabel* applicationLabel;
    QLabel* installedVersionLabel;
    QTimer* bootTimer;
    QTimer* queryTimer;
    QLabel* carriedCaption;
    QLabel* carriedVersionLabel;
    // Which radio and who, for the record: all three optional (the serial number may be required
    // by RADIO.INI). The serial number is new at each showing; the technician is remembered.
    QLineEdit* serialEdit;
    QLineEdit* workOrderEdit;
    QLineEdit* technicianEdit;
    // The technician's certificate, kept for the name in the field (TCertificateDialog).
    QToolButton* certificateButton;
    QPointer<QDialog> certificateDialog; // while it is up
    void onCertificate();

    void onCreate();
    void onShow();
    void onBootTimer();
    void onQueryTimer();
    void readDeviceInfo();
    void onUpdateNow();
    void addStatusLine(const QString& text);

    // True while the query or the transfer of this showing waits for the radio.
    bool busy() const;
    // Counts the showings; a wait belongs to the showing that started it.
    int showingNumber() const { return showing; }

    void done(int result) override;

    // The question a close raises while the transfer runs, while it is up; null otherwise.
    QMessageBox* stopQuestion() const { return stopQuestionBox; }

    // The shop's record of what this window did: each update, and each identification without one.
    TUpdateHistory history;
    // Records made and not yet in the file (they are written off the window's thread).
    int recordsPending() const;

signals:
    // A close asked for during the transfer was dropped (Continue, or the transfer ended first).
    void closeDropped();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void finalSteps();
    // A close during this showing's wait: during the query it is carried out once the wait has
    // returned; during the transfer the user is asked whether to stop it.
    bool putOffClose();
    void askToStop();
    void dropStopQuestion();

    TRecordContext recordContext(const TCarriedFirmware& firmware) const;
    // The three fields as the record takes them; false, having said why and put the focus on the
    // field, when one cannot be taken (or the serial number is required and missing).
    bool labelsForUpdate(TRecordLabels* labels);
    // What the fields hold that a record can take, the rest left out (a showing that ends).
    TRecordLabels labelsAsTheyAre() const;
    void onLabelEntered(QLineEdit* field);
    void keyPressEvent(QKeyEvent* event) override;
    // A record that could not be written is said once in the status lines (again only after one
    // was written); said at the next showing when the window was hidden.
    void recordWritten(bool written, const QString& why);

    TRecordAppender* recordAppender;
    int showing = 0;
    TCarriedFirmware carried; // what the program file held at creation
    bool recordFailureSaid = false;
    QString recordFailureToSay;
    QStringList settingsSaid; // the settings of the record said to be wrong, each once
    int closeWantedFor = -1;
    bool transferRunning = false;
    bool stopAsked = false; // Stop was chosen: the transfer ends after the block on the wire
    bool checkRunning = false; // every block acknowledged, the radio asked what it now holds
    bool checkEnded = false;   // a close came during the check: it ends, the write stands
    QPointer<QMessageBox> stopQuestionBox;
    QAbstractButton* stopButton = nullptr;
};
