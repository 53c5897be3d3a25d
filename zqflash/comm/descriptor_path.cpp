// Where a job finds its descriptor: the name cut at the last ".", so that
// "fw.new.fwd" stays itself, with the extension's case kept, the file below
// the program folder, and the form of its area lines.
#include "zqflash/comm/flash_transfer.h"

#include <QDir>

#include <algorithm>

namespace zq::flash {

QString descriptorName(const QString &file)
{
    const int dot = file.lastIndexOf(QLatin1Char('.'));
    // A dot of a folder's name is not the file's.
    const int folder = std::max(file.lastIndexOf(QLatin1Char('/')), file.lastIndexOf(QLatin1Char('\\')));
    if (dot < 0 || dot < folder)
        return QString();
    // The window lists descriptors matched without regard to case under
    // their real names: "FW01.FWD" must open itself, not "FW01.fwd".
    if (file.mid(dot + 1).compare(QLatin1String("fwd"), Qt::CaseInsensitive) == 0)
        return file;
    return file.left(dot) + QStringLiteral(".fwd");
}

QString descriptorPath(const QString &programFolder, const QString &file)
{
    QString name = file;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (name.isEmpty() || QDir::isAbsolutePath(name))
        return name;
    return QDir(programFolder).filePath(name);
}

int descriptorForm(const Profile &descriptor)
{
    return descriptor.GetString("INFO", "valid").isEmpty() ? descriptor.GetInt("INFO", "fv", 0) : 0;
}

} // namespace zq::flash
