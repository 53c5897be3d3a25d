/*
 * Checks how the language, the translation file and the special folders are resolved. The language
 * comes from the "lng" key of a machine-wide store, chosen by the identity last given to
 * setSettingsIdentity, so tests write that store first and then ask currentLanguage. The
 * translation file name is built from table, language and extension, and looked up on disk. The
 * identity is shared by the whole process, so the fixture sets it back after a test.
 */
#include "shared/qmrv_settings.h"

#include "test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

// The machine-wide store of an identity; the test main points it into the
// private temporary root.
void storeLanguage(const QString &application, const QVariant &value)
{
    // SystemScope keeps the value away from the user's own settings. Only the application name
    // varies, so two stores can exist side by side under one organisation.
    QSettings s(QSettings::NativeFormat, QSettings::SystemScope, QStringLiteral("Tarnwick"), application);
    if (value.isValid())
        s.setValue(QStringLiteral("lng"), value);
    else
        s.remove(QStringLiteral("lng"));
    s.sync();
    // ASSERT_TRUE returns from this helper alone: the calling test is marked as failed but runs
    // on.
    ASSERT_TRUE(s.fileName().startsWith(zq::test::tempRoot())) << qPrintable(s.fileName());
}

class Settings : public ::testing::Test
{
protected:
    // Tests start from the identity telwatch, and one of them leaves it at "remote"; without this
    // reset a later test would read the wrong store.
    void TearDown() override { setSettingsIdentity(QStringLiteral("Tarnwick"), QStringLiteral("telwatch")); }
};

} // namespace

TEST_F(Settings, LanguageRules)
{
    // The first row removes the key and expects "de"; a stored code such as "fr" comes back
    // unchanged.
    const struct
    {
        QVariant stored; // invalid: no value
        QString expected;
    } rows[] = {
        { QVariant(), QStringLiteral("de") },
        { QVariant(QLatin1String("")), QStringLiteral("en") },
        { QVariant(QStringLiteral("fr")), QStringLiteral("fr") },
        { QVariant(QStringLiteral("en")), QStringLiteral("en") },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.stored.toString().toStdString());
        storeLanguage(QStringLiteral("telwatch"), row.stored);
        EXPECT_EQ(currentLanguage(), row.expected);
    }
}

TEST_F(Settings, LanguageFollowsTheIdentityNotTheApplicationObject)
{
    // Two stores with different languages, so the answer itself tells which application name was
    // used.
    storeLanguage(QStringLiteral("telwatch"), QStringLiteral("it"));
    storeLanguage(QStringLiteral("tools"), QStringLiteral("nl"));
    // A user-scope value under the same name must not count.
    QSettings user(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Tarnwick"), QStringLiteral("remote"));
    // A QSettings object of user scope would find this "xx" before it looked at the system scope.
    user.setValue(QStringLiteral("lng"), QStringLiteral("xx"));
    user.sync();
    // These names are what a QSettings object without arguments would use; the reader must still
    // answer "it" from telwatch.
    QCoreApplication::setOrganizationName(QStringLiteral("Other"));
    QCoreApplication::setApplicationName(QStringLiteral("tools"));

    EXPECT_EQ(currentLanguage(), QStringLiteral("it"));
    setSettingsIdentity(QStringLiteral("Tarnwick"), QStringLiteral("tools"));
    EXPECT_EQ(currentLanguage(), QStringLiteral("nl"));
    // No machine-wide value exists for "remote", so the answer is "de", as with a removed key.
    setSettingsIdentity(QStringLiteral("Tarnwick"), QStringLiteral("remote"));
    EXPECT_EQ(currentLanguage(), QStringLiteral("de"));
}

TEST_F(Settings, TranslationFileFallsBackToTheFallbackLanguageThenToTheRelativeName)
{
    // Each row asks for "fr" with fallback "en". The third row holds a wrong language and a wrong
    // extension, so neither file matches and the bare fallback name comes back without a folder.
    const struct
    {
        QStringList present;
        QString expected; // relative to the folder when it names a file there
        bool inFolder;
    } rows[] = {
        { { QStringLiteral("backup_fr.lng"), QStringLiteral("backup_en.lng") }, QStringLiteral("backup_fr.lng"), true },
        { { QStringLiteral("backup_en.lng") }, QStringLiteral("backup_en.lng"), true },
        { { QStringLiteral("backup_de.lng"), QStringLiteral("backup_fr.txt") }, QStringLiteral("backup_en.lng"),
            false },
        { {}, QStringLiteral("backup_en.lng"), false },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.present.join(QLatin1Char(' ')).toStdString());
        // Made anew for each row: a backup_fr.lng left from the first row would change what the
        // second finds.
        const QString dir = zq::test::makeTempDir(QStringLiteral("tf"));
        for (const QString &f : row.present)
            ASSERT_TRUE(zq::test::writeFile(dir + QLatin1Char('/') + f, "x"));
        const QString got = translationFilePathIn(
            dir, QStringLiteral("fr"), QStringLiteral("backup"), QStringLiteral("lng"), QStringLiteral("en"));
        EXPECT_EQ(got, row.inFolder ? dir + QLatin1Char('/') + row.expected : row.expected);
    }

    // The public form asks the program folder and the language setting.
    storeLanguage(QStringLiteral("telwatch"), QStringLiteral("fr"));
    EXPECT_EQ(applicationDir(), QFileInfo(QCoreApplication::applicationFilePath()).absolutePath());
    EXPECT_FALSE(applicationDir().endsWith(QLatin1Char('/')));
    // The setting is "fr", but with no file in either language the name ends in the fallback "en".
    EXPECT_EQ(translationFilePath(QStringLiteral("no_such_table"), QStringLiteral("lng"), QStringLiteral("en")),
        QStringLiteral("no_such_table_en.lng"));
}

TEST_F(Settings, SpecialFoldersMapToStandardLocationsWithoutCreatingThem)
{
    // The position in this table is the number passed to specialFolderPath, so the order matters.
    const QStandardPaths::StandardLocation expected[] = {
        QStandardPaths::DesktopLocation,
        QStandardPaths::DocumentsLocation,
        QStandardPaths::GenericConfigLocation,
        QStandardPaths::GenericDataLocation,
        QStandardPaths::MusicLocation,
        QStandardPaths::MoviesLocation,
        QStandardPaths::PicturesLocation,
    };
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        // Taken before the call, so that a folder created by specialFolderPath would show up as a
        // difference below.
        const bool existed = QFileInfo::exists(QStandardPaths::writableLocation(expected[i]));
        const QString path = specialFolderPath(i);
        EXPECT_FALSE(path.isEmpty());
        EXPECT_EQ(path, QStandardPaths::writableLocation(expected[i]));
        EXPECT_TRUE(path.startsWith(zq::test::tempRoot())) << qPrintable(path);
        EXPECT_EQ(QFileInfo::exists(path), existed);
    }
    // One below the range, the first number past it and one far beyond; numbers outside 0 to 6
    // give an empty path.
    for (int i : { -1, 7, 100 }) {
        EXPECT_TRUE(specialFolderPath(i).isEmpty()) << i;
    }
}
