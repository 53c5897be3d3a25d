// The flasher's widgets offscreen: the progress dialog (gauge, cancel,
// modality), the dialog base, the about dialog, the flat gadgets and the
// error box.
#include "modal_answerer.h"

#include "zqflash/about_dialog.h"
#include "zqflash/core/txerr.h"
#include "zqflash/flat_gadgets.h"
#include "zqflash/message_box_prompt.h"
#include "zqflash/status_dialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

using namespace zq::flash;

// Shows the flasher's widgets without a user and checks their state after made-up clicks, keys and
// events. The status dialog tests cover the gauge, the cancel flag and the blocking of the owner
// window while the dialog lives. The others cover the dialog base with its fonts, help key and
// double click, the texts of the about dialog, the gadget's hot, pressed and menu states, and the
// error box. That box blocks in a loop of its own, so its answer has to be queued before it opens.
TEST(StatusDialog, GaugeTable)
{
    struct Row
    {
        int low, high, value, percent;
        bool gaugeShown;
    };
    // The percentage is the covered part of the range, rounded down and held within 0 and 100. For
    // 1 to 100 at value 50 that is 49 * 100 / 99 = 49.49, so 49. In the last row the value times
    // 100 no longer fits in 32 bits.
    const Row rows[] = {
        { 0, 0, 37, 100, false }, // low = high: no gauge, 100
        { 5, 5, 0, 100, false }, { 1, 100, 1, 0, true }, // the update range: 1 is the start
        { 1, 100, 100, 100, true }, { 1, 100, 101, 100, true }, // never past 100
        { 1, 100, 50, 49, true }, { 1, 100, -7, 0, true }, { 0, 10, 5, 50, true },
        { 0, 2000000000, 1999999999, 99, true }, // no overflow
    };
    for (const Row &r : rows) {
        TStatusDialog d(nullptr, QStringLiteral("Update"), true, r.low, r.high);
        // Visible straight from the constructor; nobody calls show or exec.
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(d.gauge()->isVisible(), r.gaugeShown) << r.low << ".." << r.high;
        d.setProgress(r.value);
        EXPECT_EQ(d.gauge()->value(), r.percent) << r.low << ".." << r.high << " " << r.value;
    }
    TStatusDialog d(nullptr, QStringLiteral("Update"), true, 0, 0);
    // The gauge follows a later change of range in both directions, not just the range given at
    // construction.
    d.setRange(1, 100);
    EXPECT_TRUE(d.gauge()->isVisible());
    d.setRange(3, 3);
    EXPECT_FALSE(d.gauge()->isVisible());
    d.setText(QString(300, QLatin1Char('x')));
    EXPECT_EQ(d.textLabel()->text().size(), TStatusDialog::kMaxText);
    // Plain text, so that markup in a status text is shown as typed.
    EXPECT_EQ(d.textLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Update"));
}

TEST(StatusDialog, CancelDisablesAtOnceAndOnlyOnce)
{
    TStatusDialog d(nullptr, QStringLiteral("Job"), true, 0, 100);
    EXPECT_TRUE(d.cancelButton()->isEnabled());
    EXPECT_TRUE(d.cancelButton()->isDefault());
    EXPECT_FALSE(d.isCancelled());
    QTest::mouseClick(d.cancelButton(), Qt::LeftButton);
    EXPECT_TRUE(d.isCancelled());
    EXPECT_FALSE(d.cancelButton()->isEnabled());
    // A second click meets a disabled button and must change nothing.
    QTest::mouseClick(d.cancelButton(), Qt::LeftButton);
    EXPECT_TRUE(d.isCancelled());
    EXPECT_FALSE(d.cancelButton()->isEnabled());
    EXPECT_TRUE(d.isVisible()); // the job closes it, not the user

    // Esc and the close button are Cancel too; the dialog stays.
    TStatusDialog e(nullptr, QStringLiteral("Job"), true, 0, 100);
    QTest::keyClick(&e, Qt::Key_Escape);
    EXPECT_TRUE(e.isCancelled());
    TStatusDialog c(nullptr, QStringLiteral("Job"), true, 0, 100);
    c.close();
    EXPECT_TRUE(c.isCancelled());
    EXPECT_TRUE(c.isVisible());

    // While the job keeps Cancel disabled, neither Esc nor closing cancels.
    TStatusDialog off(nullptr, QStringLiteral("Job"), false, 0, 100);
    EXPECT_FALSE(off.cancelButton()->isEnabled());
    QTest::keyClick(&off, Qt::Key_Escape);
    off.close();
    // The refused attempts are not remembered: enabling Cancel later does not cancel by itself, a
    // new click is needed.
    EXPECT_FALSE(off.isCancelled());
    off.enableCancel(true);
    QTest::mouseClick(off.cancelButton(), Qt::LeftButton);
    EXPECT_TRUE(off.isCancelled());
}

TEST(StatusDialog, ApplicationModalWithoutExec)
{
    QWidget frame;
    frame.setWindowTitle(QStringLiteral("ZQ-Flash"));
    auto *button = new QPushButton(QStringLiteral("Update"), &frame);
    frame.resize(300, 200);
    frame.show();
    // The clicks below go to the native window, which has to be on screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    QSignalSpy clicks(button, &QPushButton::clicked);
    // Converted to frame coordinates because the click is sent to the frame's window and not to
    // the button.
    const QPoint at = button->mapTo(&frame, button->rect().center());

    {
        // Lives only in this block: its constructor disables the frame and its destructor enables
        // it again, which the checks after the block rely on.
        TStatusDialog d(&frame, QStringLiteral("Job"), true, 0, 100);
        EXPECT_EQ(QApplication::activeModalWidget(), &d);
        EXPECT_FALSE(frame.isEnabled());
        // A click through the window system, as a user's, does not reach the
        // frame while the job runs its loops (which pump through setProgress).
        QTest::mouseClick(frame.windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
        d.setProgress(50);
        EXPECT_EQ(clicks.count(), 0);
        // The dialog itself stays usable although its owner is disabled.
        EXPECT_TRUE(d.isEnabled());
        QTest::mouseClick(d.cancelButton(), Qt::LeftButton);
        EXPECT_TRUE(d.isCancelled());
    }
    EXPECT_TRUE(frame.isEnabled());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // The same click at the same point now arrives, which shows that the earlier one was held back
    // by the dialog and did not merely miss the button.
    QTest::mouseClick(frame.windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(clicks.count(), 1);
}

TEST(GrayDialog, BoldStaticsHelpAndDoubleClick)
{
    // 4 and 17 are the help file and context that F1 must hand to the help handler.
    TGrayDialog d(nullptr, 4, 17);
    auto *layout = new QVBoxLayout(&d);
    auto *plain = new QLabel(QStringLiteral("Text"), &d);
    auto *grouped = new QLabel(QStringLiteral("Group"), &d);
    // A marked label is left out when the dialog makes its labels bold, and the italic font set on
    // it afterwards must survive.
    TGrayDialog::markGrouped(grouped);
    QFont own = grouped->font();
    own.setItalic(true);
    grouped->setFont(own);
    auto *list = new QListWidget(&d);
    list->addItem(QStringLiteral("R7"));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &d);
    // The dialog has to be told which button is OK; the double click below depends on that
    // button's state.
    d.setOkButton(buttons->button(QDialogButtonBox::Ok));
    layout->addWidget(plain);
    layout->addWidget(grouped);
    layout->addWidget(list);
    layout->addWidget(buttons);
    d.show();
    EXPECT_TRUE(plain->font().bold());
    EXPECT_FALSE(grouped->font().bold());
    EXPECT_TRUE(grouped->font().italic());

    int file = 0, context = 0;
    // The handler is static and so shared by all dialogs. It refers to the two locals above, so it
    // must be cleared before they go out of scope.
    TGrayDialog::setHelpHandler([&](int f, int c) {
        file = f;
        context = c;
    });
    QTest::keyClick(&d, Qt::Key_F1);
    EXPECT_EQ(file, 4);
    EXPECT_EQ(context, 17);
    TGrayDialog::setHelpHandler(nullptr);

    // A double click closes as OK only while OK is enabled.
    buttons->button(QDialogButtonBox::Ok)->setEnabled(false);
    // The signal is emitted directly, so the test does not depend on where the list draws its
    // item.
    Q_EMIT list->doubleClicked(list->model()->index(0, 0));
    EXPECT_TRUE(d.isVisible());
    buttons->button(QDialogButtonBox::Ok)->setEnabled(true);
    Q_EMIT list->doubleClicked(list->model()->index(0, 0));
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), QDialog::Accepted);
}

TEST(AboutDialog, VersionBlockInTheControls)
{
    MapTextTable texts;
    texts.insert(zqflashAboutDlg::kResource, QStringLiteral("About"));
    texts.insert(zqflashAboutDlg::kNameControl, QStringLiteral("version"));
    texts.insert(zqflashAboutDlg::kCopyrightControl, QStringLiteral("(copyright)"));
    texts.insert(zqflashAboutDlg::kSpecialBuildControl, QStringLiteral("(build)"));
    zqflashAboutDlg about(nullptr, &texts);
    // The control's own text "version" is kept in the middle, with the program name in front and
    // the number and build behind.
    EXPECT_EQ(about.control(zqflashAboutDlg::kNameControl)->text(), QStringLiteral("ZQ-Flash version 7.1 [20]"));
    EXPECT_FALSE(about.control(zqflashAboutDlg::kCopyrightControl)->text().startsWith(QLatin1Char('(')));
    EXPECT_EQ(about.control(zqflashAboutDlg::kSpecialBuildControl)->text(), QStringLiteral("(build)"));
    EXPECT_EQ(about.windowTitle(), QStringLiteral("About"));

    // Without a version block the controls keep their own texts.
    zqflashAboutDlg bare(nullptr, &texts, ProjectRCVersion {});
    EXPECT_EQ(bare.control(zqflashAboutDlg::kNameControl)->text(), QStringLiteral("version"));
    EXPECT_EQ(bare.control(zqflashAboutDlg::kCopyrightControl)->text(), QStringLiteral("(copyright)"));
}

namespace {
// Supplies a menu on demand, so one gadget can be tried with and without it. The return value
// tells the base class whether there is a menu to show.
class MenuGadget : public TFlatButtonGadget
{
public:
    using TFlatButtonGadget::TFlatButtonGadget;
    bool hasMenu = true;
    bool GetDropDownMenu(QMenu *menu) override
    {
        if (hasMenu)
            menu->addAction(QStringLiteral("9997"));
        return hasMenu;
    }
};
} // namespace

TEST(FlatGadgets, HotPressedAndDropDown)
{
    QWidget bar;
    auto *gadget = new MenuGadget(QIcon(), 108, false, true, false, false, &bar);
    gadget->resize(24, 24);
    bar.resize(100, 30);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    QSignalSpy commands(gadget, &TFlatButtonGadget::commandTriggered);
    QSignalSpy menus(gadget, &TFlatButtonGadget::dropDownShown);

    // Sent by hand, so that the hot state does not depend on a real pointer.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(gadget, &enter);
    EXPECT_TRUE(gadget->isHot());
    QTest::mouseClick(gadget, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    ASSERT_EQ(commands.count(), 1);
    EXPECT_EQ(commands.at(0).at(0).toInt(), 108);

    // Pressed and dragged 5 pixels: the menu, and no command.
    QTest::mousePress(gadget, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_TRUE(gadget->isPressed());
    // Straight down from (5, 5) to (5, 10), still inside the 24 by 24 gadget. The left button has
    // to be given as held, or the move would be no drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(5, 10), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(gadget, &move);
    QTest::mouseRelease(gadget, Qt::LeftButton, Qt::NoModifier, QPoint(5, 10));
    EXPECT_EQ(menus.count(), 1);
    EXPECT_EQ(commands.count(), 1);

    // A drag of 4 pixels, or a gadget without menu, stays a button press.
    gadget->hasMenu = false;
    // Five pixels again, this time to the right and without a menu: the release counts as a click,
    // so the commands rise to 2 and the menus stay at 1.
    QTest::mousePress(gadget, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QMouseEvent far(QEvent::MouseMove, QPointF(10, 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(gadget, &far);
    QTest::mouseRelease(gadget, Qt::LeftButton, Qt::NoModifier, QPoint(10, 5));
    EXPECT_EQ(menus.count(), 1);
    EXPECT_EQ(commands.count(), 2);

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(gadget, &leave);
    EXPECT_FALSE(gadget->isHot());
    EXPECT_FALSE(gadget->isPressed());

    TFlatSeparatorGadget given(12);
    EXPECT_EQ(given.width(), 12);
    // A width of 0 leaves it to the style: five times the frame width, which is taken as at least
    // 1, so never under 5.
    TFlatSeparatorGadget byStyle(0);
    EXPECT_EQ(byStyle.width(), 5 * qMax(1, byStyle.style()->pixelMetric(QStyle::PM_DefaultFrameWidth)));
    // Rendering into a pixmap runs the paint code; the picture itself is not compared.
    gadget->grab(); // paints without the hot edge
    given.grab();
}

TEST(ErrorBox, PlainTextWithCaption)
{
    // The box runs its own loop: the answerer looks at it, then closes it.
    ModalAnswerer answerer;
    // Queues one answer for one box, so it has to be called again before each Show. The pointers
    // are captured by value and must stay valid until the box has been answered.
    auto inspect = [&answerer](QString *caption, QString *text, Qt::TextFormat *format) {
        answerer.push([=](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (!box)
                return ModalAnswerer::unexpected(w, "a message box");
            *caption = box->windowTitle();
            *text = box->text();
            *format = box->textFormat();
            // Ends the box's loop; without it Show would not return.
            box->accept();
        });
    };
    QString caption, text;
    // Starts as AutoText, so the PlainText found later can only have come from the box.
    Qt::TextFormat format = Qt::AutoText;
    MessageBoxPrompt noOwner;
    inspect(&caption, &text, &format);
    TXErr(9999, QStringLiteral("<i>detail</i>"), nullptr).Show(noOwner);
    EXPECT_EQ(caption, QStringLiteral("Message"));
    EXPECT_EQ(text, QStringLiteral("Error 9999\n\n<i>detail</i>"));
    EXPECT_EQ(format, Qt::PlainText);

    QWidget frame;
    frame.setWindowTitle(QStringLiteral("ZQ-Flash"));
    MessageBoxPrompt owned(&frame);
    inspect(&caption, &text, &format);
    TXErr(1013, QString(), nullptr).Show(owned);
    EXPECT_EQ(caption, QStringLiteral("ZQ-Flash"));
}
