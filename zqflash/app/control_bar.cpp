// The frame's tool bar.
#include "zqflash/app/control_bar.h"

#include "zqflash/flat_gadgets.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>

namespace zq::flash {

// The list order is the bar's order from left to right. With no option set it is 103, gap 6, 101,
// 106, 109, 111, gap 6, 107, gap 6, 110; usbCapi and standardCapi put 166 and 108 behind 107,
// before the last gap of 6.
std::vector<TFlatControlBar::Gadget> TFlatControlBar::gadgetsFor(const Choice &choice)
{
    const auto button = [](int command) { return Gadget { command, 0 }; };
    const auto separator = [](int width) { return Gadget { 0, width }; };
    std::vector<Gadget> g { button(103), separator(6), button(101), button(106), button(109), button(111), separator(6),
        button(107) };
    if (choice.usbCapi)
        g.push_back(button(166));
    if (choice.standardCapi)
        g.push_back(button(108));
    g.push_back(separator(6));
    g.push_back(button(110));
    if (choice.configurationProgram) {
        g.push_back(separator(10));
        g.push_back(button(112));
    }
    if (choice.lcrServer)
        g.push_back(button(113));
    return g;
}

TFlatControlBar::TFlatControlBar(QWidget *parent)
    : QWidget(parent)
    , m_layout(new QHBoxLayout(this))
{
    QFont f = font();
    f.setPointSize(10);
    setFont(f);
    // Room for the two etched lines above and below the gadgets.
    m_layout->setContentsMargins(2, 4, 2, 4);
    m_layout->setSpacing(0);
    // The stretch must stay the last item: buttons and separators are inserted at count() - 1,
    // just before it, so they pack to the left. On an empty bar count() is 1 and the first gadget
    // goes to index 0.
    m_layout->addStretch(1);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

TFlatButtonGadget *TFlatControlBar::addButton(int command, const QIcon &glyph)
{
    auto *b = new TFlatButtonGadget(glyph, command, false, true, false, false, this);
    // button() finds the gadget by this name, so a command should be added only once.
    b->setObjectName(QStringLiteral("gadget%1").arg(command));
    // The bar watches the button's Enter and Leave events to send the hints.
    b->installEventFilter(this);
    connect(b, &TFlatButtonGadget::commandTriggered, this, &TFlatControlBar::commandTriggered);
    m_layout->insertWidget(m_layout->count() - 1, b);
    m_gadgets.push_back({ command, 0 });
    return b;
}

void TFlatControlBar::addSeparator(int width)
{
    m_layout->insertWidget(m_layout->count() - 1, new TFlatSeparatorGadget(width, 0, this));
    m_gadgets.push_back({ 0, width });
}

TFlatButtonGadget *TFlatControlBar::button(int command) const
{
    // Null when the bar has no button for the command; callers must check.
    return findChild<TFlatButtonGadget *>(QStringLiteral("gadget%1").arg(command), Qt::FindDirectChildrenOnly);
}

bool TFlatControlBar::eventFilter(QObject *watched, QEvent *event)
{
    if (auto *b = qobject_cast<TFlatButtonGadget *>(watched)) {
        if (event->type() == QEvent::Enter)
            Q_EMIT hintRequested(b->command());
        else if (event->type() == QEvent::Leave)
            Q_EMIT hintRequested(0);
    }
    // The event is passed on, so the button still sees its own hover events.
    return QWidget::eventFilter(watched, event);
}

void TFlatControlBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const int w = width();
    const int h = height();
    p.setPen(palette().color(QPalette::Dark));
    // A dark row directly above a light one looks engraved: at height 30 the pairs are rows 1 and
    // 2, and 28 and 29.
    p.drawLine(0, 1, w, 1);
    p.drawLine(0, h - 2, w, h - 2);
    p.setPen(palette().color(QPalette::Light));
    p.drawLine(0, 2, w, 2);
    p.drawLine(0, h - 1, w, h - 1);
}

} // namespace zq::flash
