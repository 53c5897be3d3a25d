/*
 * Checks the bridge between an item view and its source model: callers deal in source indexes,
 * while row order, column order and selection come from the view. SortedTree supplies a model, a
 * tree view and the bridge that joins them through a sorting proxy. A test acts on one side and
 * compares what the bridge, a signal spy or the clipboard reports on the other. Two tests do
 * without it: one uses a table view with no proxy, the other compares the column fitting of
 * QmrvTreeView with a plain QTreeView. The clipboard is shared by the whole process, so copy tests
 * fill it before reading.
 */
#include "shared/qmrv_model_view_bridge.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>
#include <QTreeView>

#include "qstring_print.h"

#include <gtest/gtest.h>

namespace {

// Three columns (name, number, note) behind a proxy sorted descending by
// name: the view shows e, d, c, b, a.
struct SortedTree
{
    SortedTree()
    {
        // Unsorted on purpose of the checks: c is source row 0 but view row 2, so an index that
        // was not mapped between the two names a different row. The numbers follow the source
        // order, c = 1 to d = 5.
        const char *names = "caebd";
        for (int r = 0; r < 5; ++r) {
            const QString name(QLatin1Char(names[r]));
            model.appendRow({ new QStandardItem(name), new QStandardItem(QString::number(r + 1)),
                new QStandardItem(QStringLiteral("note ") + name) });
        }
        model.setHorizontalHeaderLabels({ QStringLiteral("Name"), QStringLiteral("Number"), QStringLiteral("Note") });
        // From here on the view shows a proxy instead of the model itself. The sorting below
        // therefore rearranges only the proxy, and the source rows stay where they are.
        bridge = QmrvModelViewBridge::create(&view, &model, nullptr, &view);
        view.sortByColumn(0, Qt::DescendingOrder);
    }

    // The source index of the row whose name is name, in column.
    QModelIndex source(char name, int column = 0) const
    {
        // Looked up anew on each call, so the result stays right after rows were removed. An
        // unknown name gives an invalid index.
        const QList<QStandardItem *> found = model.findItems(QString(QLatin1Char(name)));
        return found.isEmpty() ? QModelIndex() : model.index(found.first()->row(), column);
    }

    // Declared before the view and so destroyed after it.
    QStandardItemModel model;
    QTreeView view;
    QmrvModelViewBridge *bridge = nullptr;
};

// Writes each index as the name in its row followed by its own column: "e0d0" is column 0 of rows
// e and d.
QString names(const QModelIndexList &indexes)
{
    QString result;
    for (const QModelIndex &index : indexes)
        result += index.sibling(index.row(), 0).data().toString() + QString::number(index.column());
    return result;
}

} // namespace

TEST(ModelViewBridge, CreateSetsUpASortingView)
{
    SortedTree t;
    EXPECT_TRUE(t.view.allColumnsShowFocus());
    EXPECT_TRUE(t.view.isSortingEnabled());
    auto *proxy = qobject_cast<QSortFilterProxyModel *>(t.view.model());
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(proxy->sourceModel(), &t.model);
    EXPECT_FALSE(t.bridge->cellMode());
    EXPECT_EQ(names(t.bridge->allIndexes(0)), QStringLiteral("e0d0c0b0a0"));
    EXPECT_EQ(names(t.bridge->allIndexes(2)), QStringLiteral("e2d2c2b2a2"));
    // The indexes belong to the source model although their order is the proxy's.
    EXPECT_EQ(t.bridge->allIndexes(1).first().model(), &t.model);
}

TEST(ModelViewBridge, CopyAllRowsInVisualOrderWithoutHiddenColumns)
{
    const struct
    {
        const char *name;
        void (*arrange)(QHeaderView *);
        const char *text;
    } rows[] = {
        { "as built", [](QHeaderView *) {}, "e\t3\tnote e\nd\t5\tnote d\nc\t1\tnote c\nb\t4\tnote b\na\t2\tnote a\n" },
        { "note first, number hidden",
            [](QHeaderView *h) {
                // moveSection() takes visual positions but hideSection() a logical one, so 1 still
                // means the number column after the move.
                h->moveSection(2, 0);
                h->hideSection(1);
            },
            "note e\te\nnote d\td\nnote c\tc\nnote b\tb\nnote a\ta\n" },
        { "name hidden", [](QHeaderView *h) { h->hideSection(0); },
            "3\tnote e\n5\tnote d\n1\tnote c\n4\tnote b\n2\tnote a\n" },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Built anew for each row because arrange changes the header for good.
        SortedTree t;
        row.arrange(t.view.header());
        t.bridge->copyAllRows();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8(row.text));
    }
}

TEST(ModelViewBridge, CopySelectedRowsAndTheCopyAction)
{
    SortedTree t;
    t.bridge->setCopyRole(Qt::UserRole + 1);
    // Sets only the copy role; the cell's display text stays "4" and must not turn up in the
    // result.
    t.model.setData(t.source('b', 1), QStringLiteral("four"), Qt::UserRole + 1);
    t.bridge->setSelection(t.source('b', 1));
    t.bridge->setSelection(t.source('d'), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QAction *action = t.bridge->createCopyAction(&t.view);
    EXPECT_EQ(action->parent(), &t.view);
    EXPECT_EQ(action->text(), QStringLiteral("Copy"));
    // A known text beforehand shows that it was the action that replaced it.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    action->trigger();
    // In the order of selection; only the copy role is read, so cells
    // without it are empty.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("\tfour\t\n\t\t\n"));
}

TEST(ModelViewBridge, ASelectedRowIsOneIndexInTheKeyColumn)
{
    SortedTree t;
    // The signal has two overloads, so the wanted one must be picked by its argument type.
    QSignalSpy one(t.bridge, qOverload<const QModelIndex &>(&QmrvModelViewBridge::selectionChanged));
    QSignalSpy has(t.bridge, &QmrvModelViewBridge::hasSelection);
    const QModelIndex viewRow = t.bridge->mapFromSource(t.source('c', 1));
    // Selects all three cells of the row by way of column 1. The bridge still reports one index,
    // in key column 0.
    t.view.selectionModel()->select(viewRow, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_EQ(t.bridge->selectedIndexes(), QModelIndexList { t.source('c') });
    ASSERT_EQ(one.count(), 1);
    EXPECT_EQ(one.last().at(0).value<QModelIndex>(), t.source('c'));
    ASSERT_EQ(has.count(), 1);
    EXPECT_TRUE(has.last().at(0).toBool());

    // Changes only how the selection is reported; the view's selection stays the same. In cell
    // mode the same row then counts as its three cells.
    t.bridge->setKeyColumn(2);
    EXPECT_EQ(t.bridge->selectedIndexes(), QModelIndexList { t.source('c', 2) });
    t.bridge->setCellMode(true);
    EXPECT_EQ(t.bridge->selectedIndexes().size(), 3);
}

TEST(ModelViewBridge, RemovingTheSelectionIsHeard)
{
    SortedTree t;
    // Done before the spies exist, so they record only what the removal causes.
    t.bridge->setSelection(t.source('d'), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QSignalSpy one(t.bridge, qOverload<const QModelIndex &>(&QmrvModelViewBridge::selectionChanged));
    QSignalSpy list(t.bridge, qOverload<const QModelIndexList &>(&QmrvModelViewBridge::selectionChanged));
    QSignalSpy has(t.bridge, &QmrvModelViewBridge::hasSelection);
    t.model.removeRow(t.source('d').row());
    // Only the last emission of each signal is checked, since the state it leaves behind is what
    // listeners go by.
    ASSERT_FALSE(has.isEmpty());
    EXPECT_FALSE(has.last().at(0).toBool());
    EXPECT_FALSE(one.last().at(0).value<QModelIndex>().isValid());
    EXPECT_TRUE(list.last().at(0).value<QModelIndexList>().isEmpty());
    EXPECT_TRUE(t.bridge->selectedIndexes().isEmpty());

    has.clear();
    // Nothing is selected any more, yet resetting the model must still announce
    // hasSelection(false).
    t.model.clear();
    ASSERT_FALSE(has.isEmpty());
    EXPECT_FALSE(has.last().at(0).toBool());
}

// One call per index: flags that clear leave only the last index.
TEST(ModelViewBridge, SetSelectionHandsOnEachIndex)
{
    // With a selected beforehand, c, d and b are handed on one by one. ClearAndSelect drops the
    // previous index each time, so b remains; Select keeps a and adds all three.
    const struct
    {
        QItemSelectionModel::SelectionFlags flags;
        const char *selected; // names, in the view's order
    } rows[] = {
        { QItemSelectionModel::ClearAndSelect, "b" },
        { QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows, "b" },
        { QItemSelectionModel::Select, "dcba" },
        { QItemSelectionModel::Select | QItemSelectionModel::Rows, "dcba" },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.selected);
        SortedTree t;
        t.bridge->setSelection(t.source('a'));
        t.bridge->setSelection({ t.source('c'), t.source('d'), t.source('b') }, row.flags);
        QString selected;
        // Walks the rows in view order, which makes the result independent of the order of
        // selection.
        for (const QModelIndex &index : t.bridge->allIndexes(0)) {
            if (t.bridge->selectedIndexes().contains(index))
                selected += index.data().toString();
        }
        EXPECT_EQ(selected, QString::fromLatin1(row.selected));
    }
}

TEST(ModelViewBridge, CurrentIndexAndDoubleClicksInSourceTerms)
{
    SortedTree t;
    t.bridge->setCurrentIndex(t.source('b', 2));
    EXPECT_EQ(t.view.currentIndex(), t.bridge->mapFromSource(t.source('b', 2)));
    // Set in column 2 but reported in key column 0; only cell mode keeps the real column.
    EXPECT_EQ(t.bridge->currentIndex(), t.source('b'));
    t.bridge->setCellMode(true);
    EXPECT_EQ(t.bridge->currentIndex(), t.source('b', 2));

    QSignalSpy clicked(t.bridge, &QmrvModelViewBridge::doubleClicked);
    // View row 0 is e because of the descending sort, so the signal must carry the source index of
    // e, not source row 0, which is c.
    emit t.view.doubleClicked(t.view.model()->index(0, 1));
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.last().at(0).value<QModelIndex>(), t.source('e', 1));
}

TEST(ModelViewBridge, WithoutAProxyIndexesPassThrough)
{
    QStandardItemModel model(4, 2);
    for (int r = 0; r < 4; ++r) {
        model.setData(model.index(r, 0), QString::number(r));
        model.setData(model.index(r, 1), QStringLiteral("x") + QString::number(r));
    }
    QTableView view;
    view.setModel(&model);
    QmrvModelViewBridge bridge(&view, &model, nullptr);
    // This bridge starts in cell mode, unlike the one from create() on the tree view.
    EXPECT_TRUE(bridge.cellMode());
    const QModelIndex cell = model.index(2, 1);
    EXPECT_EQ(bridge.mapToSource(cell), cell);
    EXPECT_EQ(bridge.mapFromSource(cell), cell);
    EXPECT_EQ(bridge.mapToSource(QModelIndexList { cell }), QModelIndexList { cell });
    bridge.setSelection(cell);
    EXPECT_EQ(bridge.selectedIndexes(), QModelIndexList { cell });
    EXPECT_EQ(bridge.allIndexes(0).size(), 4);
    view.hideColumn(0);
    bridge.copyAllRows();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("x0\nx1\nx2\nx3\n"));
}

TEST(TreeView, FitsEveryColumnToItsContents)
{
    QStandardItemModel model(2, 2);
    // Sixty wide letters, far more than a default column width holds.
    model.setData(model.index(0, 1), QString(60, QLatin1Char('W')));
    QmrvTreeView view;
    view.setModel(&model);
    view.resize(400, 300);
    view.show();
    const int before = view.columnWidth(1);
    // Called by name through the meta-object, which returns false if no such slot can be invoked.
    ASSERT_TRUE(QMetaObject::invokeMethod(&view, "updateColumnWidth"));
    // A plain tree view with the same model and size supplies the expected widths, so the test
    // does not depend on font or style.
    QTreeView reference;
    reference.setModel(&model);
    reference.resize(400, 300);
    reference.show();
    for (int c = 0; c < 2; ++c) {
        reference.resizeColumnToContents(c);
        EXPECT_EQ(view.columnWidth(c), reference.columnWidth(c));
    }
    // Equal widths alone could mean that neither view changed; this shows that the column did
    // grow.
    EXPECT_GT(view.columnWidth(1), before);
}
