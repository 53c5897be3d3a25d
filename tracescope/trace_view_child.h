// The window of one .tlog file: a type filter above a sortable table of the
// file's records, with copy and drag of the selected cells as text.
#pragma once

#include <QTreeView>
#include <QWidget>

class TraceViewChildPrivate;

class TraceTreeView : public QTreeView
{
    Q_OBJECT

public:
    explicit TraceTreeView(QWidget *parent = nullptr);

protected:
    void startDrag(Qt::DropActions supportedActions) override;
};

class TraceViewChild : public QWidget
{
    Q_OBJECT

public:
    explicit TraceViewChild(QWidget *parent = nullptr);
    ~TraceViewChild() override;

public slots:
    void openFile(const QString &path);
    void dataChanged();
    void selectType(int index);

private:
    TraceViewChildPrivate *d;
};
