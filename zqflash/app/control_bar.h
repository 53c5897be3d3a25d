// TFlatControlBar: the frame's horizontal tool bar of flat buttons and
// separators, framed by two etched lines at its top and bottom. Which
// gadgets it carries depends on the CAPI libraries found and on the tools
// set up in "zqsoft.ini".
#pragma once

#include <QWidget>

#include <vector>

class QHBoxLayout;
class QIcon;

namespace zq::flash {

class TFlatButtonGadget;

class TFlatControlBar : public QWidget
{
    Q_OBJECT
public:
    // What decides the optional gadgets.
    struct Choice
    {
        bool usbCapi = false; // the USB CAPI library is available
        bool standardCapi = false; // the standard CAPI library is available
        bool configurationProgram = false; // [applications] PathZQRem is set
        bool lcrServer = false; // [applications] PathZQLCRsrv is set
    };
    // A button (command) or a separator (command 0, its width).
    struct Gadget
    {
        int command = 0;
        int separatorWidth = 0;
        bool operator==(const Gadget &o) const { return command == o.command && separatorWidth == o.separatorWidth; }
    };

    // The gadgets left to right.
    static std::vector<Gadget> gadgetsFor(const Choice &choice);

    explicit TFlatControlBar(QWidget *parent = nullptr);

    TFlatButtonGadget *addButton(int command, const QIcon &glyph);
    void addSeparator(int width);

    // The gadgets as they were added.
    const std::vector<Gadget> &gadgets() const { return m_gadgets; }
    TFlatButtonGadget *button(int command) const;

Q_SIGNALS:
    void commandTriggered(int command);
    // The pointer entered the button of command, or left it (0).
    void hintRequested(int command);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QHBoxLayout *m_layout;
    std::vector<Gadget> m_gadgets;
};

} // namespace zq::flash
