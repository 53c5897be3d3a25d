/*
 * Answers where a program finds its language, its translation files and the user's standard
 * folders. The organisation and application names are shared by the whole process and decide which
 * machine-wide settings the language is read from. A program with its own names must therefore set
 * them before it asks for the language or a translation path.
 */
#include "shared/qmrv_settings.h"

#include "suite_facts.h"
#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace {

struct SettingsIdentity
{
    QString organisation = QStringLiteral(ZQ_SUITE_ORGANISATION);
    QString application = QStringLiteral("telwatch");
};

// Built on first use, so it is ready even for a call made during static initialisation. Nothing
// locks the two names: set them before other threads read them.
SettingsIdentity &identity()
{
    static SettingsIdentity id;
    return id;
}

QString tableFileName(const QString &base, const QString &language, const QString &extension)
{
    return QStringLiteral("%1_%2.%3").arg(base, language, extension);
}

} // namespace

void setSettingsIdentity(const QString &organisation, const QString &application)
{
    identity().organisation = organisation;
    identity().application = application;
}

QString currentLanguage()
{
    // The installation writes the language machine-wide; no program writes it.
    const QSettings settings(
        QSettings::NativeFormat, QSettings::SystemScope, identity().organisation, identity().application);
    // Read afresh at every call, so a changed identity takes effect on the next one.
    const QString language = settings.value(QStringLiteral("lng"), QStringLiteral("de")).toString();
    return language.isEmpty() ? QStringLiteral("en") : language;
}

QString applicationDir() { return QCoreApplication::applicationDirPath(); }

QString translationFilePathIn(const QString &folder, const QString &language, const QString &base,
    const QString &extension, const QString &fallbackLanguage)
{
    // For base "app", extension "qm", language "fr" and fallback "en" this tries app_fr.qm and
    // then app_en.qm in the folder.
    for (const QString &lang : { language, fallbackLanguage }) {
        const QString candidate = folder + QLatin1Char('/') + tableFileName(base, lang, extension);
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    // Reached when neither file exists; the name has no folder, so opening it would look in the
    // working directory.
    return tableFileName(base, fallbackLanguage, extension);
}

QString translationFilePath(const QString &base, const QString &extension, const QString &fallbackLanguage)
{
    return translationFilePathIn(applicationDir(), currentLanguage(), base, extension, fallbackLanguage);
}

QString specialFolderPath(int index)
{
    // The position is the public index, so new entries belong at the end.
    static const QStandardPaths::StandardLocation folders[] = {
        QStandardPaths::DesktopLocation,
        QStandardPaths::DocumentsLocation,
        QStandardPaths::GenericConfigLocation,
        QStandardPaths::GenericDataLocation,
        QStandardPaths::MusicLocation,
        QStandardPaths::MoviesLocation,
        QStandardPaths::PicturesLocation,
    };
    if (index < 0 || index >= int(sizeof folders / sizeof folders[0]))
        return QLatin1String("");
    // writableLocation only names the folder; it never creates it.
    return QStandardPaths::writableLocation(folders[index]);
}
