#include "core/link/Comm.h"
#include "core/link/LinkState.h"
#include "gui/MainWindow.h"
#include "gui/PortDialog.h"
#include "gui/RadioGroup.h"
#include "gui/Startup.h"
#include "tests/support/LinkPeer.h"
#include "tests/support/MessageBoxCatcher.h"
#include "tests/support/TavroTestMain.h"
#include "tests/support/TestFolder.h"
#include "tests/support/Windows.h"
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTimer>

class TestPortDialog : public QObject {
    Q_OBJECT
    std::unique_ptr<TTestFolder> folder;
    std::unique_ptr<TLinkPeer> com1;
    std::unique_ptr<TLinkPeer> com2;
    std::unique_ptr<TMessageBoxCatcher> catcher;

    void start(int portIndex)
    {
        // COM1 and COM2 are pseudo-terminals, every other port goes nowhere.
        QByteArray ini = "[Setup]\nCommsPort=" + QByteArray::number(portIndex) + "\n[Ports]\nCOM1=" +
                         com1->SlavePath().toLocal8Bit() + "\nCOM2=" + com2->SlavePath().toLocal8Bit() + "\n";
        for (int n = 3; n <= 21; ++n)
            ini += "COM" + QByteArray::number(n) + "=" + folder->Path(QStringLiteral("absent")).toLocal8Bit() + "\n";
        folder->WriteIni(ini);
        CreateWindows();
        catcher->Boxes.clear();
    }

    // The user's click on item i.
    static void choose(int i) { QTest::mouseClick(ThePortDialog()->portGroup->Item(i), Qt::LeftButton); }

private slots:
    void init()
    {
        ResetModuleState();
        folder = std::make_unique<TTestFolder>();
        folder->WriteProgramFile(QByteArray(64, 'p'));
        com1 = std::make_unique<TLinkPeer>();
        com2 = std::make_unique<TLinkPeer>();
        catcher = std::make_unique<TMessageBoxCatcher>();
    }

    void cleanup()
    {
        DestroyWindows();
        catcher.reset();
        com1.reset();
        com2.reset();
        folder.reset();
    }

    void layout()
    {
        start(0);
        QCOMPARE(ThePortDialog()->windowTitle(), QStringLiteral("Serial port setup"));
        QCOMPARE(ThePortDialog()->size(), QSize(208, 269));
        QCOMPARE(ThePortDialog()->promptLabel->text(), QStringLiteral("Select the serial communications port that you will be using to connect to the radio device"));
        QVERIFY(ThePortDialog()->promptLabel->wordWrap());
        QCOMPARE(ThePortDialog()->portGroup->title(), QStringLiteral("COM port number"));
        QCOMPARE(ThePortDialog()->portGroup->geometry(), QRect(8, 64, 185, 129));
        QCOMPARE(ThePortDialog()->portGroup->Count(), 16);
        ThePortDialog()->show();
        for (int i = 0; i < 16; ++i)
            QCOMPARE(ThePortDialog()->portGroup->Item(i)->text(), QStringLiteral("COM%1").arg(i + 1));
        // Column by column: COM1 to COM8 on the left, COM9 to COM16 on the right.
        const auto at = [](int i) { return ThePortDialog()->portGroup->Item(i)->geometry().topLeft(); };
        QCOMPARE(at(7).x(), at(0).x());
        QVERIFY(at(7).y() > at(0).y());
        QVERIFY(at(8).x() > at(0).x());
        QCOMPARE(at(8).y(), at(0).y());
        // Every item gets the height it needs, inside the group's frame, without overlapping the next.
        const QRect inside = ThePortDialog()->portGroup->contentsRect();
        for (int i = 0; i < 16; ++i) {
            const QRadioButton* item = ThePortDialog()->portGroup->Item(i);
            QVERIFY2(inside.contains(item->geometry()), qPrintable(item->text()));
            // Room for the circle and the text, even where the style would like its focus margins too.
            const int needed = std::max(item->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorHeight, nullptr, item),
                                        item->fontMetrics().height());
            QVERIFY2(item->height() >= needed, qPrintable(QStringLiteral("%1: %2 < %3").arg(item->text()).arg(item->height()).arg(needed)));
            if (i % 8 != 7)
                QVERIFY2(item->geometry().bottom() < ThePortDialog()->portGroup->Item(i + 1)->geometry().top(), qPrintable(item->text()));
        }
        QCOMPARE(ThePortDialog()->okButton->text(), QStringLiteral("OK"));
        QCOMPARE(ThePortDialog()->okButton->geometry(), QRect(64, 200, 75, 25));
        QVERIFY(ThePortDialog()->okButton->isDefault());
        // Each item says which device it opens.
        QCOMPARE(ThePortDialog()->portGroup->Item(0)->toolTip(), com1->SlavePath());
        QCOMPARE(ThePortDialog()->portGroup->Item(15)->toolTip(), folder->Path(QStringLiteral("absent")));
    }

    void setupShowsTheDialogModally()
    {
        start(1);
        bool checked = false;
        QTimer::singleShot(0, [&] {
            QVERIFY(ThePortDialog()->isVisible() && ThePortDialog()->isModal());
            QCOMPARE(ThePortDialog()->portGroup->ItemIndex(), 1);
            checked = true;
            QTest::mouseClick(ThePortDialog()->okButton, Qt::LeftButton);
        });
        TheMainWindow()->setupAction->trigger();
        QVERIFY(checked);
        QVERIFY(!ThePortDialog()->isVisible());
    }

    void showingNeverTouchesThePort_data()
    {
        QTest::addColumn<int>("portIndex");
        QTest::addColumn<int>("shown");
        QTest::newRow("same as the open port") << 0 << 0;
        QTest::newRow("another port") << 5 << 5;
        QTest::newRow("above 15 shows COM16") << 20 << 15;
    }

    void showingNeverTouchesThePort()
    {
        QFETCH(int, portIndex);
        QFETCH(int, shown);
        start(portIndex);
        const QString device = TheMainWindow()->comm->DeviceName;
        const bool open = PortOpen;
        ThePortDialog()->portGroup->SetItemIndex(3); // a different selection from an earlier showing
        TheMainWindow()->comm->DeviceName = device;
        PortOpen = open;
        PortIndex = static_cast<std::uint8_t>(portIndex);
        catcher->Boxes.clear();
        ThePortDialog()->show();
        QCOMPARE(ThePortDialog()->portGroup->ItemIndex(), shown);
        QVERIFY(ThePortDialog()->portGroup->Item(shown)->isChecked());
        QCOMPARE(TheMainWindow()->comm->DeviceName, device);
        QCOMPARE(PortOpen, open);
        QCOMPARE(int(PortIndex), portIndex);
        QVERIFY(catcher->Boxes.isEmpty());
        // Clicking the item already selected does nothing.
        choose(shown);
        QCOMPARE(TheMainWindow()->comm->DeviceName, device);
        QCOMPARE(int(PortIndex), portIndex);
    }

    // A keyboard user: the focus starts on the checked item, an arrow key chooses the next port
    // (which opens at once) and Enter closes the dialog.
    void keyboardChoice()
    {
        start(1);
        QString focusedAtStart;
        QTimer::singleShot(0, [&] {
            ThePortDialog()->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(ThePortDialog()));
            QWidget* focus = QApplication::focusWidget();
            focusedAtStart = focus ? focus->property("text").toString() : QString();
            QTest::keyClick(focus, Qt::Key_Up);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        });
        TheMainWindow()->setupAction->trigger();
        QCOMPARE(focusedAtStart, QStringLiteral("COM2"));
        QVERIFY(!ThePortDialog()->isVisible());
        QCOMPARE(int(PortIndex), 0);
        QVERIFY(PortOpen);
        QCOMPARE(TheMainWindow()->comm->DeviceName, QStringLiteral("COM1"));
        const std::uint8_t ping[] = {'k'};
        SendBytes(ping, 1);
        QCOMPARE(com1->ReadExactly(1), QByteArray("k"));
        QVERIFY(catcher->Boxes.isEmpty());
    }

    void choosingPorts()
    {
        start(0);
        QVERIFY(PortOpen);
        ThePortDialog()->show();
        choose(2); // COM3 goes nowhere
        QCOMPARE(catcher->Boxes.size(), 1);
        QCOMPARE(catcher->Boxes[0].Text, QStringLiteral("The selected port COM3 is not available, please choose another if "
                                                         "possible or free this port if it is in use by another application."));
        QCOMPARE(catcher->Boxes[0].Icon, QMessageBox::NoIcon);
        QVERIFY(!PortOpen);
        QCOMPARE(int(PortIndex), 2);
        QCOMPARE(ThePortDialog()->portGroup->ItemIndex(), 2);

        choose(1); // COM2, a working port
        QVERIFY(PortOpen);
        QCOMPARE(int(PortIndex), 1);
        QCOMPARE(TheMainWindow()->comm->DeviceName, QStringLiteral("COM2"));
        const std::uint8_t ping[] = {'p'};
        SendBytes(ping, 1);
        QCOMPARE(com2->ReadExactly(1), QByteArray("p"));

        ThePortDialog()->close();
        QVERIFY(TheMainWindow()->close());
        QVERIFY(folder->ReadIni().startsWith("[Setup]\nCommsPort=1\n"));
    }

    void twoDigitPortNames_data()
    {
        QTest::addColumn<int>("item");
        for (int i = 9; i < 16; ++i)
            QTest::newRow(qPrintable(QStringLiteral("COM%1").arg(i + 1))) << i;
    }

    void twoDigitPortNames()
    {
        QFETCH(int, item);
        start(0);
        ThePortDialog()->show();
        choose(item);
        QCOMPARE(TheMainWindow()->comm->DeviceName, QStringLiteral("COM%1").arg(item + 1));
        QCOMPARE(int(PortIndex), item);
        QCOMPARE(catcher->Boxes.size(), 1);
        QVERIFY(catcher->Boxes[0].Text.startsWith(QStringLiteral("The selected port COM%1 is not").arg(item + 1)));
    }

    void radioGroupItemIndex()
    {
        TRadioGroup group(QStringLiteral("g"), {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, 2);
        int clicks = 0;
        connect(&group, &TRadioGroup::OnClick, [&] { ++clicks; });
        group.SetItemIndex(1);
        QCOMPARE(clicks, 1); // raised before the setter returned
        group.SetItemIndex(1);
        QCOMPARE(clicks, 1);
        group.SetItemIndex(9);
        QCOMPARE(group.ItemIndex(), 2);
        QCOMPARE(clicks, 2);
        group.show();
        QTest::mouseClick(group.Item(2), Qt::LeftButton);
        QCOMPARE(clicks, 2);
        QTest::mouseClick(group.Item(0), Qt::LeftButton);
        QCOMPARE(clicks, 3);
        QCOMPARE(group.ItemIndex(), 0);
    }
};

TAVRO_TEST_MAIN(TestPortDialog)
#include "test_port_dialog.moc"
