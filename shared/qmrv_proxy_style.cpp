/*
 * Hands the style calls defined here on to the base style with their arguments unchanged and
 * returns its answers. The base is the only state, and it is used without a null check, so one
 * must be set before Qt or a caller makes a request. Calls the base makes on itself stay within
 * the base: they do not come back through this object or a subclass of it.
 */
#include "shared/qmrv_proxy_style.h"

// Takes ownership of the base. Null is accepted here, but setBaseStyle() must then follow before
// the first forwarded call.
QmrvProxyStyle::QmrvProxyStyle(QStyle *base)
    : m_base(base)
{
}

// Deletes the base set last, so it must be allocated with new and must not be deleted elsewhere.
// Deleting null does nothing.
QmrvProxyStyle::~QmrvProxyStyle() { delete m_base; }

void QmrvProxyStyle::setBaseStyle(QStyle *style) { m_base = style; }

void QmrvProxyStyle::polish(QWidget *widget) { m_base->polish(widget); }

// Undoes what polish() did, but through whichever base is set at the moment; a widget polished
// before a change of base is unpolished by the new one.
void QmrvProxyStyle::unpolish(QWidget *widget) { m_base->unpolish(widget); }

void QmrvProxyStyle::polish(QApplication *application) { m_base->polish(application); }

void QmrvProxyStyle::unpolish(QApplication *application) { m_base->unpolish(application); }

void QmrvProxyStyle::polish(QPalette &palette) { m_base->polish(palette); }

QRect QmrvProxyStyle::itemTextRect(
    const QFontMetrics &fm, const QRect &r, int flags, bool enabled, const QString &text) const
{
    return m_base->itemTextRect(fm, r, flags, enabled, text);
}

QRect QmrvProxyStyle::itemPixmapRect(const QRect &r, int flags, const QPixmap &pixmap) const
{
    return m_base->itemPixmapRect(r, flags, pixmap);
}

// A subclass that overrides this catches direct requests for a primitive, not those the base makes
// while it draws a whole control in drawControl().
void QmrvProxyStyle::drawPrimitive(PrimitiveElement pe, const QStyleOption *opt, QPainter *p, const QWidget *w) const
{
    m_base->drawPrimitive(pe, opt, p, w);
}

void QmrvProxyStyle::drawControl(ControlElement element, const QStyleOption *opt, QPainter *p, const QWidget *w) const
{
    m_base->drawControl(element, opt, p, w);
}

QRect QmrvProxyStyle::subElementRect(SubElement subElement, const QStyleOption *option, const QWidget *widget) const
{
    return m_base->subElementRect(subElement, option, widget);
}

// The option carries the sub-controls to draw. Geometry the base needs meanwhile comes from its
// own subControlRect(), so an override of that method alone does not move what is drawn here.
void QmrvProxyStyle::drawComplexControl(
    ComplexControl cc, const QStyleOptionComplex *opt, QPainter *p, const QWidget *widget) const
{
    m_base->drawComplexControl(cc, opt, p, widget);
}

QStyle::SubControl QmrvProxyStyle::hitTestComplexControl(
    ComplexControl cc, const QStyleOptionComplex *opt, const QPoint &pt, const QWidget *widget) const
{
    return m_base->hitTestComplexControl(cc, opt, pt, widget);
}

QRect QmrvProxyStyle::subControlRect(
    ComplexControl cc, const QStyleOptionComplex *opt, SubControl sc, const QWidget *widget) const
{
    return m_base->subControlRect(cc, opt, sc, widget);
}

int QmrvProxyStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    return m_base->pixelMetric(metric, option, widget);
}

QSize QmrvProxyStyle::sizeFromContents(
    ContentsType ct, const QStyleOption *opt, const QSize &contentsSize, const QWidget *w) const
{
    return m_base->sizeFromContents(ct, opt, contentsSize, w);
}

// The base fills returnData for hints that need more than an int; it may be null and is passed on
// as it is.
int QmrvProxyStyle::styleHint(
    StyleHint stylehint, const QStyleOption *opt, const QWidget *widget, QStyleHintReturn *returnData) const
{
    return m_base->styleHint(stylehint, opt, widget, returnData);
}

QPixmap QmrvProxyStyle::standardPixmap(
    StandardPixmap standardPixmap, const QStyleOption *opt, const QWidget *widget) const
{
    return m_base->standardPixmap(standardPixmap, opt, widget);
}

QIcon QmrvProxyStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption *option, const QWidget *widget) const
{
    return m_base->standardIcon(standardIcon, option, widget);
}

QPixmap QmrvProxyStyle::generatedIconPixmap(QIcon::Mode iconMode, const QPixmap &pixmap, const QStyleOption *opt) const
{
    return m_base->generatedIconPixmap(iconMode, pixmap, opt);
}

int QmrvProxyStyle::layoutSpacing(QSizePolicy::ControlType control1, QSizePolicy::ControlType control2,
    Qt::Orientation orientation, const QStyleOption *option, const QWidget *widget) const
{
    return m_base->layoutSpacing(control1, control2, orientation, option, widget);
}
