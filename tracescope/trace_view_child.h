// The window of one .tlog file: a type filter above a sortable table of the
// file's records, with copy and drag of the selected cells as text.
#pragma once

#include <QTableView>
#include <QWidget>

class TraceViewChildPrivate;

// A flat table that looks as a tree view of one level does. A tree view
// keeps an item of about 40 bytes per row in one array, which cannot hold
// more than about 53 million rows; this view keeps nothing per row but its
// vertical header's section (8 bytes and a pixel offset).
class TraceTreeView : public QTableView
{
    Q_OBJECT

public:
    explicit TraceTreeView(QWidget *parent = nullptr);

    // The most rows this view can hold: the pixel offsets of its rows are
    // counted in an int, so their count times the row height must fit in one.
    qint64 rowLimit() const;

protected:
    void startDrag(Qt::DropActions supportedActions) override;
};

class TraceViewChild : public QWidget
{
    Q_OBJECT

public:
    explicit TraceViewChild(QWidget *parent = nullptr);
    ~TraceViewChild() override;

    // Why the last openFile failed.
    QString errorString() const;

public slots:
    // False when the file cannot be read or holds more records than the
    // view can show; the window then shows no records.
    bool openFile(const QString &path);
    void dataChanged();
    void selectType(int index);

private:
    TraceViewChildPrivate *d;
};
