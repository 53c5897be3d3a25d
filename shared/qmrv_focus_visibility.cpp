// Focus visibility and the window size adjuster. Both hold their widgets in
// guarded pointers: a watched or listed widget may be deleted first.
#include "shared/qmrv_focus_visibility.h"

#include <QApplication>
#include <QEvent>
#include <QList>
#include <QPointer>
#include <QWidget>

class QmrvFocusVisibilityPrivate
{
public:
    QPointer<QWidget> watched;
    QList<QPointer<QWidget>> widgets;
};

QmrvFocusVisibility::QmrvFocusVisibility(QObject *parent)
    : QObject(parent)
    , d(new QmrvFocusVisibilityPrivate)
{
}

QmrvFocusVisibility::~QmrvFocusVisibility() = default;

void QmrvFocusVisibility::setWatchedWidget(QWidget *widget)
{
    d->watched = widget;
    if (widget)
        widget->installEventFilter(this);
}

void QmrvFocusVisibility::addWidget(QWidget *widget)
{
    if (!widget)
        return;
    if (!d->watched || QApplication::focusWidget() != d->watched)
        widget->hide();
    d->widgets.append(widget);
}

void QmrvFocusVisibility::setWidgetsVisible(bool visible)
{
    for (const QPointer<QWidget> &widget : qAsConst(d->widgets)) {
        if (widget)
            widget->setVisible(visible);
    }
}

bool QmrvFocusVisibility::eventFilter(QObject *watched, QEvent *event)
{
    if (!d->watched || watched != d->watched)
        return false;
    if (event->type() == QEvent::FocusIn) {
        setWidgetsVisible(true);
        emit shown();
        emit visible(true);
    } else if (event->type() == QEvent::FocusOut) {
        // A popup (a context menu) takes the focus without changing the
        // application's focus widget: the group stays, the signals come.
        if (QApplication::focusWidget() != d->watched)
            setWidgetsVisible(false);
        emit hidden();
        emit visible(false);
    }
    return false;
}

class QmrvWindowSizeAdjusterPrivate
{
public:
    QWidget *widget = nullptr; // the parent, so it outlives the adjuster
    bool enabled = true;
};

QmrvWindowSizeAdjuster::QmrvWindowSizeAdjuster(QWidget *widget)
    : QObject(widget)
    , d(new QmrvWindowSizeAdjusterPrivate)
{
    d->widget = widget;
    widget->installEventFilter(this);
}

QmrvWindowSizeAdjuster::~QmrvWindowSizeAdjuster() = default;

bool QmrvWindowSizeAdjuster::isEnabled() const { return d->enabled; }

void QmrvWindowSizeAdjuster::setEnabled(bool enabled) { d->enabled = enabled; }

void QmrvWindowSizeAdjuster::adjustWindowSize()
{
    d->widget->resize(d->widget->sizeHint());
    emit sizeAdjusted();
}

bool QmrvWindowSizeAdjuster::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == d->widget && event->type() == QEvent::LayoutRequest && d->enabled)
        QMetaObject::invokeMethod(this, "adjustWindowSize", Qt::QueuedConnection);
    return false;
}
