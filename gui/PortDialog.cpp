#include "gui/PortDialog.h"
#include "core/link/Comm.h"
#include "core/link/LinkState.h"
#include "core/link/PortNames.h"
#include "core/update/ReplyWait.h"
#include "gui/RadioGroup.h"
#include "gui/TavroApplication.h"
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QGuiApplication>
#include <QMoveEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <algorithm>

TPortDialog::TPortDialog(TComm& port, QWidget* parent) : QDialog(parent), comm(port)
{
    setWindowTitle(QStringLiteral("Serial port setup"));
    setFont(WindowFont());
    setGeometry(309, 237, 208, 269);
    setFixedSize(208, 269);

    promptLabel = new QLabel(QStringLiteral("Select the serial communications port that you will be using to connect to the radio device"), this);
    promptLabel->setGeometry(8, 8, 177, 49);
    promptLabel->setWordWrap(true);
    promptLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    for (unsigned n = 1; n <= 16; ++n) {
        TPortChoice choice;
        choice.Number = n;
        choice.Label = PortName(n);
        choices.push_back(choice);
        labels << choice.Label;
        numbers.push_back(n);
    }
    const QStringList items = labels;
    portGroup = new TRadioGroup(QStringLiteral("COM port number"), items, 2, this);
    portGroup->setGeometry(8, 64, 185, 129);
    connect(portGroup, &TRadioGroup::OnClick, this, [this] { RunHandler([this] { onPortClick(); }); });
    wireItems();

    okButton = new QPushButton(QStringLiteral("OK"), this);
    okButton->setGeometry(64, 200, 75, 25);
    okButton->setDefault(true);
    okButton->setAutoDefault(true);
    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);

    setTabOrder(portGroup, okButton);

    // Below OK, while the chosen port takes its time to open.
    openingLabel = new QLabel(this);
    openingLabel->setGeometry(8, 236, 185, 16);
    openingLabel->setAlignment(Qt::AlignCenter);
    openingLabel->hide();
}

void TPortDialog::wireItems()
{
    for (int i = 0; i < portGroup->Count(); ++i)
        portGroup->Item(i)->installEventFilter(this);
    // A click on the port already chosen changes nothing, but while that port is closed it is
    // the user asking to try it again (or to be told how the opening under way ends).
    for (int i = 0; i < portGroup->Count(); ++i) {
        QRadioButton* item = portGroup->Item(i);
        connect(item, &QRadioButton::pressed, this, [this] { openingsAtPress = openings; });
        connect(item, &QRadioButton::clicked, this, [this, i] {
            if (openings == openingsAtPress && i == portGroup->ItemIndex() && PortName(numbers[size_t(i)]) == comm.DeviceName &&
                !comm.Enabled() && !selectionGuard)
                RunHandler([this] { onPortClick(); });
        });
    }
}

bool TPortDialog::eventFilter(QObject* watched, QEvent* event)
{
    // The keyboard's port is always in view.
    if (event->type() == QEvent::FocusIn && portScroll && portScroll->widget() == portGroup)
        if (auto* item = qobject_cast<QWidget*>(watched))
            portScroll->ensureWidgetVisible(item, 8, 0);
    return QDialog::eventFilter(watched, event);
}

QSize TPortDialog::FrameRoom() const
{
    const QSize known = isVisible() ? frameGeometry().size() - size() : QSize(0, 0);
    return known.width() > 0 || known.height() > 0 ? known : FrameAllowance;
}

void TPortDialog::moveEvent(QMoveEvent* event)
{
    QDialog::moveEvent(event);
    // The window manager has told its frame now: fit again with it, the whole frame on the screen.
    if (isVisible() && FrameRoom() != fittedFrame)
        fitToScreen();
}

void TPortDialog::fitToScreen()
{
    const int columns = std::max(2, portGroup->ColumnCount());
    const int groupWidth = std::max(portGroup->WidthFor(columns, 185, 2), portGroup->minimumSizeHint().width());
    QScreen* shown = screen() ? screen() : QGuiApplication::primaryScreen();
    // The available area: the taskbar and docks are not the dialog's.
    const QRect area = shown ? shown->availableGeometry() : QRect(0, 0, 1024, 768);
    const QSize frameRoom = FrameRoom();
    fittedFrame = frameRoom;
    const int frame = frameRoom.width();
    const int widest = area.width() - frame;
    const int margins = 208 - 185;
    if (groupWidth + margins <= widest) {
        if (portScroll && portScroll->widget() == portGroup) {
            portScroll->takeWidget();
            portGroup->setParent(this);
            portGroup->show();
            portScroll->hide();
        }
        portGroup->setMinimumSize(0, 0);
        portGroup->setGeometry(8, 64, groupWidth, 129);
        okButton->move(64 + (groupWidth - 185) / 2, 200);
        setFixedSize(groupWidth + margins, 269);
    } else {
        if (!portScroll) {
            portScroll = new QScrollArea(this);
            portScroll->setFrameShape(QFrame::NoFrame);
            portScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            portScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        }
        portGroup->setFixedSize(groupWidth, 129);
        if (portScroll->widget() != portGroup)
            portScroll->setWidget(portGroup);
        const int bar = portScroll->horizontalScrollBar()->sizeHint().height();
        const int viewWidth = widest - margins;
        portScroll->setGeometry(8, 64, viewWidth, 129 + bar);
        portScroll->show();
        okButton->move(64 + (viewWidth - 185) / 2, 200 + bar);
        setFixedSize(viewWidth + margins, 269 + bar);
    }
    openingLabel->setGeometry(8, okButton->y() + 36, width() - 16, 16);
    // Wholly on the screen it is shown on, frame and all.
    QPoint at = pos();
    at.setX(std::max(area.left(), std::min(at.x(), area.right() + 1 - width() - frame)));
    at.setY(std::max(area.top(), std::min(at.y(), area.bottom() + 1 - height() - frameRoom.height())));
    if (at != pos())
        move(at);
}

void TPortDialog::showPorts()
{
    choices = PortChoices(PortIndex + 1u);
    std::vector<unsigned> offered;
    QStringList items;
    for (const TPortChoice& choice : choices) {
        offered.push_back(choice.Number);
        items << choice.Label;
    }
    if (offered != numbers || items != labels) {
        numbers = offered;
        labels = items;
        portGroup->SetItems(items);
        wireItems();
        fitToScreen();
    }
    for (int i = 0; i < portGroup->Count(); ++i)
        portGroup->Item(i)->setToolTip(choices[size_t(i)].ToolTip);
    // The keyboard goes through the items in order, then to OK.
    for (int i = 1; i < portGroup->Count(); ++i)
        setTabOrder(portGroup->Item(i - 1), portGroup->Item(i));
    setTabOrder(portGroup->Item(portGroup->Count() - 1), okButton);
}

void TPortDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        RunHandler([this] { onShow(); });
}

void TPortDialog::onShow()
{
    showPorts();
    selectionGuard = 1;
    const auto saved = std::find(numbers.begin(), numbers.end(), PortIndex + 1u);
    portGroup->SetItemIndex(int(saved - numbers.begin()));
    selectionGuard = 0;
    // Keyboard users start on the chosen port, so the arrow keys move the choice from there.
    if (QRadioButton* checked = portGroup->Item(portGroup->ItemIndex()))
        checked->setFocus();
}

void TPortDialog::onPortClick()
{
    if (selectionGuard)
        return;
    ++openings;
    // Never close the port under a wait for the radio: the change follows once it has returned,
    // and only while the dialog that it was chosen in is still up to show its outcome.
    if (WaitInProgress()) {
        AfterWaits(this, [this] {
            if (isVisible())
                RunHandler([this] { onPortClick(); });
        });
        return;
    }
    const TPortChoice& choice = choices[size_t(portGroup->ItemIndex())];
    // An adapter chosen for the first time: its COM name is mapped to it before it is opened.
    MapChosenPort(choice);
    emit portChosen(choice.Number);
}

void TPortDialog::showOpening(const QString& text)
{
    openingLabel->setText(text);
    openingLabel->setVisible(!text.isEmpty());
}
