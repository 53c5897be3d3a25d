// The tool bar's flat gadgets: a button that shows its edge only while the
// mouse is over it (sunken while pressed or down, raised otherwise) and can
// offer a drop-down menu when dragged, and an etched separator.
#pragma once

#include <QAbstractButton>
#include <QPoint>

class QMenu;

namespace zq::flash {

class TFlatButtonGadget : public QAbstractButton
{
    Q_OBJECT
public:
    // A drag of this many pixels from the press point asks for the menu.
    static constexpr int kDragDistance = 5;

    TFlatButtonGadget(const QIcon &glyph, int command, bool checkable = false, bool enabled = true, bool down = false,
        bool repeat = false, QWidget *parent = nullptr);

    int command() const { return m_command; }
    bool isHot() const { return m_hot; }
    bool isPressed() const { return m_pressed; }
    QSize sizeHint() const override;

    // Fills menu with the gadget's drop-down entries; false when it has none.
    virtual bool GetDropDownMenu(QMenu *menu);

Q_SIGNALS:
    // The gadget's command was chosen.
    void commandTriggered(int command);
    // A drop-down menu was shown below the gadget.
    void dropDownShown(QMenu *menu);

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    int m_command;
    bool m_hot = false;
    bool m_pressed = false;
    QPoint m_pressPoint;
};

class TFlatSeparatorGadget : public QWidget
{
    Q_OBJECT
public:
    // width 0: five times the style's frame width.
    explicit TFlatSeparatorGadget(int width = 0, int command = 0, QWidget *parent = nullptr);

    int command() const { return m_command; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_width;
    int m_command;
};

} // namespace zq::flash
