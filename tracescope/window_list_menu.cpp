#include "tracescope/window_list_menu.h"

#include <QActionGroup>
#include <QMdiArea>
#include <QMdiSubWindow>

WindowListMenu::WindowListMenu(QMdiArea *area, const QString &title, QWidget *parent)
    : QMenu(title, parent)
    , m_area(area)
{
    m_tile = addAction(tr("Tile"), area, &QMdiArea::tileSubWindows);
    m_cascade = addAction(tr("Cascade"), area, &QMdiArea::cascadeSubWindows);
    addSeparator();
    m_close = addAction(tr("Close"), area, &QMdiArea::closeActiveSubWindow);
    m_closeAll = addAction(tr("Close All"), area, &QMdiArea::closeAllSubWindows);
    m_separator = addSeparator();
    m_group = new QActionGroup(this);
    m_group->setExclusive(true);
    connect(m_group, &QActionGroup::triggered, this, &WindowListMenu::activateFromAction);
    connect(this, &QMenu::aboutToShow, this, &WindowListMenu::syncWindows);
    // Queued: an entry's own trigger activates a window, and the entries
    // must not be rebuilt while that action is still signalling.
    connect(area, &QMdiArea::subWindowActivated, this, &WindowListMenu::syncWindows, Qt::QueuedConnection);
    syncWindows();
}

QList<QAction *> WindowListMenu::windowActions() const { return m_group->actions(); }

void WindowListMenu::syncWindows()
{
    for (QAction *action : m_group->actions()) {
        m_group->removeAction(action);
        removeAction(action);
        delete action;
    }
    const QList<QMdiSubWindow *> windows = m_area ? m_area->subWindowList() : QList<QMdiSubWindow *>();
    // The current window even while the main window is not the active one.
    QMdiSubWindow *active = m_area ? m_area->currentSubWindow() : nullptr;
    for (QMdiSubWindow *window : windows) {
        QString title = window->windowTitle();
        // A file name may hold '&', which a menu would take as a mnemonic.
        title.replace(QLatin1Char('&'), QStringLiteral("&&"));
        QAction *action = addAction(title);
        action->setCheckable(true);
        action->setChecked(window == active);
        action->setData(QVariant::fromValue(window));
        m_group->addAction(action);
    }
    const bool any = !windows.isEmpty();
    m_separator->setVisible(any);
    m_close->setEnabled(active != nullptr);
    m_closeAll->setEnabled(any);
    m_tile->setEnabled(any);
    m_cascade->setEnabled(any);
}

void WindowListMenu::activateFromAction(QAction *action)
{
    auto *window = action->data().value<QMdiSubWindow *>();
    // The window may have gone since the menu was built.
    if (m_area && window && m_area->subWindowList().contains(window))
        m_area->setActiveSubWindow(window);
}
