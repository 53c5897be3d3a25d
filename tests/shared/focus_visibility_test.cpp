/*
 * Checks QmrvFocusVisibility and QmrvWindowSizeAdjuster with real widgets and a running event
 * loop. The focus tests build a FocusWindow, move the focus between its two edits, and compare the
 * labels' hidden state and the recorded signal text with what is expected. They depend on the
 * platform really activating the window, so activeOk is asserted before the focus is moved. The
 * adjuster test needs no active window: it sends layout requests to a widget whose size hint
 * changes between the resizes.
 */
#include "shared/qmrv_focus_visibility.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "qstring_print.h"

#include <gtest/gtest.h>

namespace {

// An active window with a watched edit, another edit and two labels that
// the focus visibility shows and hides.
struct FocusWindow
{
    FocusWindow()
    {
        auto *layout = new QVBoxLayout(&window);
        for (QWidget *w : std::initializer_list<QWidget *> { watched, other, first, second })
            layout->addWidget(w);
        visibility.setWatchedWidget(watched);
        QObject::connect(&visibility, &QmrvFocusVisibility::shown, [this] { heard += QStringLiteral("shown "); });
        QObject::connect(&visibility, &QmrvFocusVisibility::hidden, [this] { heard += QStringLiteral("hidden "); });
        QObject::connect(&visibility, &QmrvFocusVisibility::visible,
            [this](bool on) { heard += on ? QStringLiteral("visible(true) ") : QStringLiteral("visible(false) "); });
        window.show();
        QApplication::setActiveWindow(&window);
        // Kept in a member because the ASSERT macros of gtest return from the function and cannot
        // be used in a constructor.
        activeOk = QTest::qWaitForWindowActive(&window);
    }

    bool focus(QWidget *widget)
    {
        widget->setFocus(Qt::OtherFocusReason);
        // Runs the event loop until the application reports the widget as focused; false means the
        // wait timed out.
        return QTest::qWaitFor([widget] { return QApplication::focusWidget() == widget; });
    }

    // Declared first because the edits and labels take it as parent, and so that visibility is
    // destroyed before the window deletes its remaining children.
    QWidget window;
    QLineEdit *watched = new QLineEdit(&window);
    QLineEdit *other = new QLineEdit(&window);
    // Turns null by itself when a test deletes the label; watched is a plain pointer and has to be
    // reset by hand.
    QPointer<QLabel> first = new QLabel(QStringLiteral("first"), &window);
    QPointer<QLabel> second = new QLabel(QStringLiteral("second"), &window);
    QmrvFocusVisibility visibility;
    QString heard;
    bool activeOk = false;
};

} // namespace

TEST(FocusVisibility, AddedWidgetsFollowTheCurrentFocus)
{
    {
        QmrvFocusVisibility unwatched;
        QLabel label;
        // Shown beforehand, so that only addWidget can account for the hidden state checked below.
        label.show();
        unwatched.addWidget(&label);
        EXPECT_TRUE(label.isHidden()) << "no watched widget yet";
    }
    FocusWindow w;
    ASSERT_TRUE(w.activeOk);
    ASSERT_TRUE(w.focus(w.other));
    w.visibility.addWidget(w.first);
    EXPECT_TRUE(w.first->isHidden());
    ASSERT_TRUE(w.focus(w.watched));
    EXPECT_FALSE(w.first->isHidden());
    w.visibility.addWidget(w.second);
    EXPECT_FALSE(w.second->isHidden());
}

TEST(FocusVisibility, FocusInShowsFocusOutHides)
{
    FocusWindow w;
    ASSERT_TRUE(w.activeOk);
    ASSERT_TRUE(w.focus(w.other));
    w.visibility.addWidget(w.first);
    w.visibility.addWidget(w.second);
    // Drops what the setup signalled, so that the text compared below comes from one focus change.
    w.heard.clear();
    ASSERT_TRUE(w.focus(w.watched));
    EXPECT_EQ(w.heard, QStringLiteral("shown visible(true) "));
    EXPECT_FALSE(w.first->isHidden());
    EXPECT_FALSE(w.second->isHidden());
    w.heard.clear();
    ASSERT_TRUE(w.focus(w.other));
    EXPECT_EQ(w.heard, QStringLiteral("hidden visible(false) "));
    EXPECT_TRUE(w.first->isHidden());
    EXPECT_TRUE(w.second->isHidden());
}

// The popup takes the focus but the application's focus widget stays: the
// heard come, the widgets stay.
TEST(FocusVisibility, AContextMenuSignalsHiddenButLeavesTheWidgets)
{
    FocusWindow w;
    ASSERT_TRUE(w.activeOk);
    ASSERT_TRUE(w.focus(w.watched));
    w.visibility.addWidget(w.first);
    w.heard.clear();
    QMenu menu(w.watched);
    menu.addAction(QStringLiteral("Item"));
    menu.popup(w.watched->mapToGlobal(QPoint(5, 5)));
    // popup() returns at once, unlike exec(), so the signals are awaited. The exact match also
    // rules out an extra or reordered signal.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.heard == QStringLiteral("hidden visible(false) "); }))
        << w.heard.toStdString();
    EXPECT_EQ(QApplication::focusWidget(), w.watched);
    EXPECT_FALSE(w.first->isHidden());
    menu.close();
}

TEST(FocusVisibility, DeletedWidgetsAreSkipped)
{
    FocusWindow w;
    ASSERT_TRUE(w.activeOk);
    ASSERT_TRUE(w.focus(w.other));
    w.visibility.addWidget(w.first);
    w.visibility.addWidget(w.second);
    delete w.first;
    ASSERT_TRUE(w.focus(w.watched));
    EXPECT_FALSE(w.second->isHidden());
    ASSERT_TRUE(w.focus(w.other));
    EXPECT_TRUE(w.second->isHidden());
    // Shows the widgets although the focus is on the other edit, and has to pass over the deleted
    // label too.
    w.visibility.setWidgetsVisible(true);
    EXPECT_FALSE(w.second->isHidden());

    delete w.watched;
    w.watched = nullptr;
    w.heard.clear();
    ASSERT_TRUE(w.focus(w.other));
    auto *late = new QLabel(&w.window);
    late->show();
    // With the watched edit deleted, an added widget is hidden just as when none was ever set.
    w.visibility.addWidget(late);
    EXPECT_TRUE(late->isHidden());
    EXPECT_EQ(w.heard, QString());
}

namespace {

class HintWidget : public QWidget
{
public:
    QSize sizeHint() const override { return hint; }
    QSize hint { 100, 50 };
};

} // namespace

TEST(WindowSizeAdjuster, EachLayoutRequestResizesToTheHintOfItsMoment)
{
    HintWidget widget;
    auto *adjuster = new QmrvWindowSizeAdjuster(&widget);
    EXPECT_EQ(adjuster->parent(), &widget);
    QList<QSize> sizes;
    QObject::connect(adjuster, &QmrvWindowSizeAdjuster::sizeAdjusted, [&] {
        sizes.append(widget.size());
        // Changed after the first resize to tell when the hint is read: the two queued resizes
        // give 100x50 and then 300x200. Reading it when the request arrives would give 100x50
        // twice, and merging the requests would leave one entry.
        widget.hint = QSize(300, 200);
    });
    QEvent request(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(&widget, &request);
    QCoreApplication::sendEvent(&widget, &request);
    EXPECT_TRUE(sizes.isEmpty()) << "the resize is queued";
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(sizes, (QList<QSize> { QSize(100, 50), QSize(300, 200) }));

    // While disabled, a request is ignored: the size stays 300x200 although the hint is now 40x40.
    adjuster->setEnabled(false);
    widget.hint = QSize(40, 40);
    QCoreApplication::sendEvent(&widget, &request);
    QCoreApplication::processEvents();
    EXPECT_EQ(sizes.size(), 2);
    EXPECT_EQ(widget.size(), QSize(300, 200));
}
