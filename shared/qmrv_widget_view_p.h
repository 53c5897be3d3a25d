// The widget view's private part and its painted cell.
#pragma once

#include <QHash>
#include <QItemDelegate>
#include <QItemSelectionModel>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QSet>
#include <QSize>
#include <QVector>
#include <QWidget>

#include <vector>

class QAction;
class QHBoxLayout;
class QToolButton;
class QVBoxLayout;
class QmrvWidgetView;

class QmrvWidgetViewPrivate : public QObject
{
    Q_OBJECT
public:
    explicit QmrvWidgetViewPrivate(QmrvWidgetView *view);

    struct RowEntry
    {
        QList<QToolButton *> actionButtons;
        // One slot per model column, made on first use.
        QVector<QPointer<QWidget>> cells;
    };

    QmrvWidgetView *view;
    QPointer<QAbstractItemModel> model;
    QPointer<QItemDelegate> delegate;
    QPointer<QItemSelectionModel> selectionModel;
    QVBoxLayout *layout = nullptr;
    QHBoxLayout *buttonRow = nullptr;
    std::vector<RowEntry> rows;
    // Entries of removed rows, taken out at once so that rows keeps matching
    // the model; their widgets are deleted by the queued rebuild.
    std::vector<RowEntry> removed;
    QList<QAction *> rowActions;
    QSet<QAction *> organizeActions;
    QAction *organizeToggle = nullptr;
    QList<QToolButton *> viewButtons;
    int margin = 2;
    int spacing = 4;
    QSize iconSize { 12, 12 };
    bool organizing = false;
    QRect pressedRect;
    QHash<int, int> columnMap;
    bool removing = false;

    QAction *ensureOrganizeToggle();
    void addViewButton(QAction *action);
    int mappedColumn(int viewColumn) const;
    QWidget *cellWidget(int row, int column);
    QToolButton *rowActionButton(int row, int j);
    void rebuild();
    void throwAllAway();
    void deleteWidgets(std::vector<RowEntry> &entries);
    void markNotData();
    void retireRowButtons();
    void writeBack(QWidget *w);
    void connectModel();

public Q_SLOTS:
    void setOrganizeActionsVisibility(bool v);
    void modelReset();
    void rowsRemoved(const QModelIndex &parent, int start, int end);
    void rowsInserted(const QModelIndex &parent, int start, int end);
    void updateEditorData(const QModelIndex &from, const QModelIndex &to);

private Q_SLOTS:
    void rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end);
    void modelAboutToBeReset();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

// A cell painted by the delegate; its index comes from its properties.
class DisplayWidget : public QWidget
{
    Q_OBJECT
public:
    DisplayWidget(QmrvWidgetViewPrivate *d, QWidget *parent);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QModelIndex index() const;
    QStyleOptionViewItem option() const;
    QmrvWidgetViewPrivate *d;
};
