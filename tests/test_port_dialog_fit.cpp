// The port dialog on a PC with 200 COM ports above COM16 (docking stations, virtual pairs, Bluetooth):
// never wider than the screen it is on, the columns scrolling beyond that, COM1 to COM16 where they
// always are, and every port within reach of the mouse and of the arrow keys. CTest runs it on a
// 1366x768 and on a 1024x768 screen.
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
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

class TestPortDialogFit : public QObject {
    Q_OBJECT
    std::unique_ptr<TTestFolder> folder;
    std::unique_ptr<TMessageBoxCatcher> catcher;
    std::unique_ptr<TLinkPeer> peer;

    static QRect itemOnScreen(int i)
    {
        QRadioButton* item = ThePortDialog()->portGroup->Item(i);
        return QRect(item->mapToGlobal(QPoint(0, 0)), item->size());
    }

    static bool shownWhole(int i)
    {
        QScrollArea* scroll = ThePortDialog()->portScroll;
        const QRect view(scroll->viewport()->mapToGlobal(QPoint(0, 0)), scroll->viewport()->size());
        return view.contains(itemOnScreen(i));
    }

private slots:
    void init()
    {
        ResetModuleState();
        folder = std::make_unique<TTestFolder>();
        folder->WriteProgramFile(QByteArray(64, 'p'));
        // Every port leads to the one line, so that each choice opens.
        peer = std::make_unique<TLinkPeer>();
        QByteArray ini = "[Setup]\nCommsPort=0\n[Ports]\n";
        for (int n = 1; n <= 216; ++n)
            ini += "COM" + QByteArray::number(n) + "=" + peer->SlavePath().toLocal8Bit() + "\n";
        folder->WriteIni(ini);
        catcher = std::make_unique<TMessageBoxCatcher>();
        CreateWindows();
    }

    void cleanup()
    {
        DestroyWindows();
        catcher.reset();
        peer.reset();
        folder.reset();
    }

    void fitsTheScreen_data()
    {
        QTest::addColumn<bool>("later");
        QTest::newRow("ports there from the start") << false;
        // Found only when the dialog comes up (an adapter plugged in meanwhile): fitted while it is
        // up, when the window manager may not have told its frame yet.
        QTest::newRow("ports found at the showing") << true;
    }

    void fitsTheScreen()
    {
        QFETCH(bool, later);
        if (later) {
            const QByteArray many = folder->ReadIni();
            DestroyWindows();
            ResetModuleState();
            folder->WriteIni(many.left(many.indexOf("COM17=")));
            CreateWindows();
            folder->WriteIni(many);
        }
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        qInfo("screen %dx%d", area.width(), area.height());
        ThePortDialog()->show();
        QVERIFY(QTest::qWaitForWindowExposed(ThePortDialog()));
        TRadioGroup* group = ThePortDialog()->portGroup;
        QCOMPARE(group->Count(), 216);
        // The dialog with its frame: the window manager's once it has told it, else the room kept
        // for one (the offscreen screen here has no window manager).
        const QRect withFrame(ThePortDialog()->frameGeometry().topLeft(), ThePortDialog()->size() + ThePortDialog()->FrameRoom());
        QVERIFY2(area.contains(withFrame), qPrintable(QStringLiteral("%1x%2 at %3,%4 on %5x%6").arg(withFrame.width()).arg(withFrame.height())
                                                          .arg(withFrame.x()).arg(withFrame.y()).arg(area.width()).arg(area.height())));
        QVERIFY(ThePortDialog()->FrameRoom().width() >= TPortDialog::FrameAllowance.width() ||
                ThePortDialog()->frameGeometry().size() != ThePortDialog()->size());
        QScrollArea* scroll = ThePortDialog()->portScroll;
        QVERIFY(scroll && scroll->isVisible() && scroll->widget() == group);
        QVERIFY(scroll->horizontalScrollBar()->maximum() > 0);
        QVERIFY(ThePortDialog()->rect().contains(ThePortDialog()->okButton->geometry()));
        // COM1 to COM16 where they always are: two columns of eight at the group's left.
        QCOMPARE(group->Item(0)->text(), QStringLiteral("COM1"));
        QCOMPARE(group->Item(7)->x(), group->Item(0)->x());
        QCOMPARE(group->Item(8)->y(), group->Item(0)->y());
        QVERIFY(group->Item(8)->x() > group->Item(0)->x() && group->Item(15)->x() == group->Item(8)->x());
        QVERIFY(group->Item(16)->x() > group->Item(8)->x());
        QVERIFY(shownWhole(0) && shownWhole(15));
        if (qEnvironmentVariableIsSet("TAVRO_SHOTS"))
            ThePortDialog()->grab().save(qEnvironmentVariable("TAVRO_SHOTS") + QStringLiteral("/port-dialog-216-%1.png").arg(area.width()));
    }

    // The arrow keys reach the last port, which is scrolled into view; each choice opens at once.
    void keyboardReachesTheLastPort()
    {
        ThePortDialog()->show();
        ThePortDialog()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(ThePortDialog()));
        TRadioGroup* group = ThePortDialog()->portGroup;
        QCOMPARE(QApplication::focusWidget(), group->Item(0));
        for (int i = 0; i < 26; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
        for (int i = 0; i < 7; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), group->Item(215));
        QCOMPARE(group->ItemIndex(), 215);
        QVERIFY(PortOpeningEnded());
        QVERIFY(PortOpen && catcher->Boxes.isEmpty());
        QCOMPARE(int(PortIndex), 215);
        QVERIFY(shownWhole(215));
        QVERIFY(!shownWhole(0));
    }

    // The mouse reaches it by the scroll bar.
    void mouseReachesTheLastPort()
    {
        ThePortDialog()->show();
        QVERIFY(QTest::qWaitForWindowExposed(ThePortDialog()));
        QScrollBar* bar = ThePortDialog()->portScroll->horizontalScrollBar();
        bar->setValue(bar->maximum());
        QVERIFY(shownWhole(215));
        QRadioButton* last = ThePortDialog()->portGroup->Item(215);
        QTest::mouseClick(last, Qt::LeftButton, {}, QPoint(6, last->height() / 2));
        QCOMPARE(int(PortIndex), 215);
    }
};

TAVRO_TEST_MAIN(TestPortDialogFit)
#include "test_port_dialog_fit.moc"
