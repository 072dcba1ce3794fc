#include "Comm.h"
#include "LinkState.h"
#include "MessageBoxCatcher.h"
#include "LinkPeer.h"
#include "RadioGroup.h"
#include "Startup.h"
#include "TavroTestMain.h"
#include "TestFolder.h"
#include "Unit1.h"
#include "Unit15.h"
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
    static void choose(int i) { QTest::mouseClick(Form15->RadioGroup2->Item(i), Qt::LeftButton); }

private slots:
    void init()
    {
        ResetModuleState();
        SelectionGuard = 0;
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
        QCOMPARE(Form15->windowTitle(), QStringLiteral("Serial port setup"));
        QCOMPARE(Form15->size(), QSize(208, 269));
        QCOMPARE(Form15->Label1->text(), QStringLiteral("Select the serial communications port that you will be using to connect to the radio device"));
        QVERIFY(Form15->Label1->wordWrap());
        QCOMPARE(Form15->RadioGroup2->title(), QStringLiteral("COM port number"));
        QCOMPARE(Form15->RadioGroup2->geometry(), QRect(8, 64, 185, 129));
        QCOMPARE(Form15->RadioGroup2->Count(), 16);
        Form15->show();
        for (int i = 0; i < 16; ++i)
            QCOMPARE(Form15->RadioGroup2->Item(i)->text(), QStringLiteral("COM%1").arg(i + 1));
        // Column by column: COM1 to COM8 on the left, COM9 to COM16 on the right.
        const auto at = [](int i) { return Form15->RadioGroup2->Item(i)->geometry().topLeft(); };
        QCOMPARE(at(7).x(), at(0).x());
        QVERIFY(at(7).y() > at(0).y());
        QVERIFY(at(8).x() > at(0).x());
        QCOMPARE(at(8).y(), at(0).y());
        // Every item gets the height it needs, inside the group's frame, without overlapping the next.
        const QRect inside = Form15->RadioGroup2->contentsRect();
        for (int i = 0; i < 16; ++i) {
            const QRadioButton* item = Form15->RadioGroup2->Item(i);
            QVERIFY2(inside.contains(item->geometry()), qPrintable(item->text()));
            // Room for the circle and the text, even where the style would like its focus margins too.
            const int needed = std::max(item->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorHeight, nullptr, item),
                                        item->fontMetrics().height());
            QVERIFY2(item->height() >= needed, qPrintable(QStringLiteral("%1: %2 < %3").arg(item->text()).arg(item->height()).arg(needed)));
            if (i % 8 != 7)
                QVERIFY2(item->geometry().bottom() < Form15->RadioGroup2->Item(i + 1)->geometry().top(), qPrintable(item->text()));
        }
        QCOMPARE(Form15->BitBtn1->text(), QStringLiteral("OK"));
        QCOMPARE(Form15->BitBtn1->geometry(), QRect(64, 200, 75, 25));
        QVERIFY(Form15->BitBtn1->isDefault());
        // Each item says which device it opens.
        QCOMPARE(Form15->RadioGroup2->Item(0)->toolTip(), com1->SlavePath());
        QCOMPARE(Form15->RadioGroup2->Item(15)->toolTip(), folder->Path(QStringLiteral("absent")));
    }

    void setupShowsTheDialogModally()
    {
        start(1);
        bool checked = false;
        QTimer::singleShot(0, [&] {
            QVERIFY(Form15->isVisible() && Form15->isModal());
            QCOMPARE(Form15->RadioGroup2->ItemIndex(), 1);
            checked = true;
            QTest::mouseClick(Form15->BitBtn1, Qt::LeftButton);
        });
        Form1->Setup1->trigger();
        QVERIFY(checked);
        QVERIFY(!Form15->isVisible());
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
        const QString device = Form1->Comm1->DeviceName;
        const bool open = PortOpen;
        Form15->RadioGroup2->SetItemIndex(3); // a different selection from an earlier showing
        Form1->Comm1->DeviceName = device;
        PortOpen = open;
        PortIndex = static_cast<std::uint8_t>(portIndex);
        catcher->Boxes.clear();
        Form15->show();
        QCOMPARE(Form15->RadioGroup2->ItemIndex(), shown);
        QVERIFY(Form15->RadioGroup2->Item(shown)->isChecked());
        QCOMPARE(Form1->Comm1->DeviceName, device);
        QCOMPARE(PortOpen, open);
        QCOMPARE(int(PortIndex), portIndex);
        QVERIFY(catcher->Boxes.isEmpty());
        // Clicking the item already selected does nothing.
        choose(shown);
        QCOMPARE(Form1->Comm1->DeviceName, device);
        QCOMPARE(int(PortIndex), portIndex);
    }

    // A keyboard user: the focus starts on the checked item, an arrow key chooses the next port
    // (which opens at once) and Enter closes the dialog.
    void keyboardChoice()
    {
        start(1);
        QString focusedAtStart;
        QTimer::singleShot(0, [&] {
            Form15->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(Form15));
            QWidget* focus = QApplication::focusWidget();
            focusedAtStart = focus ? focus->property("text").toString() : QString();
            QTest::keyClick(focus, Qt::Key_Up);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        });
        Form1->Setup1->trigger();
        QCOMPARE(focusedAtStart, QStringLiteral("COM2"));
        QVERIFY(!Form15->isVisible());
        QCOMPARE(int(PortIndex), 0);
        QVERIFY(PortOpen);
        QCOMPARE(Form1->Comm1->DeviceName, QStringLiteral("COM1"));
        const std::uint8_t ping[] = {'k'};
        SendBytes(ping, 1);
        QCOMPARE(com1->ReadExactly(1), QByteArray("k"));
        QVERIFY(catcher->Boxes.isEmpty());
    }

    void choosingPorts()
    {
        start(0);
        QVERIFY(PortOpen);
        Form15->show();
        choose(2); // COM3 goes nowhere
        QCOMPARE(catcher->Boxes.size(), 1);
        QCOMPARE(catcher->Boxes[0].Text, QStringLiteral("The selected port COM3 is not available, please choose another if "
                                                         "possible or free this port if it is in use by another application."));
        QCOMPARE(catcher->Boxes[0].Icon, QMessageBox::NoIcon);
        QVERIFY(!PortOpen);
        QCOMPARE(int(PortIndex), 2);
        QCOMPARE(Form15->RadioGroup2->ItemIndex(), 2);

        choose(1); // COM2, a working port
        QVERIFY(PortOpen);
        QCOMPARE(int(PortIndex), 1);
        QCOMPARE(Form1->Comm1->DeviceName, QStringLiteral("COM2"));
        const std::uint8_t ping[] = {'p'};
        SendBytes(ping, 1);
        QCOMPARE(com2->ReadExactly(1), QByteArray("p"));

        Form15->close();
        QVERIFY(Form1->close());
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
        Form15->show();
        choose(item);
        QCOMPARE(Form1->Comm1->DeviceName, QStringLiteral("COM%1").arg(item + 1));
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
