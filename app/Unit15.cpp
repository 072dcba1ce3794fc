/*
 * Lets the user pick one of sixteen ports and applies the choice at once: a click closes the old
 * port, opens the new one and updates PortIndex, so OK merely closes the dialog. FormShow brings
 * the buttons in line with PortIndex each time the program shows the dialog.
 */
#include "Unit15.h"
#include "Comm.h"
#include "LinkState.h"
#include "PortNames.h"
#include "RadioGroup.h"
#include "ReplyWait.h"
#include "TavroApplication.h"
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>

TForm15* Form15 = nullptr;
std::uint8_t SelectionGuard = 0;

TForm15::TForm15(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Serial port setup"));
    setFont(WindowFont());
    setGeometry(309, 237, 208, 269);
    setFixedSize(208, 269);

    Label1 = new QLabel(QStringLiteral("Select the serial communications port that you will be using to connect to the radio device"), this);
    Label1->setGeometry(8, 8, 177, 49);
    Label1->setWordWrap(true);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    QStringList items;
    for (unsigned i = 0; i < 16; ++i)
        items << PortName(i + 1);
    RadioGroup2 = new TRadioGroup(QStringLiteral("COM port number"), items, 2, this);
    RadioGroup2->setGeometry(8, 64, 185, 129);
    connect(RadioGroup2, &TRadioGroup::OnClick, this, [this] { RunHandler([this] { RadioGroup2Click(RadioGroup2); }); });

    BitBtn1 = new QPushButton(QStringLiteral("OK"), this);
    BitBtn1->setGeometry(64, 200, 75, 25);
    BitBtn1->setDefault(true);
    BitBtn1->setAutoDefault(true);
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);

    setTabOrder(RadioGroup2, BitBtn1);
}

void TForm15::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored; they leave the selection alone.
    if (!event->spontaneous())
        RunHandler([this] { FormShow(this); });
}

void TForm15::FormShow(QObject*)
{
    // On Linux the COM names are ours, not the system's: say which device each one opens.
    for (int i = 0; i < RadioGroup2->Count(); ++i)
        RadioGroup2->Item(i)->setToolTip(PortDevice(PortName(static_cast<unsigned>(i) + 1)));
    // While this is 1, RadioGroup2Click returns at once. Without it, a click signal raised by
    // SetItemIndex would reopen the port just because the dialog was shown.
    SelectionGuard = 1;
    RadioGroup2->SetItemIndex(PortIndex);
    SelectionGuard = 0;
    // Keyboard users start on the chosen port, so the arrow keys move the choice from there.
    if (QRadioButton* checked = RadioGroup2->Item(RadioGroup2->ItemIndex()))
        checked->setFocus();
}

void TForm15::RadioGroup2Click(QObject*)
{
    if (SelectionGuard)
        return;
    // Never close the port under a wait for the radio: the change follows once it has returned.
    if (WaitInProgress()) {
        // The index is read afresh on the second call, so after several clicks during one wait the
        // last choice counts.
        AfterWaits(this, [this] { RunHandler([this] { RadioGroup2Click(RadioGroup2); }); });
        return;
    }
    // Item 3 gives n = 4, which opens PortName(4) and leaves PortIndex at 3.
    const std::uint16_t n = static_cast<std::uint16_t>(RadioGroup2->ItemIndex() + 1);
    Comm1->Close();
    Comm1->DeviceName = PortName(n);
    try {
        Comm1->Open();
        PortOpen = true;
    } catch (const ECommError&) {
        ShowMessage(QString::fromStdString(PortUnavailableMessage(n)));
        PortOpen = false;
    }
    // Set even when the port did not open: the main window saves this index on closing, and
    // FormShow selects it next time.
    PortIndex = static_cast<std::uint8_t>(n - 1);
}
