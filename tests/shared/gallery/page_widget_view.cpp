// The widget view over a small phone list, with organize mode off and on.
#include "gallery_page.h"

#include "shared/qmrv_widget_view.h"

#include <QAction>
#include <QStandardItemModel>

namespace {

// Builds the view for both pages, which differ only in the organize action's state. The model and
// the actions are children of the view and are deleted with it.
QWidget *buildWidgetView(bool organizing)
{
    auto *view = new QmrvWidgetView;
    auto *model = new QStandardItemModel(0, 3, view);
    const char *rows[][2] = { { "Reception", "100" }, { "Accounts", "214" }, { "Workshop", "370" } };
    for (const auto &row : rows) {
        auto *name = new QStandardItem(QString::fromUtf8(row[0]));
        auto *extension = new QStandardItem(QString::fromUtf8(row[1]));
        // Items are editable by default, so this leaves the name as the editable text beside a
        // fixed number.
        extension->setEditable(false);
        extension->setTextAlignment(Qt::AlignRight);
        auto *forward = new QStandardItem(QStringLiteral("Forward"));
        forward->setCheckable(true);
        // Tests the first digit of the extension: 214 starts with 2, so Accounts is checked while
        // Reception and Workshop are not, and both states can be seen.
        forward->setCheckState(row[1][0] == '2' ? Qt::Checked : Qt::Unchecked);
        model->appendRow({ name, extension, forward });
    }
    view->addRowAction(new QAction(QStringLiteral("Call"), view));
    view->addRowAction(new QAction(QStringLiteral("Remove"), view), true);
    view->addViewAction(new QAction(QStringLiteral("Add"), view), true);
    view->setModel(model);
    view->organizeAction()->setChecked(organizing);
    view->setFrameShape(QFrame::StyledPanel);
    return view;
}

// The lambda drops the page context and fixes the flag, since buildWidgetView takes a bool
// instead.
const zq::gallery::PageRegistration widgetViewPage({ QStringLiteral("widget_view"), QStringLiteral("Widget view"),
    [](const zq::gallery::PageContext &) { return buildWidgetView(false); }, {} });

const zq::gallery::PageRegistration organizePage(
    { QStringLiteral("widget_view_organize"), QStringLiteral("Widget view, organize mode"),
        [](const zq::gallery::PageContext &) { return buildWidgetView(true); }, {} });

} // namespace
