#include "platform/program_file.h"

#include <QHash>

namespace zq::platform {

QString programFileName(const QString &windowsName)
{
    if (windowsName.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        return windowsName.left(windowsName.size() - 4);
    return windowsName;
}

QString libraryFileName(const QString &windowsName)
{
    const int slash = windowsName.lastIndexOf(QLatin1Char('/'));
    const QString folder = windowsName.left(slash + 1);
    QString base = windowsName.mid(slash + 1).toLower();
    // The CAPI libraries map onto the system's CAPI 2.0 library; the USB one is
    // a setting of its users, this is only its default.
    static const QHash<QString, QString> table = {
        { QStringLiteral("capi2032.dll"), QStringLiteral("libcapi20.so.3") },
        { QStringLiteral("zq2032.dll"), QStringLiteral("libzq2032.so") },
    };
    const auto it = table.constFind(base);
    if (it != table.constEnd())
        return folder + it.value();
    if (base.endsWith(QLatin1String(".dll")))
        base.chop(4);
    return folder + QStringLiteral("lib") + base + QStringLiteral(".so");
}

} // namespace zq::platform
