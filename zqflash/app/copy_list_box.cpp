// The log list and its copy menu.
#include "zqflash/app/copy_list_box.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMouseEvent>

#include <algorithm>

namespace zq::flash {

TCopyListBox::TCopyListBox(const TextTable *texts, QWidget *parent)
    : QListWidget(parent)
    , m_texts(texts)
{
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // A long log stays quick to fill; the width comes from the delegate's
    // fixed horizontal extent.
    setUniformItemSizes(true);
}

void TCopyListBox::addLine(const QString &line)
{
    addItem(line);
    scrollToItem(item(count() - 1), QAbstractItemView::PositionAtTop);
}

QString TCopyListBox::selectionText() const
{
    // Rows in list order: selectedItems() gives them in the order chosen.
    std::vector<int> rows;
    const QList<QListWidgetItem *> items = selectedItems();
    rows.reserve(static_cast<std::size_t>(items.size()));
    for (const QListWidgetItem *it : items)
        rows.push_back(row(it));
    std::sort(rows.begin(), rows.end());
    if (rows.size() > static_cast<std::size_t>(kMaxCopiedLines))
        rows.resize(kMaxCopiedLines);
    QString text;
    for (int r : rows) {
        const QString line = item(r)->text();
        text += line.size() > kMaxCopiedLength ? QStringLiteral("String too long!") : line;
        text += QStringLiteral("\r\n");
    }
    return text;
}

QMenu *TCopyListBox::contextMenu()
{
    if (!m_menu) {
        m_menu = new QMenu(this);
        QString label = m_texts ? m_texts->text(kCopyText) : QString();
        QAction *copy = m_menu->addAction(label.left(255));
        copy->setData(kCopyCommand);
        connect(copy, &QAction::triggered, this, &TCopyListBox::copySelection);
    }
    return m_menu;
}

void TCopyListBox::copySelection() { QApplication::clipboard()->setText(selectionText()); }

void TCopyListBox::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton) {
        // The menu is shown without the press changing the selection.
        contextMenu()->popup(event->globalPos());
        event->accept();
        return;
    }
    QListWidget::mousePressEvent(event);
}

} // namespace zq::flash
