// A search field: a frameless, transparent line edit inside a painted
// pill-shaped frame, with an optional icon at the left.
#pragma once

#include <QFrame>
#include <QPixmap>

#include <memory>

class QmrvSearchLineEditPrivate;

class QmrvSearchLineEdit : public QFrame
{
    Q_OBJECT
public:
    explicit QmrvSearchLineEdit(QWidget *parent = nullptr);
    ~QmrvSearchLineEdit() override;

    // The text then starts at the icon's width + 6.
    void setIcon(const QPixmap &icon);
    void setClearOnEscape(bool clear);

    QSize sizeHint() const override;

Q_SIGNALS:
    void textEdited(const QString &text);
    void textChanged(const QString &text);

public Q_SLOTS:
    void setText(const QString &text);
    void clear();
    void selectAll();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    std::unique_ptr<QmrvSearchLineEditPrivate> d;
};
