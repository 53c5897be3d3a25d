/*
 * Looks up pixmaps by plain and by numbered resource name and expects a null pixmap for a name
 * that has no resource.
 */
#include "shared/qmrv_settings.h"

#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

TEST(ResourcePixmap, NamesTheResourceAsAskedFor)
{
    // The row "100%" with 12 puts a percent sign next to the number, which QString::arg() could
    // mistake for a place marker.
    const struct
    {
        QPixmap pixmap;
        bool found;
    } rows[] = {
        { resourcePixmap(QStringLiteral("dot.xpm")), true },
        { resourcePixmap(QStringLiteral("missing.png")), false },
        { numberedResourcePixmap(QStringLiteral("dot"), 7), true },
        { numberedResourcePixmap(QStringLiteral("dot"), 8), false },
        { numberedResourcePixmap(QStringLiteral("100%"), 12), true },
    };
    int i = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(i++);
        EXPECT_EQ(row.pixmap.isNull(), !row.found);
        if (row.found) {
            EXPECT_EQ(row.pixmap.size(), QSize(3, 2));
            EXPECT_EQ(row.pixmap.toImage().pixelColor(1, 0), QColor(Qt::red));
        }
    }
}
