// The updater window: boot sequence timers, identification query and the block transfer.
#pragma once
#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;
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

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void finalSteps();
    // A close asked for during this showing's wait: carried out once the wait has returned.
    bool putOffClose();

    int showing = 0;
    int closeWantedFor = -1;
};
