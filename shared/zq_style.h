// The backup program's look: Plastique in place of the Windows styles, flat
// translucent splitters and dock handles, no separators or status frames.
#pragma once

#include "shared/qmrv_proxy_style.h"

#include <QStyleFactory>

class ZqStyle : public QmrvProxyStyle
{
    Q_OBJECT
public:
    // Makes a style by name; a null result leaves the current style as base.
    using StyleMaker = QStyle *(*)(const QString &key);
    explicit ZqStyle(StyleMaker makeStyle = &QStyleFactory::create);

    void drawPrimitive(
        PrimitiveElement pe, const QStyleOption *opt, QPainter *p, const QWidget *w = nullptr) const override;
    void drawControl(
        ControlElement element, const QStyleOption *opt, QPainter *p, const QWidget *w = nullptr) const override;
    int pixelMetric(
        PixelMetric metric, const QStyleOption *option = nullptr, const QWidget *widget = nullptr) const override;
    int styleHint(StyleHint stylehint, const QStyleOption *opt = nullptr, const QWidget *widget = nullptr,
        QStyleHintReturn *returnData = nullptr) const override;
};
