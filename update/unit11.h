// The updater window: boot sequence timers, identification query and the block transfer.
#pragma once
#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class TGauge;

class TForm11 : public QDialog {
    Q_OBJECT
public:
    explicit TForm11(QWidget* parent = nullptr);

    QPlainTextEdit* PM;
    QPushButton* Button1;
    TGauge* Gauge1;
    QLabel* Label1;
    QLabel* Label2;
    QTimer* Timer1;
    QTimer* Timer2;
    QLabel* Label3;
    QLabel* Label4;

    void FormCreate(QObject* Sender);
    void FormShow(QObject* Sender);
    void Timer1Timer(QObject* Sender);
    void Timer2Timer(QObject* Sender);
    void ReadDeviceInfo();
    void Button1Click(QObject* Sender);
    void AddStatusLine(const QString& text);

    // True while the query or the transfer of this showing waits for the radio.
    bool Busy() const;
    // Counts the showings; a wait belongs to the showing that started it.
    int Showing() const { return showing; }

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FinalSteps();
    // A close asked for during this showing's wait: carried out once the wait has returned.
    bool PutOffClose();

    int showing = 0;
    int closeWantedFor = -1;
};

extern TForm11* Form11;
