// A tree sorted through the model-view bridge, beside the text its
// copyAllRows put on the clipboard (columns in visual order, the hidden one
// left out).
#include "gallery_page.h"

#include "shared/qmrv_model_view_bridge.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QStandardItemModel>

namespace {

QWidget *build(const zq::gallery::PageContext &)
{
    auto *page = new QWidget;
    auto *layout = new QHBoxLayout(page);
    auto *model = new QStandardItemModel(0, 4, page);
    model->setHorizontalHeaderLabels(
        { QStringLiteral("Name"), QStringLiteral("Extension"), QStringLiteral("Room"), QStringLiteral("Hidden") });
    // Each extension has three digits, so sorting them as text or as numbers gives the same order.
    const char *rows[][3] = { { "Adams", "201", "A1" }, { "Brandt", "317", "B4" }, { "Cole", "105", "A2" },
        { "Dietz", "412", "C1" }, { "Evans", "230", "B2" }, { "Fischer", "128", "A3" } };
    for (const auto &row : rows) {
        model->appendRow(
            { new QStandardItem(QString::fromLatin1(row[0])), new QStandardItem(QString::fromLatin1(row[1])),
                new QStandardItem(QString::fromLatin1(row[2])), new QStandardItem(QStringLiteral("secret")) });
    }
    auto *tree = new QmrvTreeView(page);
    tree->setMinimumWidth(320);
    QmrvModelViewBridge *bridge = QmrvModelViewBridge::create(tree, model, nullptr, page);
    // Descending by extension: Dietz 412, Brandt 317, Evans 230, Adams 201, Fischer 128, Cole 105.
    tree->sortByColumn(1, Qt::DescendingOrder);
    // moveSection takes visual positions: Room goes to the front, giving Room, Name, Extension.
    // hideColumn takes the logical column, so 3 still means Hidden after the move.
    tree->header()->moveSection(2, 0);
    tree->hideColumn(3);
    // Called by name through the meta-object, so a renamed slot would still compile here and just
    // not run.
    QMetaObject::invokeMethod(tree, "updateColumnWidth");
    // The index belongs to the source model, so row 2 is Cole wherever the sort has put that row.
    bridge->setSelection(model->index(2, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    bridge->copyAllRows();

    auto *text = new QPlainTextEdit(page);
    text->setReadOnly(true);
    // Reads the clipboard back, so it has to come after copyAllRows. Tabs become visible arrows to
    // show the column breaks.
    text->setPlainText(QGuiApplication::clipboard()->text().replace(QLatin1Char('\t'), QStringLiteral(" \u21e5 ")));
    layout->addWidget(tree);
    layout->addWidget(text);
    page->resize(640, 260);
    return page;
}

const zq::gallery::PageRegistration bridgePage(
    { QStringLiteral("model_view_bridge"), QStringLiteral("Model-view bridge"), build, {} });

} // namespace
