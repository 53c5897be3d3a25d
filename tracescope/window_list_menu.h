// The Windows menu over an MDI area: tile, cascade, close, close all, and
// one checkable entry per child window that activates it.
#pragma once

#include <QMenu>
#include <QPointer>

class QActionGroup;
class QMdiArea;
class QMdiSubWindow;

class WindowListMenu : public QMenu
{
    Q_OBJECT

public:
    WindowListMenu(QMdiArea *area, const QString &title, QWidget *parent = nullptr);

    // The entries of the child windows, in the area's creation order.
    QList<QAction *> windowActions() const;

public slots:
    // Rebuilds the child entries; runs before the menu is shown and whenever
    // the area's active window changes.
    void syncWindows();

private slots:
    void activateFromAction(QAction *action);

private:
    QPointer<QMdiArea> m_area;
    QAction *m_close = nullptr;
    QAction *m_closeAll = nullptr;
    QAction *m_tile = nullptr;
    QAction *m_cascade = nullptr;
    QAction *m_separator = nullptr;
    QActionGroup *m_group = nullptr;
};
