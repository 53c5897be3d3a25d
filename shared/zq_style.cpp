/*
 * Lays a few fixed looks over a base style chosen once in the constructor, and passes what it does
 * not handle to QmrvProxyStyle. Sizes and drawing belong together: pixelMetric() makes splitters
 * 10 pixels wide and drawControl() trims 4 from each side, which leaves a stripe of 2. Elements to
 * be hidden are dropped by returning without calling the base.
 */
#include "shared/zq_style.h"

#include <QApplication>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

ZqStyle::ZqStyle(StyleMaker makeStyle)
{
    QStyle *base = QApplication::style();
    // Class names are compared exactly, so a style derived from these, such as QWindowsVistaStyle,
    // stays the base.
    const QLatin1String name(base->metaObject()->className());
    if (name == QLatin1String("QWindowsXPStyle") || name == QLatin1String("QWindowsStyle")) {
        // Plastique comes from the extra style plugins; without them the
        // current style stays.
        if (QStyle *plastique = makeStyle(QStringLiteral("Plastique")))
            base = plastique;
    }
    // Installing this style as the application style must not delete its base.
    base->setParent(nullptr);
    setBaseStyle(base);
}

int ZqStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    switch (metric) {
    case PM_SplitterWidth:
        return 10;
    case PM_ToolBarSeparatorExtent:
        return 8;
    case PM_LayoutHorizontalSpacing:
        return 4;
    default:
        return QmrvProxyStyle::pixelMetric(metric, option, widget);
    }
}

int ZqStyle::styleHint(
    StyleHint stylehint, const QStyleOption *opt, const QWidget *widget, QStyleHintReturn *returnData) const
{
    // 0 is QDialogButtonBox::WinLayout, so the button order does not depend on the base style.
    if (stylehint == SH_DialogButtonLayout)
        return 0;
    return QmrvProxyStyle::styleHint(stylehint, opt, widget, returnData);
}

void ZqStyle::drawPrimitive(PrimitiveElement pe, const QStyleOption *opt, QPainter *p, const QWidget *w) const
{
    switch (pe) {
    case PE_FrameStatusBarItem:
    case PE_FrameTabBarBase:
    case PE_IndicatorToolBarSeparator:
        return;
    case PE_IndicatorDockWidgetResizeHandle: {
        // The flag works the other way round than for CE_Splitter: horizontal here trims top and
        // bottom, so a handle 6 pixels high shows a stripe of 2.
        const QRect r
            = (opt->state & State_Horizontal) ? opt->rect.adjusted(0, 2, 0, -2) : opt->rect.adjusted(2, 0, -2, 0);
        p->fillRect(r, QColor(255, 255, 255, 128));
        return;
    }
    default:
        QmrvProxyStyle::drawPrimitive(pe, opt, p, w);
    }
}

void ZqStyle::drawControl(ControlElement element, const QStyleOption *opt, QPainter *p, const QWidget *w) const
{
    switch (element) {
    case CE_Splitter: {
        const QRect r
            = (opt->state & State_Horizontal) ? opt->rect.adjusted(4, 0, -4, 0) : opt->rect.adjusted(0, 4, 0, -4);
        p->fillRect(r, QColor(255, 255, 255, 128));
        return;
    }
    case CE_DockWidgetTitle: {
        // Only the title text, without the title bar's background. The first
        // version of the option already holds the title, so it is drawn too
        // (the cast would want the current version).
        if (!opt || opt->type != QStyleOption::SO_DockWidget || opt->version < 1)
            return;
        const auto *dock = static_cast<const QStyleOptionDockWidget *>(opt);
        p->save();
        // visualRect() mirrors the margins for right-to-left layouts: in a title 100 wide starting
        // at 0 the text spans 4 to 92, mirrored 8 to 96.
        const QRect textRect = visualRect(dock->direction, dock->rect, dock->rect.adjusted(4, 0, -8, 0));
        QFont font = p->font();
        // A QFont is sized in points or in pixels and reports -1 for the other, so only the size
        // in use is reduced, and the guards keep it positive.
        if (font.pointSizeF() > 1)
            font.setPointSizeF(font.pointSizeF() - 1);
        else if (font.pixelSize() > 1)
            font.setPixelSize(font.pixelSize() - 1);
        p->setFont(font);
        p->setPen(dock->palette.color(QPalette::Text));
        p->drawText(textRect, Qt::AlignCenter, dock->title);
        p->restore();
        return;
    }
    default:
        QmrvProxyStyle::drawControl(element, opt, p, w);
    }
}
