// A style that owns another (the base) and passes every request on to it, so
// that a subclass can change a few of them.
#pragma once

#include <QStyle>

// Subclasses override single requests and call the method of this class for the cases they leave
// alone, which then reach the base.
class QmrvProxyStyle : public QStyle
{
    Q_OBJECT
public:
    // With the null default the object can exist before its base, but it cannot answer a style
    // request yet.
    explicit QmrvProxyStyle(QStyle *base = nullptr);
    ~QmrvProxyStyle() override;

    // Replaces the base without deleting the previous one.
    void setBaseStyle(QStyle *style);
    // The style remains owned by this object; a caller must neither delete it nor keep the pointer
    // beyond this object's life.
    QStyle *baseStyle() const { return m_base; }

    // QStyle has default bodies for this method and those down to itemPixmapRect(). Dropping one
    // of these overrides would still compile, but the request would then get QStyle's own answer
    // instead of the base's. A subclass that overrides one polish() overload also hides the others
    // by name, unless it adds a using declaration.
    void polish(QWidget *widget) override;
    void unpolish(QWidget *widget) override;
    void polish(QApplication *application) override;
    void unpolish(QApplication *application) override;
    void polish(QPalette &palette) override;
    QRect itemTextRect(
        const QFontMetrics &fm, const QRect &r, int flags, bool enabled, const QString &text) const override;
    QRect itemPixmapRect(const QRect &r, int flags, const QPixmap &pixmap) const override;

    // From here on the methods are pure virtual in QStyle, so each needs a body before the class
    // can be instantiated. The default arguments belong to the declaration a call is made through,
    // so they should stay equal to QStyle's.
    void drawPrimitive(
        PrimitiveElement pe, const QStyleOption *opt, QPainter *p, const QWidget *w = nullptr) const override;
    void drawControl(
        ControlElement element, const QStyleOption *opt, QPainter *p, const QWidget *w = nullptr) const override;
    QRect subElementRect(
        SubElement subElement, const QStyleOption *option, const QWidget *widget = nullptr) const override;
    void drawComplexControl(
        ComplexControl cc, const QStyleOptionComplex *opt, QPainter *p, const QWidget *widget = nullptr) const override;
    SubControl hitTestComplexControl(ComplexControl cc, const QStyleOptionComplex *opt, const QPoint &pt,
        const QWidget *widget = nullptr) const override;
    QRect subControlRect(ComplexControl cc, const QStyleOptionComplex *opt, SubControl sc,
        const QWidget *widget = nullptr) const override;
    int pixelMetric(
        PixelMetric metric, const QStyleOption *option = nullptr, const QWidget *widget = nullptr) const override;
    QSize sizeFromContents(
        ContentsType ct, const QStyleOption *opt, const QSize &contentsSize, const QWidget *w = nullptr) const override;
    int styleHint(StyleHint stylehint, const QStyleOption *opt = nullptr, const QWidget *widget = nullptr,
        QStyleHintReturn *returnData = nullptr) const override;
    QPixmap standardPixmap(StandardPixmap standardPixmap, const QStyleOption *opt = nullptr,
        const QWidget *widget = nullptr) const override;
    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption *option = nullptr,
        const QWidget *widget = nullptr) const override;
    QPixmap generatedIconPixmap(QIcon::Mode iconMode, const QPixmap &pixmap, const QStyleOption *opt) const override;
    int layoutSpacing(QSizePolicy::ControlType control1, QSizePolicy::ControlType control2, Qt::Orientation orientation,
        const QStyleOption *option = nullptr, const QWidget *widget = nullptr) const override;

private:
    // Owning raw pointer, deleted in the destructor.
    QStyle *m_base = nullptr;
};
