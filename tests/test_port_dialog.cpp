/*
 * Drives the port setup dialog in the running main window with simulated mouse clicks and keys,
 * and checks the layout, the opened port and what is saved in RADIO.INI. init() resets the global
 * state and creates a folder and two pseudo-terminal peers; start() then maps the COM names to
 * them, creates the windows and waits until the saved port has been tried. The outcome is read
 * from the globals PortOpen and PortIndex, the link's device name, the bytes that reach a peer and
 * the message boxes caught. PortIndex counts from 0, so COM1 is 0 and COM17 is 16. Setup runs
 * modally, so a test queues its steps on a timer before triggering it.
 */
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
#include "core/link/UsbAdapters.h"
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTimer>
#include <algorithm>

class TestPortDialog : public QObject {
    Q_OBJECT
    std::unique_ptr<TTestFolder> folder;
    // com1 and com2 are the far ends of the two working ports. A byte read from one of them proves
    // which device was really opened, beyond what the globals claim.
    std::unique_ptr<TLinkPeer> com1;
    std::unique_ptr<TLinkPeer> com2;
    std::unique_ptr<TMessageBoxCatcher> catcher;

    // "COM17=absent" maps a port to nothing, "COM17=com2" to the second pseudo-terminal.
    void start(int portIndex, const QStringList& morePorts = {})
    {
        // COM1 and COM2 are pseudo-terminals, COM3 to COM16 go nowhere.
        QByteArray ini = "[Setup]\nCommsPort=" + QByteArray::number(portIndex) + "\n[Ports]\nCOM1=" +
                         com1->SlavePath().toLocal8Bit() + "\nCOM2=" + com2->SlavePath().toLocal8Bit() + "\n";
        // Each of these needs a mapping of its own. An unmapped number stands for a /dev/ttyS
        // device, which may exist on the machine running the tests.
        for (int n = 3; n <= 16; ++n)
            ini += "COM" + QByteArray::number(n) + "=" + absent().toLocal8Bit() + "\n";
        // port is a copy because replace() changes it. "COM23=absent" becomes COM23 with the full
        // path of the absent file. A string with neither word goes into the file as it is, which
        // lets a test add comments or further sections.
        for (QString port : morePorts)
            ini += port.replace(QLatin1String("=absent"), "=" + absent()).replace(QLatin1String("=com2"), "=" + com2->SlavePath()).toLocal8Bit() + "\n";
        // The file has to be complete before CreateWindows(), because the saved port and the
        // mappings are taken from it at startup.
        folder->WriteIni(ini);
        CreateWindows();
        QVERIFY(PortOpeningEnded());
        // Trying a missing port at startup may raise a message. It is dropped here, so that tests
        // count only the boxes they cause themselves.
        catcher->Boxes.clear();
    }

    // No test creates this file, so a port mapped to it is always missing.
    QString absent() const { return folder->Path(QStringLiteral("absent")); }

    static QStringList itemTexts()
    {
        QStringList texts;
        for (int i = 0; i < ThePortDialog()->portGroup->Count(); ++i)
            texts << ThePortDialog()->portGroup->Item(i)->text();
        return texts;
    }

    // The user's click on item i, and the opening that it starts.
    static void choose(int i)
    {
        // The click starts the opening, and its result may come later. Waiting here lets a test
        // check PortOpen and the message boxes right after choose().
        QTest::mouseClick(ThePortDialog()->portGroup->Item(i), Qt::LeftButton);
        QVERIFY(PortOpeningEnded());
    }

private slots:
    void init()
    {
        // The globals outlive each test, so they are reset before anything of the new test is
        // created.
        ResetModuleState();
        folder = std::make_unique<TTestFolder>();
        folder->WriteProgramFile(QByteArray(64, 'p'));
        com1 = std::make_unique<TLinkPeer>();
        com2 = std::make_unique<TLinkPeer>(1);
        catcher = std::make_unique<TMessageBoxCatcher>();
    }

    void cleanup()
    {
        // The windows go first, while the ports they may hold open, the message box catcher and
        // the folder still exist.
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
        // Item 7 is COM8, at the bottom of the first column, and item 8 is COM9, at the top of the
        // second.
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
            // Items 7 and 15 end their columns. The item that follows 7 is at the top of the next
            // column, so comparing those two would fail.
            if (i % 8 != 7)
                QVERIFY2(item->geometry().bottom() < ThePortDialog()->portGroup->Item(i + 1)->geometry().top(), qPrintable(item->text()));
        }
        QCOMPARE(ThePortDialog()->okButton->text(), QStringLiteral("OK"));
        // Ports above COM16 that the system has (Windows lists each one it has) add columns of eight.
        const int columns = std::max(2, (ThePortDialog()->portGroup->Count() + 7) / 8);
        const int pitch = at(8).x() - at(0).x();
        // The button moves by half a column for each one added, which keeps it in the middle. Up
        // to 16 items it stays at x = 64; 24 items make three columns and move it by pitch / 2.
        QCOMPARE(ThePortDialog()->okButton->geometry(), QRect(64 + (columns - 2) * pitch / 2, 200, 75, 25));
        QVERIFY(ThePortDialog()->okButton->isDefault());
#ifndef _WIN32
        // Each item says which device it opens (on Windows what the system says the port is).
        QCOMPARE(ThePortDialog()->portGroup->Item(0)->toolTip(), com1->SlavePath());
        QCOMPARE(ThePortDialog()->portGroup->Item(15)->toolTip(), absent() + " - not present");
#endif
    }

    void setupShowsTheDialogModally()
    {
        start(1);
        // A failed QVERIFY in the lambda only leaves the lambda. This flag shows that all of its
        // checks passed and were not skipped.
        bool checked = false;
        // trigger() does not return until the dialog closes, so the checks are queued first and
        // run in the dialog's own event loop. The click on OK at their end is what lets trigger()
        // return.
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

    // A USB adapter plugged in is offered in Setup; choosing it maps it by its by-id name with every
    // other byte of RADIO.INI kept, it is opened at once, found again after a restart in another
    // USB socket, and never mapped twice.
    void usbAdapterChosenWithoutEditingAFile()
    {
#ifdef _WIN32
        QSKIP("USB adapters are listed from /dev on Linux; Windows lists its COM names itself");
#endif
        // adapter is the device in the first USB socket, elsewhere the one that answers after the
        // move to another socket.
        TLinkPeer adapter, elsewhere;
        const QString dev = folder->Path(QStringLiteral("dev"));
        QVERIFY(QDir().mkpath(dev + QStringLiteral("/serial/by-id")));
        // The made-up device folder holds links to the pseudo-terminals. The by-id name thus leads
        // to ttyUSB0 and from there to the peer.
        QVERIFY(QFile::link(adapter.SlavePath(), dev + QStringLiteral("/ttyUSB0")));
        const QString byId = dev + QStringLiteral("/serial/by-id/usb-Corvane_USB_RS232_X1-if00-port0");
        QVERIFY(QFile::link(QStringLiteral("../../ttyUSB0"), byId));
        // This comes before start(), so that no list of adapters is ever taken from the machine's
        // real devices.
        SetDeviceFolderOverride(dev);
        // These lines follow the mappings, so the note is the last line of [Ports] that is not
        // blank. The blank line and the other section after it show whether a new mapping lands in
        // the right place and leaves the rest alone.
        start(0, {QStringLiteral("; the shop's own note"), QString(), QStringLiteral("[Other]"), QStringLiteral("Key = kept as it is")});
        const QByteArray before = folder->ReadIni();
        // Finds the item by its text, since its position depends on which ports are listed, and
        // clicks it. An unknown label fails with the list of the labels that were there.
        const auto chooseLabel = [&](const QString& label) {
            const int i = int(itemTexts().indexOf(label));
            QVERIFY2(i >= 0, qPrintable(itemTexts().join(u' ')));
            choose(i);
        };

        ThePortDialog()->show();
        // COM1 to COM16 are all mapped by start(), so the adapter gets 17, the first free number.
        QCOMPARE(itemTexts().filter(QStringLiteral("tty")), QStringList{QStringLiteral("COM17 ttyUSB0")});
        QVERIFY(ThePortDialog()->portGroup->Item(16)->toolTip().contains(byId));
        // A picture of the dialog is saved only if the environment names a folder for it.
        if (qEnvironmentVariableIsSet("TAVRO_SHOTS"))
            ThePortDialog()->grab().save(qEnvironmentVariable("TAVRO_SHOTS") + QStringLiteral("/port-dialog-usb.png"));
        chooseLabel(QStringLiteral("COM17 ttyUSB0"));
        QVERIFY(catcher->Boxes.isEmpty());
        QVERIFY(PortOpen);
        QCOMPARE(int(PortIndex), 16);
        // The port goes by its plain COM name. The ttyUSB0 in the label is only for the user.
        QCOMPARE(TheMainWindow()->comm->DeviceName, QStringLiteral("COM17"));
        const QByteArray mapped = folder->ReadIni();
        QByteArray expected = before;
        // At the end of [Ports], after its last line that is not blank.
        const QByteArray note = "; the shop's own note\n";
        // The new line belongs right behind the note, before the blank line. Placed further down,
        // it would fall under [Other]. Comparing the whole file shows that nothing else changed.
        expected.insert(expected.indexOf(note) + note.size(), "COM17=" + byId.toLocal8Bit() + "\n");
        QCOMPARE(mapped, expected);
        const std::uint8_t ping[] = {'u'};
        SendBytes(ping, 1);
        // The byte travels through the new mapping, the by-id link and ttyUSB0, so the right
        // device is open.
        QCOMPARE(adapter.ReadExactly(1), QByteArray("u"));

        // Chosen again: mapped already, nothing written, nothing offered twice.
        ThePortDialog()->reject();
        // The list is made anew when the dialog is shown. The adapter is mapped by now, so it must
        // appear through its mapping only and not a second time as a new device.
        ThePortDialog()->show();
        QCOMPARE(itemTexts().filter(QStringLiteral("tty")), QStringList{QStringLiteral("COM17 ttyUSB0")});
        // Another port is chosen first, because a click on the item already selected does nothing
        // and would prove nothing here.
        choose(0);
        chooseLabel(QStringLiteral("COM17 ttyUSB0"));
        QCOMPARE(folder->ReadIni(), mapped);
        ThePortDialog()->reject();

        // Another USB socket: another ttyUSB name, the same by-id name. The program is closed and
        // started again.
        QVERIFY(TheMainWindow()->close());
        // The index is saved counting from 0, so COM17 is stored as 16.
        QVERIFY(folder->ReadIni().contains("CommsPort=16"));
        DestroyWindows();
        // Both links are replaced, as when the adapter is moved: the device name becomes ttyUSB1,
        // while the by-id name that RADIO.INI holds stays the same and leads to the new device.
        QVERIFY(QFile::remove(dev + QStringLiteral("/ttyUSB0")) && QFile::remove(byId));
        QVERIFY(QFile::link(elsewhere.SlavePath(), dev + QStringLiteral("/ttyUSB1")));
        QVERIFY(QFile::link(QStringLiteral("../../ttyUSB1"), byId));
        // The reset stands between destroying and creating the windows, so that the second start
        // knows only what is in the file, as a new process would.
        ResetModuleState();
        CreateWindows();
        QVERIFY(PortOpeningEnded() && PortOpen);
        QCOMPARE(TheMainWindow()->comm->DeviceName, QStringLiteral("COM17"));
        SendBytes(ping, 1);
        // The mapping was not touched, yet the byte now arrives at the other peer, because the
        // by-id link was followed again.
        QCOMPARE(elsewhere.ReadExactly(1), QByteArray("u"));
        ThePortDialog()->show();
        // The label names the device found now, while the number stays 17.
        QCOMPARE(itemTexts().filter(QStringLiteral("tty")), QStringList{QStringLiteral("COM17 ttyUSB1")});
        // The override outlasts ResetModuleState(), as the restart above shows, so it must not go
        // on pointing into a folder that cleanup() removes.
        SetDeviceFolderOverride(QString());
    }

    void showingNeverTouchesThePort_data()
    {
        QTest::addColumn<int>("portIndex");
        QTest::addColumn<int>("shown");
        // shown is the item index that must be selected. -1 means that it has to be looked up by
        // its text.
        QTest::newRow("same as the open port") << 0 << 0;
        QTest::newRow("another port") << 5 << 5;
        QTest::newRow("above 16, not mapped: an item of its own") << 20 << -1; // behind the ports the system lists
    }

    void showingNeverTouchesThePort()
    {
        QFETCH(int, portIndex);
        QFETCH(int, shown);
        start(portIndex);
        const QString device = TheMainWindow()->comm->DeviceName;
        const bool open = PortOpen;
        // Selecting an item from code counts as a click too and chooses that port. The device
        // name, PortOpen and PortIndex are therefore put back and the boxes cleared, so that only
        // the group still holds the wrong selection when the dialog is shown.
        ThePortDialog()->portGroup->SetItemIndex(3); // a different selection from an earlier showing
        TheMainWindow()->comm->DeviceName = device;
        PortOpen = open;
        PortIndex = static_cast<std::uint8_t>(portIndex);
        catcher->Boxes.clear();
        ThePortDialog()->show();
        if (shown < 0) {
            // Index 20 is COM21. It lies behind COM16, but other ports of the system may come
            // before it, so only its least position is checked.
            shown = int(itemTexts().indexOf(QStringLiteral("COM%1").arg(portIndex + 1)));
            QVERIFY(shown >= 16);
        }
        // Showing has to correct the selection without raising the click that would open the port
        // again. The checks below would notice such an opening.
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
            // The text is read as a property because the focus may be on a radio button or on a
            // push button, which share no text() in QWidget.
            focusedAtStart = focus ? focus->property("text").toString() : QString();
            // Up moves from COM2 to COM1 and thereby chooses it, without a separate key to
            // confirm.
            QTest::keyClick(focus, Qt::Key_Up);
            // The arrow key moved the focus, so the widget is asked for again. Return then reaches
            // the dialog's default button, OK.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        });
        TheMainWindow()->setupAction->trigger();
        // Enter can close the dialog while the port chosen just before is still being opened, so
        // the result is awaited before it is checked.
        QVERIFY(PortOpeningEnded());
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
        // A failed choice is not undone: no port is open, but COM3 stays selected and PortIndex is
        // 2.
        QVERIFY(!PortOpen);
        QCOMPARE(int(PortIndex), 2);
        QCOMPARE(ThePortDialog()->portGroup->ItemIndex(), 2);

        choose(1); // COM2, a working port
        // Choosing a working port after a failed one needs no restart or other step in between.
        QVERIFY(PortOpen);
        QCOMPARE(int(PortIndex), 1);
        QCOMPARE(TheMainWindow()->comm->DeviceName, QStringLiteral("COM2"));
        const std::uint8_t ping[] = {'p'};
        SendBytes(ping, 1);
        QCOMPARE(com2->ReadExactly(1), QByteArray("p"));

        ThePortDialog()->close();
        QVERIFY(TheMainWindow()->close());
        // The index is written when the main window closes, and it is that of COM2, the last port
        // chosen.
        QVERIFY(folder->ReadIni().startsWith("[Setup]\nCommsPort=1\n"));
    }

    void twoDigitPortNames_data()
    {
        QTest::addColumn<int>("item");
        // Items 9 to 15 are COM10 to COM16, the names with two digits among the first sixteen.
        for (int i = 9; i < 16; ++i)
            QTest::newRow(qPrintable(QStringLiteral("COM%1").arg(i + 1))) << i;
    }

    void twoDigitPortNames()
    {
        QFETCH(int, item);
        start(0);
        ThePortDialog()->show();
        choose(item);
        // All of these ports are missing, so the name is checked twice: in the link, and in the
        // message that reports the failure.
        QCOMPARE(TheMainWindow()->comm->DeviceName, QStringLiteral("COM%1").arg(item + 1));
        QCOMPARE(int(PortIndex), item);
        QCOMPARE(catcher->Boxes.size(), 1);
        QVERIFY(catcher->Boxes[0].Text.startsWith(QStringLiteral("The selected port COM%1 is not").arg(item + 1)));
    }

    // Ports above COM16: those [Ports] maps and the saved one, as further columns of the group,
    // with COM1 to COM16 where they always are.
    void higherPorts_data()
    {
        QTest::addColumn<QStringList>("morePorts");
        QTest::addColumn<int>("portIndex");
        // above16 lists the labels expected after COM16, and chosen is the label that must be
        // selected and have the focus.
        QTest::addColumn<QStringList>("above16");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("none") << QStringList() << 0 << QStringList() << "COM1";
        // COM23 stands before COM17 in the file, but the items follow the numbers.
        QTest::newRow("mapped, in number order") << QStringList({"COM23=absent", "COM17=com2"}) << 0
                                                 << QStringList({"COM17", "COM23"}) << "COM1";
        // Index 39 is COM40. It gets an item only because it is saved.
        QTest::newRow("saved, not mapped") << QStringList() << 39 << QStringList({"COM40"}) << "COM40";
        // COM17 is both mapped and saved, and still makes one item.
        QTest::newRow("saved among the mapped, once") << QStringList({"COM17=com2", "COM18=absent"}) << 16
                                                      << QStringList({"COM17", "COM18"}) << "COM17";
        // Three mapped ports and the saved COM20 make 20 items, which need a third column.
        QTest::newRow("twenty items") << QStringList({"COM19=absent", "COM17=com2", "COM18=absent"}) << 19
                                      << QStringList({"COM17", "COM18", "COM19", "COM20"}) << "COM20";
        // 30 items give (30 + 7) / 8 = 4 columns, the last one only partly filled.
        QTest::newRow("thirty items: a fourth column") << QStringList({"COM17=com2", "COM18=absent", "COM19=absent", "COM20=absent", "COM21=absent", "COM22=absent", "COM23=absent", "COM24=absent", "COM25=absent", "COM26=absent", "COM27=absent", "COM28=absent", "COM29=absent"}) << 29
                                                       << QStringList({"COM17", "COM18", "COM19", "COM20", "COM21", "COM22", "COM23", "COM24", "COM25", "COM26", "COM27", "COM28", "COM29", "COM30"}) << "COM30";
    }

    void higherPorts()
    {
#ifdef _WIN32
        QSKIP("the ports above COM16 come from [Ports] on Linux; Windows lists its own (test_port_choices)");
#endif
        QFETCH(QStringList, morePorts);
        QFETCH(int, portIndex);
        QFETCH(QStringList, above16);
        QFETCH(QString, chosen);
        start(portIndex, morePorts);
        const QString device = TheMainWindow()->comm->DeviceName;
        QString focused;
        QTimer::singleShot(0, [&] {
            ThePortDialog()->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(ThePortDialog()));
            // The focus is noted while the dialog is open, since closing it takes the focus away.
            // accept() then ends the modal call.
            focused = QApplication::focusWidget() ? QApplication::focusWidget()->property("text").toString() : QString();
            ThePortDialog()->accept();
        });
        TheMainWindow()->setupAction->trigger();
        // Closing only hides the dialog, so its items can still be examined here.
        TPortDialog* dialog = ThePortDialog();
        TRadioGroup* group = dialog->portGroup;

        QStringList expected;
        for (int n = 1; n <= 16; ++n)
            expected << QStringLiteral("COM%1").arg(n);
        QCOMPARE(itemTexts(), expected + above16);
        QCOMPARE(group->Item(group->ItemIndex())->text(), chosen);
        QVERIFY(group->Item(group->ItemIndex())->isChecked());
        QCOMPARE(focused, chosen);
        // Showing changed nothing: the same port, and the saved number stays.
        QCOMPARE(TheMainWindow()->comm->DeviceName, device);
        QCOMPARE(int(PortIndex), portIndex);
        QVERIFY(catcher->Boxes.isEmpty());

        // What each item is.
        for (int i = 16; i < group->Count(); ++i) {
            const QString name = group->Item(i)->text();
            const QString toolTip = group->Item(i)->toolTip();
            // The row's own strings tell what the tooltip must be: the second peer's path, the
            // absent path or, for a saved port that nothing maps, the serial device numbered one
            // lower. COM40 is thus /dev/ttyS39.
            if (morePorts.contains(name + "=com2"))
                QCOMPARE(toolTip, com2->SlavePath());
            else if (morePorts.contains(name + "=absent"))
                QCOMPARE(toolTip, absent() + " - not present");
            else
                QCOMPARE(toolTip, QStringLiteral("/dev/ttyS%1 - not present").arg(name.mid(3).toInt() - 1));
        }

        // COM1 to COM16 stay where they are without higher ports (the first row); the group and the
        // dialog grow by whole columns.
        static QList<QRect> firstSixteen;
        // Only the first row meets this condition. The list is static and keeps its positions for
        // the later rows, so those rows fail when they are run without the first one.
        if (morePorts.isEmpty() && portIndex < 16)
            for (int i = 0; i < 16; ++i)
                firstSixteen << group->Item(i)->geometry();
        QCOMPARE(firstSixteen.size(), 16);
        for (int i = 0; i < 16; ++i)
            QCOMPARE(group->Item(i)->geometry(), firstSixteen[i]);
        const int columns = std::max(2, (group->Count() + 7) / 8);
        const int pitch = firstSixteen[8].x() - firstSixteen[0].x();
        // Each column beyond the second widens the group and the dialog by one pitch, and their
        // heights never change. Four columns make the group 185 + 2 * pitch wide.
        QCOMPARE(group->geometry(), QRect(8, 64, 185 + (columns - 2) * pitch, 129));
        QCOMPARE(dialog->size(), QSize(208 + (columns - 2) * pitch, 269));
        QCOMPARE(dialog->okButton->geometry(), QRect(64 + (columns - 2) * pitch / 2, 200, 75, 25));
        const QRect inside = group->contentsRect();
        for (int i = 0; i < group->Count(); ++i) {
            const QRect item = group->Item(i)->geometry();
            QVERIFY2(inside.contains(item), qPrintable(group->Item(i)->text()));
            QVERIFY(!group->Item(i)->isHidden());
            // i / 8 * 8 is the first item of the column and i % 8 the item of the same row in the
            // first column. Item 19, for example, lines up with item 16 on the left and item 3 at
            // the top.
            QCOMPARE(item.left(), group->Item(i / 8 * 8)->x());       // columns of eight
            QCOMPARE(item.top(), group->Item(i % 8)->y());            // rows as in the first column
        }
        // The third column must begin to the right of where the second ends, so the two do not
        // overlap.
        if (group->Count() > 16)
            QVERIFY(group->Item(16)->geometry().left() > group->Item(8)->geometry().right());
    }

    // A higher port is chosen with the mouse, saved, restored at the next start and shown by Setup.
    void higherPortChosenSavedAndRestored()
    {
#ifdef _WIN32
        QSKIP("the ports above COM16 come from [Ports] on Linux; Windows lists its own (test_port_choices)");
#endif
        start(0, {"COM17=com2", "COM18=absent"});
        ThePortDialog()->show();
        // Item 16 is COM17, the first one after the usual sixteen.
        choose(16);
        QVERIFY(catcher->Boxes.isEmpty());
        QVERIFY(PortOpen);
        QCOMPARE(TheMainWindow()->comm->DeviceName, QStringLiteral("COM17"));
        QCOMPARE(int(PortIndex), 16);
        const std::uint8_t ping[] = {'h'};
        SendBytes(ping, 1);
        // COM17 is mapped to the same device as COM2, so its bytes arrive at com2.
        QCOMPARE(com2->ReadExactly(1), QByteArray("h"));
        choose(17); // COM18 is missing: the usual message
        QCOMPARE(catcher->Boxes.size(), 1);
        QCOMPARE(catcher->Boxes[0].Text, QStringLiteral("The selected port COM18 is not available, please choose another if "
                                                         "possible or free this port if it is in use by another application."));
        QCOMPARE(int(PortIndex), 17);
        // Back to the working port after the failed one, so that the index saved below is 16 and
        // not 17.
        choose(16);
        QVERIFY(PortOpen);
        ThePortDialog()->close();
        QVERIFY(TheMainWindow()->close());
        QVERIFY(folder->ReadIni().startsWith("[Setup]\nCommsPort=16\n"));

        DestroyWindows();
        ResetModuleState();
        CreateWindows();
        // No one chose a port since the restart. The saved index alone led to COM17 being opened.
        QVERIFY(PortOpeningEnded() && PortOpen);
        QCOMPARE(TheMainWindow()->comm->DeviceName, QStringLiteral("COM17"));
        ThePortDialog()->show();
        QCOMPARE(ThePortDialog()->portGroup->ItemIndex(), 16);
        QCOMPARE(ThePortDialog()->portGroup->Item(16)->text(), QStringLiteral("COM17"));
        ThePortDialog()->close();
        QVERIFY(TheMainWindow()->close());
        // Showing and closing the dialog leaves the saved index as it was.
        QVERIFY(folder->ReadIni().startsWith("[Setup]\nCommsPort=16\n"));
    }

    // The arrow keys move between the first columns and the added ones, and each move chooses.
    void keyboardReachesHigherPorts()
    {
#ifdef _WIN32
        QSKIP("the ports above COM16 come from [Ports] on Linux; Windows lists its own (test_port_choices)");
#endif
        start(16, {"COM17=com2", "COM18=absent"});
        QStringList visited;
        QTimer::singleShot(0, [&] {
            ThePortDialog()->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(ThePortDialog()));
            // The walk starts on COM17, at the top of the third column. Down goes to COM18 and Up
            // back to COM17. Left goes to COM9, in the same row of the second column, and Right
            // returns to COM17.
            for (Qt::Key key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_Left, Qt::Key_Right}) {
                // A missing port's message took the focus away for a moment.
                ThePortDialog()->activateWindow();
                QVERIFY(QTest::qWaitForWindowActive(ThePortDialog()));
                // The dialog's own focus widget is used, as the dialog remembers it even while
                // another window is active.
                QTest::keyClick(ThePortDialog()->focusWidget(), key);
                // Label and port number are noted together, as in "COM18:18". If an arrow moved
                // the focus without choosing the port, the two would differ.
                visited << ThePortDialog()->focusWidget()->property("text").toString() + ":" + QString::number(PortIndex + 1);
            }
            // Tab leaves the whole group in one step and lands on OK, not on the next radio
            // button.
            QTest::keyClick(ThePortDialog()->focusWidget(), Qt::Key_Tab);
            visited << ThePortDialog()->focusWidget()->property("text").toString();
            QTest::keyClick(ThePortDialog()->focusWidget(), Qt::Key_Return);
        });
        TheMainWindow()->setupAction->trigger();
        // The last arrow key chose COM17 shortly before the dialog closed, so its opening may
        // still be under way.
        QVERIFY(PortOpeningEnded());
        QCOMPARE(visited, QStringList({"COM18:18", "COM17:17", "COM9:9", "COM17:17", "OK"}));
        QVERIFY(!ThePortDialog()->isVisible());
        QVERIFY(PortOpen);
        QCOMPARE(TheMainWindow()->comm->DeviceName, QStringLiteral("COM17"));
    }

    void radioGroupItemIndex()
    {
        TRadioGroup group(QStringLiteral("g"), {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, 2);
        int clicks = 0;
        connect(&group, &TRadioGroup::OnClick, [&] { ++clicks; });
        group.SetItemIndex(1);
        QCOMPARE(clicks, 1); // raised before the setter returned
        // Setting the index that is already selected raises no click, so the count stays at 1.
        group.SetItemIndex(1);
        QCOMPARE(clicks, 1);
        // An index past the end is limited to the last item, so 9 becomes 2 in a group of three.
        // This changes the selection and counts as a click.
        group.SetItemIndex(9);
        QCOMPARE(group.ItemIndex(), 2);
        QCOMPARE(clicks, 2);
        group.show();
        // Item 2 is already checked, so a real mouse click on it raises nothing either. Only the
        // click on item 0 counts.
        QTest::mouseClick(group.Item(2), Qt::LeftButton);
        QCOMPARE(clicks, 2);
        QTest::mouseClick(group.Item(0), Qt::LeftButton);
        QCOMPARE(clicks, 3);
        QCOMPARE(group.ItemIndex(), 0);
    }
};

TAVRO_TEST_MAIN(TestPortDialog)
#include "test_port_dialog.moc"
