/*
 * Strips an ".exe" suffix from program names and hands library names, as std::string, to the
 * overload that does the table lookup.
 */
#include "platform/program_file.h"

#include "platform/library_table.h"

namespace zq::platform {

QString programFileName(const QString &windowsName)
{
    if (windowsName.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        return windowsName.left(windowsName.size() - 4);
    return windowsName;
}

QString libraryFileName(const QString &windowsName)
{
    return QString::fromStdString(libraryFileName(windowsName.toStdString()));
}

} // namespace zq::platform
