// The widget view over a QStandardItemModel, shown and active so that focus
// changes are real: layout, organize mode, write-back on focus-out and before
// a row action, resets and removals (also while an editor has the focus).
#include "shared/qmrv_widget_view.h"

#include "qstring_print.h"

#include <QAction>
#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPointer>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QStyle>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Drives a QmrvWidgetView in a real window and compares its widgets, the model's texts and the
// selection after edits, clicks and changes of rows. Form holds the model, the actions and the
// window; show() sets the model and must succeed before cells are looked up or focus is tested. An
// edit reaches the model when the focus leaves the editor, so moving it to the outside line edit
// ends an edit. Removals and resets are rebuilt from the event queue: tests call settle() to see
// the result, or act before it to test the time in between.
class ResettableModel : public QStandardItemModel
{
public:
    using QStandardItemModel::QStandardItemModel;
    // A reset that keeps every row: anything written after it lands.
    void reset(const std::function<void()> &change = {})
    {
        beginResetModel();
        if (change) {
            // Keeps the model's own change signals from the view, which then learns of the change
            // from the reset alone. The blocker must be gone before endResetModel, or the reset
            // signal would be swallowed as well.
            const QSignalBlocker quiet(this);
            change();
        }
        endResetModel();
    }
};

// The view marks its widgets with their model row and column under these names. A misspelt name
// gives an invalid variant, which toInt turns into 0, so a check for row 0 alone would not notice
// it.
const char kRow[] = "QmrvWidgetView::row";
const char kColumn[] = "QmrvWidgetView::column";

// A model of rows x columns of editable texts "r<row>c<column>" in a view
// with one row action and one view action, shown in an active window beside
// a line edit for the focus to go to.
struct Form
{
    // The model and the actions come before the window because members are destroyed in reverse
    // order: the window goes first and deletes the view while what it refers to still exists.
    ResettableModel model;
    QAction rowAction { QStringLiteral("R") };
    QAction viewAction { QStringLiteral("V") };
    QWidget window;
    // The window owns the view and the line edit as their parent; these references must not be
    // deleted by hand.
    QmrvWidgetView &view = *new QmrvWidgetView(&window);
    QLineEdit &outside = *new QLineEdit(&window);
    // With actions, grid column 0 holds the row's button, so the cell of view column 1 is in grid
    // column 2. Without them the two numbers are equal.
    const int offset; // grid column of the first cell

    Form(int rows, int columns, bool actions = true)
        : model(rows, columns)
        , offset(actions ? 1 : 0)
    {
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(&view);
        layout->addWidget(&outside);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c)
                model.setItem(r, c, new QStandardItem(QStringLiteral("r%1c%2").arg(r).arg(c)));
        if (actions) {
            view.addRowAction(&rowAction);
            view.addViewAction(&viewAction);
        }
    }
    bool show()
    {
        // Set here and not in the constructor, so a test can add actions to the view before it has
        // a model.
        view.setModel(&model);
        window.show();
        // Widgets report focus only in an active window. If activation fails, show() returns false
        // and the callers stop.
        QApplication::setActiveWindow(&window);
        return QTest::qWaitForWindowActive(&window);
    }
    // The view's layout holds the grid as its first item and the bar of view actions as its
    // second. Any other layout makes the cast give null.
    QGridLayout *grid() const { return qobject_cast<QGridLayout *>(view.layout()->itemAt(0)->layout()); }
    QHBoxLayout *buttonRow() const { return qobject_cast<QHBoxLayout *>(view.layout()->itemAt(1)->layout()); }
    // Null means that no widget is at this place, whether the grid cell is empty or outside the
    // grid.
    QWidget *at(int row, int gridColumn) const
    {
        QLayoutItem *item = grid()->itemAtPosition(row, gridColumn);
        return item ? item->widget() : nullptr;
    }
    // Null also for a cell that is painted instead of edited, such as a checkable one.
    QLineEdit *editor(int row, int column) const { return qobject_cast<QLineEdit *>(at(row, offset + column)); }
    // Reads the model, not the editor, so comparing the two shows whether an edit has been
    // written.
    QString text(int row, int column) const { return model.index(row, column).data().toString(); }
    // Focus on the editor of (row, column) with typed text.
    QLineEdit *type(int row, int column, const QString &typed)
    {
        view.setCurrentIndex(model.index(row, column));
        QLineEdit *edit = editor(row, column);
        EXPECT_NE(edit, nullptr);
        if (!edit)
            return nullptr;
        // setCurrentIndex must have moved the focus into the editor: without it there would be no
        // focus-out later to write the typed text.
        EXPECT_TRUE(edit->hasFocus());
        edit->setText(typed);
        return edit;
    }
    // Lets the view's queued rebuild run, after which widgets and rows match again.
    void settle() { QCoreApplication::processEvents(); }
};

struct Scenario
{
    const char *name;
    std::function<void(Form &)> run;
};

TEST(WidgetView, Scenarios)
{
    const Scenario scenarios[] = {
        { "rows of a button and cells, the view's bar below",
            [](Form &f) {
                for (int r = 0; r < 3; ++r) {
                    auto *button = qobject_cast<QToolButton *>(f.at(r, 0));
                    ASSERT_NE(button, nullptr) << r;
                    EXPECT_EQ(button->defaultAction(), &f.rowAction);
                    EXPECT_EQ(button->property(kRow).toInt(), r);
                    // A click on the button leaves the focus in the editor, so no focus-out writes
                    // the text; the view has to do that itself before the action runs.
                    EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
                    for (int c = 0; c < 2; ++c) {
                        QWidget *cell = f.at(r, 1 + c);
                        ASSERT_NE(cell, nullptr);
                        EXPECT_EQ(cell->property(kRow).toInt(), r);
                        EXPECT_EQ(cell->property(kColumn).toInt(), c);
                        EXPECT_EQ(f.editor(r, c)->text(), f.text(r, c));
                    }
                }
                EXPECT_EQ(f.grid()->columnCount(), 3);
                // The last column takes the spare width, so the columns before it stay as narrow
                // as their contents.
                EXPECT_EQ(f.grid()->columnStretch(2), 999);
                QHBoxLayout *bar = f.buttonRow();
                ASSERT_EQ(bar->count(), 2);
                auto *viewButton = qobject_cast<QToolButton *>(bar->itemAt(0)->widget());
                ASSERT_NE(viewButton, nullptr);
                EXPECT_EQ(viewButton->defaultAction(), &f.viewAction);
                EXPECT_NE(bar->itemAt(1)->spacerItem(), nullptr);
                EXPECT_EQ(viewButton->x(), 2);
                EXPECT_GT(viewButton->y(), f.at(2, 1)->geometry().bottom());
            } },
        { "a right-aligned cell sits at the right edge of its grid cell",
            [](Form &f) {
                QStandardItem *item = f.model.item(1, 1);
                item->setEditable(false);
                item->setTextAlignment(Qt::AlignRight);
                // The reset makes the view build its cells anew with the changed flags and
                // alignment.
                f.model.reset();
                f.settle();
                // Much wider than the contents, so the last column has room to spare and a
                // right-aligned cell starts clearly right of the column's left edge.
                f.view.resize(600, f.view.sizeHint().height());
                f.settle();
                QWidget *cell = f.at(1, 2);
                ASSERT_NE(cell, nullptr);
                EXPECT_EQ(f.grid()->itemAtPosition(1, 2)->alignment(), Qt::AlignRight | Qt::AlignVCenter);
                EXPECT_EQ(cell->geometry().right(), f.grid()->cellRect(1, 2).right());
                EXPECT_LT(cell->geometry().left(), f.grid()->cellRect(1, 2).left() + f.grid()->cellRect(1, 2).width());
                EXPECT_GT(cell->geometry().left(), f.grid()->cellRect(1, 2).left());
                // Alignment belongs to the single cell: row 0 of the same column stays on the
                // left.
                EXPECT_EQ(f.grid()->itemAtPosition(0, 2)->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
            } },
        { "mapped columns, a missing model column leaves its cells empty",
            [](Form &f) {
                // The first number is the view's column, the second the model's. View column 0
                // shows model column 1; view column 1 asks for model column 5, which a model of
                // two columns does not have.
                f.view.mapColumn(0, 1);
                f.view.mapColumn(1, 5);
                f.model.reset();
                f.settle();
                for (int r = 0; r < 3; ++r) {
                    ASSERT_NE(f.at(r, 1), nullptr);
                    // The property holds the model's column, not the place in the grid.
                    EXPECT_EQ(f.at(r, 1)->property(kColumn).toInt(), 1);
                    EXPECT_EQ(qobject_cast<QLineEdit *>(f.at(r, 1))->text(), f.text(r, 1));
                    EXPECT_EQ(f.at(r, 2), nullptr);
                }
            } },
        { "editing a cell and moving on writes the text",
            [](Form &f) {
                f.type(0, 1, QStringLiteral("typed"));
                // Typing alone changes nothing in the model; the move to another cell below writes
                // the text.
                EXPECT_EQ(f.text(0, 1), QStringLiteral("r0c1"));
                f.view.setCurrentIndex(f.model.index(2, 0));
                EXPECT_EQ(f.text(0, 1), QStringLiteral("typed"));
                EXPECT_EQ(f.text(2, 0), QStringLiteral("r2c0"));
            } },
        { "a row action writes the edited text first and selects its row",
            [](Form &f) {
                QString seen;
                // The handler runs within the click and records the model as the action sees it.
                // "typed|2" proves that the text of row 0 was written and row 2 was selected
                // before the action fired.
                QObject::connect(&f.rowAction, &QAction::triggered, [&] {
                    seen = f.text(0, 0) + QLatin1Char('|')
                        + QString::number(f.view.selectionModel()->selectedRows().value(0).row());
                });
                f.type(0, 0, QStringLiteral("typed"));
                QTest::mouseClick(f.at(2, 0), Qt::LeftButton);
                EXPECT_EQ(seen, QStringLiteral("typed|2"));
                EXPECT_EQ(f.view.selectionModel()->selectedRows().size(), 1);
                EXPECT_TRUE(f.view.selectionModel()->isRowSelected(2, QModelIndex()));
            } },
        { "a row action that removes its own row",
            [](Form &f) {
                // The row goes away while its button is still handling the click, so the view must
                // not delete the button on the spot. It has to be gone once the queue has run.
                QObject::connect(&f.rowAction, &QAction::triggered,
                    [&] { f.model.removeRow(f.view.selectionModel()->selectedRows().value(0).row()); });
                QPointer<QWidget> button = f.at(1, 0);
                QTest::mouseClick(button, Qt::LeftButton);
                f.settle();
                EXPECT_TRUE(button.isNull());
                EXPECT_EQ(f.model.rowCount(), 2);
                EXPECT_EQ(f.editor(1, 0)->text(), QStringLiteral("r2c0"));
                EXPECT_EQ(f.grid()->itemAtPosition(2, 0), nullptr);
            } },
        { "a reset while an editor has the focus writes nothing back",
            [](Form &f) {
                QPointer<QLineEdit> old = f.type(1, 0, QStringLiteral("typed"));
                f.model.reset();
                // The old editor loses the focus with "typed" still in it. The reset kept all
                // rows, so a write would succeed and show up in row 1; the view must drop the
                // text.
                f.outside.setFocus(); // before the queued rebuild
                f.settle();
                EXPECT_EQ(f.text(1, 0), QStringLiteral("r1c0"));
                EXPECT_TRUE(old.isNull());
                EXPECT_EQ(f.editor(1, 0)->text(), QStringLiteral("r1c0"));
            } },
        { "a cell asked for before the reset is rebuilt is not an old one",
            [](Form &f) {
                f.model.reset([&] { f.model.item(0, 0)->setText(QStringLiteral("new")); });
                // The view is asked for a cell while its rebuild is still queued. Were the old
                // editor used, the focus-out below would write its "r0c0" over "new".
                f.view.setCurrentIndex(f.model.index(0, 0));
                f.outside.setFocus();
                f.settle();
                EXPECT_EQ(f.text(0, 0), QStringLiteral("new"));
                EXPECT_EQ(f.editor(0, 0)->text(), QStringLiteral("new"));
            } },
        { "removing rows 1 to 2 of five deletes exactly their widgets",
            [](Form &f) {
                f.model.appendRow(
                    { new QStandardItem(QStringLiteral("r3c0")), new QStandardItem(QStringLiteral("r3c1")) });
                f.model.appendRow(
                    { new QStandardItem(QStringLiteral("r4c0")), new QStandardItem(QStringLiteral("r4c1")) });
                // Guarded pointers to the button and the two cells of the five rows; they turn
                // null when a widget is deleted, which shows which ones went.
                QList<QPointer<QWidget>> before[5];
                for (int r = 0; r < 5; ++r)
                    for (int g = 0; g < 3; ++g)
                        before[r] << QPointer<QWidget>(f.at(r, g));
                f.model.removeRows(1, 2);
                f.settle();
                for (int r = 0; r < 5; ++r)
                    for (const QPointer<QWidget> &w : before[r])
                        EXPECT_EQ(w.isNull(), r == 1 || r == 2) << r;
                // Indexed by the new row, gives the old one: new row 1 was row 3, new row 2 was
                // row 4. The widgets must be the same objects with their row property renumbered.
                const int moved[] = { 0, 3, 4 };
                for (int now = 0; now < 3; ++now)
                    for (int g = 0; g < 3; ++g) {
                        EXPECT_EQ(f.at(now, g), before[moved[now]].at(g).data()) << now << "," << g;
                        EXPECT_EQ(f.at(now, g)->property(kRow).toInt(), now);
                    }
                EXPECT_EQ(f.grid()->itemAtPosition(3, 1), nullptr);
            } },
        { "inserted rows get widgets in place",
            [](Form &f) {
                QPointer<QWidget> first = f.at(1, 1);
                f.model.insertRow(
                    1, { new QStandardItem(QStringLiteral("new0")), new QStandardItem(QStringLiteral("new1")) });
                // There is no settle() before these checks: with no removal waiting, an insertion
                // is carried out at once and moves the old row 1, widgets and all, to row 2.
                EXPECT_EQ(f.editor(1, 0)->text(), QStringLiteral("new0"));
                EXPECT_EQ(f.at(2, 1), first.data());
                EXPECT_EQ(f.at(2, 1)->property(kRow).toInt(), 2);
            } },
        { "changed data refills editors",
            [](Form &f) {
                f.model.setData(f.model.index(2, 1), QStringLiteral("changed"));
                EXPECT_EQ(f.editor(2, 1)->text(), QStringLiteral("changed"));
            } },
        { "a checkable cell toggles on a click and is painted",
            [](Form &f) {
                QStandardItem *item = f.model.item(0, 1);
                item->setCheckable(true);
                item->setCheckState(Qt::Unchecked);
                // The cell was a line edit; the reset lets the view choose a painted cell for the
                // item that is now checkable.
                f.model.reset();
                f.settle();
                QWidget *cell = f.at(0, 2);
                ASSERT_NE(cell, nullptr);
                EXPECT_EQ(qobject_cast<QLineEdit *>(cell), nullptr);
                // The check box sits at the cell's left, vertically centred.
                const QPoint box(cell->style()->pixelMetric(QStyle::PM_IndicatorWidth) / 2 + 3, cell->height() / 2);
                QTest::mouseClick(cell, Qt::LeftButton, Qt::NoModifier, box);
                EXPECT_EQ(item->checkState(), Qt::Checked);
                QTest::mouseClick(cell, Qt::LeftButton, Qt::NoModifier, box);
                EXPECT_EQ(item->checkState(), Qt::Unchecked);
                // A painted cell that had the focus writes nothing back.
                f.view.setCurrentIndex(f.model.index(0, 1));
                f.outside.setFocus();
                EXPECT_EQ(f.text(0, 1), QStringLiteral("r0c1"));
            } },
        // Until the queued rebuild the widgets keep their old rows: a click
        // then must not act on the row that now has that number.
        { "a row button clicked before a removal is rebuilt selects its own row",
            [](Form &f) {
                // The fourth row gives a wrong answer somewhere to land. After row 0 is removed,
                // number 2 belongs to r3c0, while the button clicked below still stands for r2c0.
                f.model.appendRow(
                    { new QStandardItem(QStringLiteral("r3c0")), new QStandardItem(QStringLiteral("r3c1")) });
                QString seen;
                QObject::connect(&f.rowAction, &QAction::triggered,
                    [&] { seen = f.text(f.view.selectionModel()->selectedRows().value(0).row(), 0); });
                // A plain pointer will do here because this button must survive the removal; the
                // one of row 0 is guarded because it is deleted.
                QWidget *oldRow2 = f.at(2, 0);
                QPointer<QWidget> oldRow0 = f.at(0, 0);
                f.model.removeRow(0);
                EXPECT_TRUE(oldRow0->isHidden()) << "the removed row's button takes no clicks";
                QTest::mouseClick(oldRow2, Qt::LeftButton);
                EXPECT_EQ(seen, QStringLiteral("r2c0"));
                f.settle();
                EXPECT_EQ(f.at(1, 0), oldRow2);
                EXPECT_TRUE(oldRow0.isNull());
                // A reset: no button of the old rows takes a click.
                f.model.reset();
                // Checked without settle(): the old buttons have to be hidden by the reset itself,
                // not by the rebuild after it.
                EXPECT_TRUE(oldRow2->isHidden());
            } },
        { "a check box clicked before a removal is rebuilt toggles no other row",
            [](Form &f) {
                for (int r : { 1, 2 }) {
                    f.model.item(r, 1)->setCheckable(true);
                    f.model.item(r, 1)->setCheckState(Qt::Unchecked);
                }
                f.model.reset();
                f.settle();
                QWidget *oldRow1 = f.at(1, 2);
                const QPoint box(
                    oldRow1->style()->pixelMetric(QStyle::PM_IndicatorWidth) / 2 + 3, oldRow1->height() / 2);
                // The cell of old row 1 now belongs to row 0, and number 1 to the former row 2,
                // which is checkable as well and would show a wrong toggle.
                f.model.removeRow(0);
                QTest::mouseClick(oldRow1, Qt::LeftButton, Qt::NoModifier, box);
                EXPECT_EQ(f.model.item(1, 1)->checkState(), Qt::Unchecked) << "the row that now has its old number";
                f.settle();
                ASSERT_EQ(f.at(0, 2), oldRow1);
                QTest::mouseClick(oldRow1, Qt::LeftButton, Qt::NoModifier, box);
                // Checked after this one click also shows that the click before the rebuild did
                // not toggle the row: two toggles would have brought it back to unchecked.
                EXPECT_EQ(f.model.item(0, 1)->checkState(), Qt::Checked);
                EXPECT_EQ(f.model.item(1, 1)->checkState(), Qt::Unchecked);
            } },
    };
    for (const Scenario &s : scenarios) {
        SCOPED_TRACE(s.name);
        // A fresh form for each scenario, so none sees another's edits. An ASSERT inside a
        // scenario leaves just that lambda and the loop goes on.
        Form f(3, 2);
        ASSERT_TRUE(f.show());
        s.run(f);
    }
}

TEST(WidgetView, OrganizeOnlyActionsShowWhileTheToggleIsOn)
{
    Form f(2, 1);
    QAction organizeRow(QStringLiteral("O"));
    QAction organizeView(QStringLiteral("W"));
    f.view.addRowAction(&organizeRow, true);
    f.view.addViewAction(&organizeView, true);
    ASSERT_TRUE(f.show());
    QAction *toggle = f.view.organizeAction();
    EXPECT_EQ(toggle->text(), QStringLiteral("+"));
    EXPECT_TRUE(toggle->isCheckable());

    // Finds hidden buttons too, so the counts below hold while the toggle is off: organize buttons
    // exist from the start and are merely shown or hidden.
    auto buttonsOf = [&](QAction *action) {
        QList<QToolButton *> found;
        for (QToolButton *b : f.view.findChildren<QToolButton *>())
            if (b->defaultAction() == action)
                found << b;
        return found;
    };
    ASSERT_EQ(buttonsOf(&organizeRow).size(), 2);
    ASSERT_EQ(buttonsOf(&organizeView).size(), 1);
    ASSERT_EQ(buttonsOf(toggle).size(), 1);
    EXPECT_TRUE(buttonsOf(toggle).at(0)->isVisible());
    // Going back to false at the end shows that the buttons are hidden again, not just hidden at
    // first.
    for (bool on : { false, true, false }) {
        SCOPED_TRACE(on);
        toggle->setChecked(on);
        for (QAction *a : { &organizeRow, &organizeView })
            for (QToolButton *b : buttonsOf(a))
                EXPECT_EQ(b->isVisible(), on);
        for (QToolButton *b : buttonsOf(&f.rowAction))
            EXPECT_TRUE(b->isVisible());
    }
}

TEST(WidgetView, TwelveColumnsShowTwelveCells)
{
    Form f(2, 12, false);
    ASSERT_TRUE(f.show());
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 12; ++c) {
            QWidget *cell = f.at(r, c);
            ASSERT_NE(cell, nullptr) << r << "," << c;
            EXPECT_EQ(qobject_cast<QLineEdit *>(cell)->text(), f.text(r, c));
        }
    f.view.setCurrentIndex(f.model.index(1, 11));
    qobject_cast<QLineEdit *>(f.at(1, 11))->setText(QStringLiteral("eleventh"));
    f.outside.setFocus();
    EXPECT_EQ(f.text(1, 11), QStringLiteral("eleventh"));
}

// Code removes rows while an editor has the focus, and the focus leaves it
// before the view has rebuilt: the text goes to the editor's own row or
// nowhere, never into the row that now has its old number.
TEST(WidgetView, FocusOutBeforeTheRebuildWritesIntoNoOtherRow)
{
    const struct
    {
        const char *name;
        int editedRow;
        // Both ends are included: 1 and 2 remove two rows, hence the + 1 in the call of
        // removeRows.
        int start, end; // removed
        // Row 3 moves up by the two removed rows to 1; a stale row number 3 would put the text
        // into what was row 5.
        int expectTypedAt; // row of the typed text after the removal, -1: nowhere
    } cases[] = {
        { "edited row below the removed ones", 3, 1, 2, 1 },
        { "edited row removed", 2, 1, 2, -1 },
        { "edited row above the removed ones", 0, 1, 2, 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Form f(6, 1, false);
        ASSERT_TRUE(f.show());
        // The surviving rows in order, with "typed" in place of the edited row's text if that row
        // survives. Comparing the whole list also catches text that went into a wrong row.
        QStringList expected;
        for (int r = 0; r < 6; ++r)
            if (r < c.start || r > c.end)
                expected << (r == c.editedRow ? QStringLiteral("typed") : f.text(r, 0));
        f.type(c.editedRow, 0, QStringLiteral("typed"));
        f.model.removeRows(c.start, c.end - c.start + 1);
        f.outside.setFocus(); // the user presses Tab before the rebuild
        f.settle();
        QStringList now;
        for (int r = 0; r < f.model.rowCount(); ++r)
            now << f.text(r, 0);
        EXPECT_EQ(now, expected);
        EXPECT_EQ(now.indexOf(QStringLiteral("typed")), c.expectTypedAt);
        // After the rebuild editing works on the right rows again.
        f.type(f.model.rowCount() - 1, 0, QStringLiteral("last"));
        f.outside.setFocus();
        EXPECT_EQ(f.text(f.model.rowCount() - 1, 0), QStringLiteral("last"));
    }
}

// A row moved by taking it out and putting it back in one pass (as an
// organize action would): until the removal is rebuilt, the insertion must
// not pair the cells of the taken row with another row.
TEST(WidgetView, RowsTakenAndInsertedInOnePassKeepTheirCells)
{
    Form f(4, 1, false);
    ASSERT_TRUE(f.show());
    // takeRow hands the items to the caller and insertRow gives them back to the model, so they
    // are not deleted here.
    const QList<QStandardItem *> taken = f.model.takeRow(0);
    // Taking row 0 leaves r1, r2, r3; inserting at 2 puts r0 between r2 and r3.
    f.model.insertRow(2, taken);
    const QStringList expected { QStringLiteral("r1c0"), QStringLiteral("r2c0"), QStringLiteral("r0c0"),
        QStringLiteral("r3c0") };
    auto check = [&](const char *when) {
        SCOPED_TRACE(when);
        for (int r = 0; r < 4; ++r) {
            ASSERT_NE(f.editor(r, 0), nullptr) << r;
            EXPECT_EQ(f.editor(r, 0)->text(), expected.at(r)) << r;
            // Focus in and out writes each editor's text into its own row.
            f.view.setCurrentIndex(f.model.index(r, 0));
            // If a cell were paired with another row, its text would be written there now and the
            // comparison at the end would fail.
            f.outside.setFocus();
        }
        QStringList now;
        for (int r = 0; r < 4; ++r)
            now << f.text(r, 0);
        EXPECT_EQ(now, expected);
    };
    // The insertion has been made but the removal's rebuild is still queued; the cells must
    // already be right at this point.
    check("before the rebuild");
    f.settle();
    check("after the rebuild");
}

TEST(WidgetView, RowActionCommitsOnlyItsOwnViewsEditor)
{
    Form f(2, 1);
    // Has rows but no items, so its data is invalid until something is written. That makes any
    // stray commit from the first view visible below.
    ResettableModel otherModel(2, 1);
    auto *other = new QmrvWidgetView(&f.window);
    f.window.layout()->addWidget(other);
    QAction otherAction(QStringLiteral("O"));
    other->addRowAction(&otherAction);
    other->setModel(&otherModel);
    ASSERT_TRUE(f.show());
    f.type(0, 0, QStringLiteral("typed"));
    auto *otherGrid = qobject_cast<QGridLayout *>(other->layout()->itemAt(0)->layout());
    QTest::mouseClick(otherGrid->itemAtPosition(1, 0)->widget(), Qt::LeftButton);
    EXPECT_FALSE(otherModel.index(1, 0).data().isValid());
    EXPECT_FALSE(otherModel.index(0, 0).data().isValid());
    EXPECT_TRUE(other->selectionModel()->isRowSelected(1, QModelIndex()));
    // The first view's edit has outlasted the click in the other view and is now written to its
    // own model.
    f.outside.setFocus();
    EXPECT_EQ(f.text(0, 0), QStringLiteral("typed"));
}

TEST(WidgetView, DestroyedWhileAnEditorHasTheFocus)
{
    // Deletes the view first in one pass and the model first in the other, both times with
    // unwritten text in the focused editor.
    for (bool modelFirst : { false, true }) {
        SCOPED_TRACE(modelFirst);
        auto *model = new QStandardItemModel(2, 2);
        model->setItem(0, 0, new QStandardItem(QStringLiteral("kept")));
        auto *view = new QmrvWidgetView;
        view->setModel(model);
        view->show();
        QApplication::setActiveWindow(view);
        ASSERT_TRUE(QTest::qWaitForWindowActive(view));
        view->setCurrentIndex(model->index(0, 0));
        auto *edit = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        ASSERT_NE(edit, nullptr);
        edit->setText(QStringLiteral("typed"));
        if (modelFirst) {
            delete model;
            // Marks the model as gone, so the check and the second delete at the end are skipped.
            model = nullptr;
        }
        delete view;
        // Runs whatever the view left in the event queue, so that a call meant for the deleted
        // view would show up here.
        QCoreApplication::processEvents();
        if (model) {
            // Destroying the view is not an end of editing: the typed text is dropped and the
            // model keeps its own.
            EXPECT_EQ(model->index(0, 0).data().toString(), QStringLiteral("kept"));
            delete model;
        }
    }
}

} // namespace
