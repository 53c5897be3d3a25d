// A frameless line edit whose width follows its text, with a grey
// placeholder of its own while empty; and the item delegates' editor
// factory that makes it the editor of text cells.
#pragma once

#include <QLineEdit>

#include <memory>

class QItemDelegate;
class QModelIndex;
class QStyleOptionViewItem;
class QmrvGrowingLineEditPrivate;

class QmrvGrowingLineEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit QmrvGrowingLineEdit(QWidget *parent = nullptr);
    ~QmrvGrowingLineEdit() override;

    void setPlaceholder(const QString &text);

    QSize sizeHint() const override;

protected Q_SLOTS:
    void resizeToContents();

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    std::unique_ptr<QmrvGrowingLineEditPrivate> d;
};

// createEditor for a QItemDelegate subclass: a growing line edit with the
// column's header text as placeholder for a text cell, else the editor
// QItemDelegate makes, with the header text as its tool tip.
QWidget *createHeaderHintEditor(
    const QItemDelegate &delegate, QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index);
