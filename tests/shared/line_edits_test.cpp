/*
 * Tests the search field, the growing line edit and the header hint editor by sending them keys
 * and calling their setters, then reading signals, geometry and pixels. No widget is shown: key
 * events go straight to the widget, grab() paints into an image, and layouts are activated by
 * hand. Expected text widths are computed from the font's metrics, so they don't depend on the
 * installed fonts.
 */
#include "shared/qmrv_growing_line_edit.h"
#include "shared/qmrv_search_line_edit.h"

#include <QApplication>
#include <QItemDelegate>
#include <QLayout>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>
#include <QTest>

#include "qstring_print.h"

#include <gtest/gtest.h>

namespace {

// Finds the inner edit by its type and gives null if there is none. The first test asserts that it
// exists; the later ones use it unchecked.
QLineEdit *innerEdit(QmrvSearchLineEdit &search) { return search.findChild<QLineEdit *>(); }

// Counts the key presses that reach it.
class KeyCounter : public QWidget
{
public:
    // Qt passes a key event that a child ignores on to its parent widget, so this counts what the
    // search field lets through.
    int presses = 0;

protected:
    void keyPressEvent(QKeyEvent *) override { ++presses; }
};

} // namespace

TEST(SearchLineEdit, AFramelessTransparentEditInside)
{
    QmrvSearchLineEdit search;
    QLineEdit *edit = innerEdit(search);
    ASSERT_NE(edit, nullptr);
    EXPECT_FALSE(edit->hasFrame());
    // With the focus proxy, giving focus to the search field puts the cursor in the inner edit.
    EXPECT_EQ(search.focusProxy(), edit);
    EXPECT_EQ(search.frameShape(), QFrame::NoFrame);
    EXPECT_EQ(search.sizePolicy().horizontalPolicy(), QSizePolicy::MinimumExpanding);
    EXPECT_EQ(search.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(search.sizeHint(), edit->sizeHint() + QSize(15, 6));

    QSignalSpy edited(&search, &QmrvSearchLineEdit::textEdited);
    QSignalSpy changed(&search, &QmrvSearchLineEdit::textChanged);
    QTest::keyClicks(edit, QStringLiteral("ab"));
    search.setText(QStringLiteral("xyz"));
    // The two typed characters emit both signals; setText emits only textChanged. That makes 2
    // edits and 3 changes.
    EXPECT_EQ(edited.count(), 2);
    EXPECT_EQ(changed.count(), 3);
    search.selectAll();
    EXPECT_EQ(edit->selectedText(), QStringLiteral("xyz"));
    search.clear();
    EXPECT_EQ(edit->text(), QString());
}

TEST(SearchLineEdit, EscapeAndKeysTheEditLeaves)
{
    const struct
    {
        bool clearOnEscape;
        Qt::Key key;
        const char *textAfter;
        // How many textChanged signals carry an empty text; clearing must announce itself exactly
        // once.
        int emptyTextChanges;
    } rows[] = {
        { false, Qt::Key_Escape, "find me", 0 },
        { true, Qt::Key_Escape, "", 1 },
        { true, Qt::Key_F5, "find me", 0 },
        { false, Qt::Key_F5, "find me", 0 },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.clearOnEscape);
        SCOPED_TRACE(int(row.key));
        KeyCounter parent;
        // Allocated with new because the parent, a local of the loop body, deletes it at the end
        // of each row.
        auto *search = new QmrvSearchLineEdit(&parent);
        search->setClearOnEscape(row.clearOnEscape);
        search->setText(QStringLiteral("find me"));
        // Created after setText, so the signal for "find me" isn't recorded.
        QSignalSpy changed(search, &QmrvSearchLineEdit::textChanged);
        QTest::keyClick(innerEdit(*search), row.key);
        EXPECT_EQ(innerEdit(*search)->text(), QString::fromUtf8(row.textAfter));
        int empty = 0;
        for (const QList<QVariant> &args : qAsConst(changed))
            empty += args.at(0).toString().isEmpty() ? 1 : 0;
        EXPECT_EQ(empty, row.emptyTextChanges);
        EXPECT_EQ(parent.presses, 0) << "keys stop at the search field";
    }
}

TEST(SearchLineEdit, TheTextStartsRightOfTheIcon)
{
    QmrvSearchLineEdit search;
    search.resize(200, 30);
    // The widget is never shown, so the layout has to be run by hand before x() means anything.
    search.layout()->activate();
    EXPECT_EQ(innerEdit(search)->x(), 15);
    QPixmap icon(16, 16);
    icon.fill(Qt::red);
    search.setIcon(icon);
    search.layout()->activate();
    // The icon starts at x 6 and is 16 wide, so it covers 6 to 21 and the text begins at 22.
    EXPECT_EQ(innerEdit(search)->x(), 22);
    const QImage shot = search.grab().toImage();
    EXPECT_EQ(shot.pixelColor(6 + 8, 15), QColor(Qt::red)) << "icon at x 6, centred";
    EXPECT_EQ(shot.pixelColor(6, 7), QColor(Qt::red)) << "top = 30 / 2 - 16 / 2";
    // The icon's last pixel: 6 + 16 - 1 = 21 and 7 + 16 - 1 = 22. The two checks that follow look
    // just above the icon and just right of it.
    EXPECT_EQ(shot.pixelColor(21, 22), QColor(Qt::red));
    EXPECT_NE(shot.pixelColor(14, 6), QColor(Qt::red));
    EXPECT_NE(shot.pixelColor(22, 15), QColor(Qt::red));
}

// The outline's gradient runs from dark at the bottom to light at the top.
TEST(SearchLineEdit, ThePillOutlineIsDarkerAtTheBottom)
{
    QmrvSearchLineEdit search;
    search.resize(200, 30);
    const QImage shot = search.grab().toImage();
    // The middle column, away from the rounded ends, crosses the outline once at the top and once
    // at the bottom.
    const int x = 100;
    int top = 255;
    int bottom = 255;
    for (int y = 0; y < shot.height(); ++y) {
        const int lightness = shot.pixelColor(x, y).lightness();
        // Refers to the minimum of the half that y lies in: rows 0 to 14 go to top, 15 to 29 to
        // bottom. Each ends up with the darkest lightness of its half.
        int &half = y < shot.height() / 2 ? top : bottom;
        half = qMin(half, lightness);
    }
    EXPECT_LT(top, 240) << "a top outline is drawn";
    EXPECT_LT(bottom + 40, top);
}

TEST(GrowingLineEdit, TheWidthFollowsTheText)
{
    QmrvGrowingLineEdit probe;
    const QFontMetrics metrics(probe.font());
    const QString wide(200, QLatin1Char('W'));
    // Makes sure that the wide text really passes the limit of 500; otherwise the rows expecting
    // 506 would not test it.
    ASSERT_GT(metrics.horizontalAdvance(wide), 500);
    const struct
    {
        const char *placeholder;
        QString text;
        // With text, the width is the text's advance plus 6, and the placeholder plays no part.
        // Without text it is the placeholder's advance plus 25 plus 6, so an empty placeholder
        // gives 31. The advance is capped at 500, hence 506 for both 200 and 300 letters.
        int width;
    } rows[] = {
        { "", QString(), 31 },
        { "Name", QString(), metrics.horizontalAdvance(QStringLiteral("Name")) + 25 + 6 },
        { "Name", QStringLiteral("x"), metrics.horizontalAdvance(QStringLiteral("x")) + 6 },
        { "", QStringLiteral("hello world"), metrics.horizontalAdvance(QStringLiteral("hello world")) + 6 },
        { "", wide, 506 },
        { "", QString(300, QLatin1Char('W')), 506 },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text.left(12).toStdString());
        QmrvGrowingLineEdit edit;
        edit.setPlaceholder(QString::fromUtf8(row.placeholder));
        edit.setText(row.text);
        EXPECT_EQ(edit.width(), row.width);
        // Equal minimum and maximum mean a fixed width, which a layout can't stretch.
        EXPECT_EQ(edit.minimumWidth(), row.width);
        EXPECT_EQ(edit.maximumWidth(), row.width);
    }

    QmrvGrowingLineEdit typed;
    typed.setPlaceholder(QStringLiteral("Placeholder"));
    // The same rule through typing instead of setText; two backspaces empty the edit and bring the
    // placeholder's width back.
    QTest::keyClicks(&typed, QStringLiteral("ab"));
    EXPECT_EQ(typed.width(), metrics.horizontalAdvance(QStringLiteral("ab")) + 6);
    QTest::keyClick(&typed, Qt::Key_Backspace);
    QTest::keyClick(&typed, Qt::Key_Backspace);
    EXPECT_EQ(typed.width(), metrics.horizontalAdvance(QStringLiteral("Placeholder")) + 31);
}

TEST(GrowingLineEdit, ThePlaceholderGoesWithTheFirstCharacter)
{
    QmrvGrowingLineEdit plain;
    QmrvGrowingLineEdit hinted;
    hinted.setPlaceholder(QStringLiteral("MMMM"));
    // Images of different sizes compare unequal, so without equal widths the next comparison would
    // prove nothing about the drawing.
    plain.setFixedWidth(hinted.width());
    EXPECT_TRUE(hinted.placeholderText().isEmpty()) << "not the placeholder of QLineEdit";
    EXPECT_NE(plain.grab().toImage(), hinted.grab().toImage()) << "the placeholder is drawn";

    plain.setText(QStringLiteral("i"));
    QTest::keyClicks(&hinted, QStringLiteral("i"));
    ASSERT_EQ(plain.width(), hinted.width());
    EXPECT_EQ(plain.grab().toImage(), hinted.grab().toImage()) << "the placeholder is gone";
}

TEST(HeaderHintEditor, AGrowingEditForTextElseTheDelegatesOwn)
{
    QStandardItemModel model(1, 2);
    model.setHorizontalHeaderLabels({ QStringLiteral("Surname"), QStringLiteral("Age") });
    // The type of the stored value decides which editor is made: a string here, an int in the next
    // cell.
    model.setData(model.index(0, 0), QStringLiteral("Miller"));
    model.setData(model.index(0, 1), 42);
    QItemDelegate delegate;
    QWidget parent;
    const QStyleOptionViewItem option;

    QWidget *text = createHeaderHintEditor(delegate, &parent, option, model.index(0, 0));
    auto *growing = qobject_cast<QmrvGrowingLineEdit *>(text);
    ASSERT_NE(growing, nullptr);
    EXPECT_EQ(growing->parent(), &parent);
    // The width is that of the header text as a placeholder. It also shows that the edit is still
    // empty, although the cell holds "Miller".
    EXPECT_EQ(growing->width(), QFontMetrics(growing->font()).horizontalAdvance(QStringLiteral("Surname")) + 31);

    QWidget *number = createHeaderHintEditor(delegate, &parent, option, model.index(0, 1));
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(qobject_cast<QmrvGrowingLineEdit *>(number), nullptr);
    // A spin box is what Qt's default editor factory makes for an int. It can't show the header
    // text as the growing edit does, so that goes into the tool tip.
    EXPECT_NE(qobject_cast<QSpinBox *>(number), nullptr);
    EXPECT_EQ(number->toolTip(), QStringLiteral("Age"));
    EXPECT_EQ(number->parent(), &parent);
}
