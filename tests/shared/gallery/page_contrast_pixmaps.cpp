// Contrast pictures: the same shapes recoloured for a light and a dark
// background, beside the originals.
#include "gallery_page.h"

#include "shared/qmrv_pixmap_factory.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

// Three shapes in several colours, with soft (half-transparent) edges.
QVector<QPixmap> shapes()
{
    QVector<QPixmap> result;
    for (int kind = 0; kind < 3; ++kind) {
        QPixmap pixmap(40, 40);
        // A new pixmap has undefined content, so it is cleared before the painter starts.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(30, 90, 200), 3));
        painter.setBrush(QColor(240, 160, 20, 200));
        if (kind == 0) {
            // The circle spans 4 to 36; half of the 3 pixel pen adds 1.5 on each side, so it stays
            // inside the 40 pixels.
            painter.drawEllipse(QRectF(4, 4, 32, 32));
        } else if (kind == 1) {
            QPainterPath star;
            for (int i = 0; i < 10; ++i) {
                // Ten points, 36 degrees apart, starting at -90 degrees, which is up because y
                // grows downwards. Point 0 has radius 18 and lies at (20, 2); point 5 has radius 8
                // and lies at (20, 28).
                const double angle = 3.14159265 * i / 5 - 3.14159265 / 2;
                const double radius = i % 2 ? 8 : 18;
                const QPointF p(20 + radius * std::cos(angle), 20 + radius * std::sin(angle));
                // The first point must move, or the path would begin with a line from (0, 0).
                i == 0 ? star.moveTo(p) : star.lineTo(p);
            }
            star.closeSubpath();
            painter.drawPath(star);
        } else {
            QFont font = painter.font();
            font.setPixelSize(30);
            font.setBold(true);
            painter.setFont(font);
            // Text is drawn with the pen alone, so the letter has no orange fill.
            painter.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral("A"));
        }
        result.append(pixmap);
    }
    return result;
}

QWidget *build(const zq::gallery::PageContext &)
{
    auto *page = new QWidget;
    auto *grid = new QGridLayout(page);
    const QVector<QPixmap> pictures = shapes();
    const QColor backgrounds[] = { QColor(250, 250, 245), QColor(200, 220, 255), QColor(30, 30, 60), QColor(0, 0, 0) };
    int row = 0;
    for (const QColor &background : backgrounds) {
        auto *name = new QLabel(background.name(), page);
        grid->addWidget(name, row, 0);
        int column = 1;
        for (const QPixmap &picture : pictures) {
            // Original and recoloured picture sit side by side: three shapes fill columns 1 to 6,
            // after the colour name in column 0.
            for (const QPixmap &shown : { picture, contrastPixmap(picture, background) }) {
                auto *label = new QLabel(page);
                label->setPixmap(shown);
                // A label does not paint its own background by default; without this the Window
                // colour set below would not show.
                label->setAutoFillBackground(true);
                QPalette palette = label->palette();
                palette.setColor(QPalette::Window, background);
                label->setPalette(palette);
                // Leaves a rim of the background around each picture.
                label->setMargin(6);
                grid->addWidget(label, row, column++);
            }
        }
        ++row;
    }
    return page;
}

const zq::gallery::PageRegistration contrastPage(
    { QStringLiteral("contrast_pixmaps"), QStringLiteral("Contrast pictures"), build, {} });

} // namespace
