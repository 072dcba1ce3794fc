// The serial port dialog: COM1 to COM16 and the higher ports a user may have, each saying what it
// is, and the port reopened the moment one is chosen.
#pragma once
#include "core/link/PortChoices.h"
#include <QDialog>
#include <QSize>
#include <cstdint>
#include <vector>

class QLabel;
class QPushButton;
class QScrollArea;
class TComm;
class TRadioGroup;

class TPortDialog : public QDialog {
    Q_OBJECT
public:
    // The port that a choice closes and reopens.
    explicit TPortDialog(TComm& comm, QWidget* parent = nullptr);

    QLabel* promptLabel;
    TRadioGroup* portGroup;
    QPushButton* okButton;
    QLabel* openingLabel; // below OK, while the chosen port opens
    // Holds the group while its columns are wider than the screen; null until then.
    QScrollArea* portScroll = nullptr;

    void onShow();
    void onPortClick();

    // Room kept for the window manager's frame (title bar and borders) while the frame is not known
    // yet: it is known only some time after the window is up.
    static constexpr QSize FrameAllowance{16, 40};
    // The frame's room: as the window manager has it once known, and FrameAllowance until then.
    QSize FrameRoom() const;

    // "Opening COM5..." while the chosen port takes its time; empty: hidden.
    void showOpening(const QString& text);

signals:
    // The user chose this port (COMn): it is to be closed and opened anew.
    void portChosen(unsigned number);

protected:
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Offers the ports there are now, the saved one among them, growing the group to the right.
    void showPorts();
    // The group as wide as its columns, and the dialog with it, up to the screen's width: beyond
    // that the columns scroll.
    void fitToScreen();
    void wireItems();

    TComm& comm;
    std::vector<TPortChoice> choices; // what each item is
    std::vector<unsigned> numbers;    // COMn of each item
    QStringList labels;
    // Set while showing the saved port, so that selecting it is not taken as the user's choice.
    std::uint8_t selectionGuard = 0;
    int openings = 0;        // port changes carried out, to tell a click that changed nothing
    int openingsAtPress = 0;
    QSize fittedFrame;       // the frame's room that the last fit kept
};
