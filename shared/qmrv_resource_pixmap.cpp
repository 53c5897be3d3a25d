// The widget half of the settings helpers: pixmaps from the resources.
#include "shared/qmrv_settings.h"

#include <QPixmap>

QPixmap resourcePixmap(const QString &name) { return QPixmap(QStringLiteral(":/%1").arg(name)); }

QPixmap numberedResourcePixmap(const QString &name, int number)
{
    // The multi-argument arg() keeps a '%' in the name from being expanded.
    return QPixmap(QStringLiteral(":/%1_%2.png").arg(QString::number(number), name));
}
