// Private part of TraceViewChild.
#pragma once

#include <QObject>

class QComboBox;
class MonitorEventFilterModel;
class MonitorEventModel;
class TraceTreeView;
class TraceViewChild;

// A QObject child of its window, so it is deleted with it. The window's constructor fills the
// pointers below; until then the slots must not run.
class TraceViewChildPrivate : public QObject
{
    Q_OBJECT

public:
    explicit TraceViewChildPrivate(TraceViewChild *owner);

    MonitorEventModel *model = nullptr;
    MonitorEventFilterModel *filter = nullptr;
    TraceTreeView *view = nullptr;
    QComboBox *typeCombo = nullptr;

public slots:
    void copy();
    void scrollToSelected();
    void showBusy(bool busy);
};
