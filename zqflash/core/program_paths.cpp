// Program paths.
#include "zqflash/core/program_paths.h"

#include "platform/private_profile.h"

namespace zq::flash {

// "/opt/zq/zqflash" gives "/opt/zq"; a bare "zqflash" has no slash and gives fallbackFolder.
ProgramPaths ProgramPaths::fromProgram(const QString &programPath, const QString &fallbackFolder)
{
    ProgramPaths p;
    const int slash = programPath.lastIndexOf(QLatin1Char('/'));
    p.programFolder = slash < 0 ? fallbackFolder : programPath.left(slash);
    // For a program directly in the root, such as "/zqflash", the part before the slash is empty;
    // the folder is then "/" itself.
    if (p.programFolder.isEmpty() && slash == 0)
        p.programFolder = QStringLiteral("/");
    p.workingDirectory = p.programFolder;
    return p;
}

namespace {
QString join(const QString &folder, const QString &name)
{
    // The root folder already ends in a slash, so none is added there.
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}
} // namespace

QString ProgramPaths::sharedSettingsFile() const { return join(programFolder, QStringLiteral("zqsoft.ini")); }

QString ProgramPaths::flasherSettingsFile() const { return join(workingDirectory, QStringLiteral("zqflash.ini")); }

QString ProgramPaths::helpFile(const QString &language) const
{
    return join(programFolder, QStringLiteral("zqflsh_") + language + QStringLiteral(".hlp"));
}

QString ProgramPaths::language() const
{
    // The cut to 9 counts bytes and comes before decoding, so a character of several bytes uses up
    // more than one.
    const QByteArray v = platform::PrivateProfile(sharedSettingsFile()).readString("i8n", "lng_zqflsh").left(9);
    return v.isEmpty() ? QStringLiteral("d") : QString::fromLocal8Bit(v);
}

} // namespace zq::flash
