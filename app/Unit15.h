// The serial port dialog: COM1 to COM16, and the port reopened the moment one is chosen.
#pragma once
#include <QDialog>
#include <cstdint>

class QLabel;
class QPushButton;
class TRadioGroup;

extern std::uint8_t SelectionGuard;

class TForm15 : public QDialog {
    Q_OBJECT
public:
    explicit TForm15(QWidget* parent = nullptr);

    QLabel* Label1;
    TRadioGroup* RadioGroup2;
    QPushButton* BitBtn1;

    void FormShow(QObject* Sender);
    void RadioGroup2Click(QObject* Sender);

protected:
    void showEvent(QShowEvent* event) override;
};

extern TForm15* Form15;
