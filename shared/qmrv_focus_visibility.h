// Two event filters for widgets: QmrvFocusVisibility shows a group of
// widgets only while one watched widget has the keyboard focus, and
// QmrvWindowSizeAdjuster keeps a widget at its size hint whenever its
// layout changes.
#pragma once

#include <QObject>

#include <memory>

class QWidget;
class QmrvFocusVisibilityPrivate;
class QmrvWindowSizeAdjusterPrivate;

class QmrvFocusVisibility : public QObject
{
    Q_OBJECT
public:
    explicit QmrvFocusVisibility(QObject *parent = nullptr);
    ~QmrvFocusVisibility() override;

    void setWatchedWidget(QWidget *widget);
    // Hidden at once unless the watched widget has the focus. The widget is
    // not owned; one deleted before this object is skipped.
    void addWidget(QWidget *widget);
    void setWidgetsVisible(bool visible);

Q_SIGNALS:
    void shown();
    void hidden();
    void visible(bool visible);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::unique_ptr<QmrvFocusVisibilityPrivate> d;
};

class QmrvWindowSizeAdjuster : public QObject
{
    Q_OBJECT
public:
    // The adjuster is a child of widget and filters its events.
    explicit QmrvWindowSizeAdjuster(QWidget *widget);
    ~QmrvWindowSizeAdjuster() override;

    bool isEnabled() const;
    void setEnabled(bool enabled);

Q_SIGNALS:
    void sizeAdjusted();

protected Q_SLOTS:
    void adjustWindowSize();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::unique_ptr<QmrvWindowSizeAdjusterPrivate> d;
};
