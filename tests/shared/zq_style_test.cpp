/*
 * Checks ZqStyle by installing it over a real Qt style and comparing its answers and its drawing
 * with expected values. Every test first calls installOver, which replaces the application-wide
 * style, so a style pointer from an earlier call must not be used again. Metrics and hints are
 * compared with fixed numbers or with what the base style returns. Drawing goes into a transparent
 * image, where any pixel that is no longer 0 counts as painted; untouched and paintedArea read the
 * result from that.
 */
#include "shared/zq_style.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QStyleFactory>
#include <QStyleOption>

#include <gtest/gtest.h>

#include <utility>

namespace {

// Installs a fresh style of the given kind as the application style and
// builds a ZqStyle over it, installed in turn (the application then owns it).
ZqStyle *installOver(const QString &kind, ZqStyle::StyleMaker maker = &QStyleFactory::create)
{
    // This comes first because ZqStyle is given only a maker: the application's current style is
    // what tells it which base is wanted.
    QApplication::setStyle(QStyleFactory::create(kind));
    auto *style = new ZqStyle(maker);
    // The application deletes the style it owned before, so the returned pointer stays valid only
    // until the next setStyle call.
    QApplication::setStyle(style);
    return style;
}

// The size equals the option rectangles used below, so image coordinates compare directly with
// option coordinates.
QImage blank()
{
    QImage img(40, 40, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels; without the fill the tests for 0 would mean nothing.
    img.fill(Qt::transparent);
    return img;
}

bool untouched(const QImage &img)
{
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) != 0)
                return false;
    return true;
}

// The rectangle of pixels that were painted, or a null rectangle.
QRect paintedArea(const QImage &img)
{
    // Starts null, and uniting a null rectangle with a pixel gives that pixel. Painted corners at
    // (4, 0) and (35, 39) give QRect(4, 0, 32, 40). Gaps inside the bounds don't show.
    QRect r;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) != 0)
                r |= QRect(x, y, 1, 1);
    return r;
}

} // namespace

TEST(ZqStyle, WindowsStylesGivePlastiqueOthersStay)
{
    const struct
    {
        QString current;
        QString base;
        ZqStyle::StyleMaker maker;
    } rows[] = {
        { QStringLiteral("Windows"), QStringLiteral("QPlastiqueStyle"), &QStyleFactory::create },
        { QStringLiteral("Fusion"), QStringLiteral("QFusionStyle"), &QStyleFactory::create },
        // Without the extra style plugins the Windows style stays.
        { QStringLiteral("Windows"), QStringLiteral("QWindowsStyle"),
            [](const QString &) -> QStyle * { return nullptr; } },
    };
    for (const auto &row : rows) {
        ZqStyle *style = installOver(row.current, row.maker);
        // Stops here on a null base, since the next lines dereference it.
        ASSERT_TRUE(style->baseStyle());
        EXPECT_STREQ(style->baseStyle()->metaObject()->className(), qPrintable(row.base));
        // With no QObject parent, the base isn't freed as somebody's child, so the deletion check
        // after the loop depends on ZqStyle itself.
        EXPECT_EQ(style->baseStyle()->parent(), nullptr);
        EXPECT_EQ(QApplication::style(), style);
    }
    // Replacing the installed style deletes it and its base with it.
    QPointer<QStyle> base = static_cast<ZqStyle *>(QApplication::style())->baseStyle();
    // QPointer turns null when its object is destroyed, which proves the deletion without touching
    // freed memory.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    EXPECT_TRUE(base.isNull());
}

TEST(ZqStyle, MetricsAndHints)
{
    ZqStyle *style = installOver(QStringLiteral("Windows"));
    QStyle *base = style->baseStyle();
    // The first three rows are values ZqStyle sets itself; the others ask the base, so they prove
    // that the request is passed on.
    const struct
    {
        QStyle::PixelMetric metric;
        int value;
    } rows[] = {
        { QStyle::PM_SplitterWidth, 10 },
        { QStyle::PM_ToolBarSeparatorExtent, 8 },
        { QStyle::PM_LayoutHorizontalSpacing, 4 },
        { QStyle::PM_ButtonMargin, base->pixelMetric(QStyle::PM_ButtonMargin) },
        { QStyle::PM_ScrollBarExtent, base->pixelMetric(QStyle::PM_ScrollBarExtent) },
        { QStyle::PM_LayoutVerticalSpacing, base->pixelMetric(QStyle::PM_LayoutVerticalSpacing) },
    };
    for (const auto &row : rows)
        EXPECT_EQ(style->pixelMetric(row.metric), row.value) << row.metric;
    // Shows that the 10 above comes from ZqStyle and not from a base that happens to agree.
    EXPECT_NE(base->pixelMetric(QStyle::PM_SplitterWidth), 10);

    EXPECT_EQ(style->styleHint(QStyle::SH_DialogButtonLayout), 0);
    EXPECT_EQ(style->styleHint(QStyle::SH_ScrollBar_MiddleClickAbsolutePosition),
        base->styleHint(QStyle::SH_ScrollBar_MiddleClickAbsolutePosition));
    // Requests that Qt 5 adds on top of the old ones reach the base as well.
    EXPECT_EQ(style->layoutSpacing(QSizePolicy::PushButton, QSizePolicy::PushButton, Qt::Horizontal),
        base->layoutSpacing(QSizePolicy::PushButton, QSizePolicy::PushButton, Qt::Horizontal));
    // QIcon has no equality operator, so the available sizes stand in for the icon.
    EXPECT_EQ(style->standardIcon(QStyle::SP_DialogCloseButton).availableSizes(),
        base->standardIcon(QStyle::SP_DialogCloseButton).availableSizes());
}

TEST(ZqStyle, HiddenElementsAndTranslucentBars)
{
    ZqStyle *style = installOver(QStringLiteral("Fusion"));
    QStyleOption opt;
    opt.rect = QRect(0, 0, 40, 40);
    opt.palette = QApplication::palette();

    for (const auto pe :
        { QStyle::PE_FrameStatusBarItem, QStyle::PE_FrameTabBarBase, QStyle::PE_IndicatorToolBarSeparator }) {
        QImage img = blank();
        QPainter p(&img);
        style->drawPrimitive(pe, &opt, &p);
        p.end();
        EXPECT_TRUE(untouched(img)) << pe;
    }

    // The two elements are inset on opposite axes for the same state. A horizontal dock handle
    // loses 2 at top and bottom (40 - 4 = 36 high), a horizontal splitter 4 at left and right (40
    // - 8 = 32 wide).
    const struct
    {
        bool primitive;
        bool horizontal;
        QRect painted;
    } bars[] = {
        { true, true, QRect(0, 2, 40, 36) }, // dock resize handle, 2 off across
        { true, false, QRect(2, 0, 36, 40) },
        { false, true, QRect(4, 0, 32, 40) }, // splitter, 4 off along
        { false, false, QRect(0, 4, 40, 32) },
    };
    for (const auto &bar : bars) {
        opt.state = bar.horizontal ? QStyle::State_Horizontal : QStyle::State_None;
        QImage img = blank();
        QPainter p(&img);
        if (bar.primitive)
            style->drawPrimitive(QStyle::PE_IndicatorDockWidgetResizeHandle, &opt, &p);
        else
            style->drawControl(QStyle::CE_Splitter, &opt, &p);
        p.end();
        EXPECT_EQ(paintedArea(img), bar.painted) << bar.primitive << bar.horizontal;
        // fromRgba keeps the alpha, which the QColor constructor taking a QRgb would drop.
        const QColor c = QColor::fromRgba(img.pixel(bar.painted.center()));
        EXPECT_EQ(c.alpha(), 128);
        EXPECT_EQ(c.red(), 255);
    }
}

TEST(ZqStyle, DockTitleIsTextOnly)
{
    ZqStyle *style = installOver(QStringLiteral("Fusion"));
    QStyleOption other;
    other.rect = QRect(0, 0, 40, 40);
    QStyleOptionDockWidget unversioned;
    unversioned.rect = other.rect;
    unversioned.title = QStringLiteral("WWWW");
    // The type is right but the version is too low, while the other option is a plain
    // QStyleOption. Neither may be read as a dock title, so nothing is drawn.
    unversioned.version = 0;
    for (const QStyleOption *opt :
        { static_cast<const QStyleOption *>(&other), static_cast<const QStyleOption *>(&unversioned) }) {
        QImage img = blank();
        {
            QPainter p(&img);
            style->drawControl(QStyle::CE_DockWidgetTitle, opt, &p);
        }
        EXPECT_TRUE(untouched(img)) << opt->version;
    }

    QStyleOptionDockWidget dock;
    dock.rect = QRect(0, 0, 40, 40);
    // Wide enough to overrun the space left for text, so a missing clip would show.
    dock.title = QStringLiteral("WWWWWWWWWWWWWWWW");
    dock.palette = QApplication::palette();
    dock.palette.setColor(QPalette::Text, Qt::red);
    // The first version of the option is drawn as well as the current one.
    for (const auto &[dir, version] :
        { std::pair { Qt::LeftToRight, 2 }, std::pair { Qt::RightToLeft, 2 }, std::pair { Qt::LeftToRight, 1 } }) {
        dock.direction = dir;
        dock.version = version;
        QImage shot = blank();
        {
            QPainter p(&shot);
            // Blue differs from the palette's red, so both text drawn with the caller's pen and a
            // pen left changed are noticed.
            p.setPen(Qt::blue);
            style->drawControl(QStyle::CE_DockWidgetTitle, &dock, &p);
            // The painter's state comes back as it was.
            EXPECT_EQ(p.pen().color(), QColor(Qt::blue));
        }
        const QRect painted = paintedArea(shot);
        // An empty image would otherwise pass the height check below.
        ASSERT_FALSE(painted.isNull()) << version;
        // Only text, clipped to the rectangle less 4 at the start and 8 at the end.
        const QRect allowed = dir == Qt::LeftToRight ? QRect(4, 0, 28, 40) : QRect(8, 0, 28, 40);
        // The width is 40 - 4 - 8 = 28 both ways; right to left, the wider margin moves to the
        // left, so x starts at 8.
        EXPECT_TRUE(allowed.contains(painted)) << dir << version;
        bool red = false;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                red = red || (qRed(shot.pixel(x, y)) > 200 && qBlue(shot.pixel(x, y)) == 0);
        EXPECT_TRUE(red) << "the title is written in the palette's text colour";
        // A filled background would cover all 40 rows, a line of text fewer.
        EXPECT_LT(painted.height(), 30) << "no title-bar background";
    }
}
