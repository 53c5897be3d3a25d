// The ssh-like check of a file and the folders above it.
#include "platform/trusted_path.h"
#include "test_env.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using zq::platform::trustedFilePath;

namespace {

// chmod sets exactly the bits given and ignores the umask, so a row gets the mode it names
// whatever the environment is.
bool setMode(const QString &path, mode_t mode) { return ::chmod(QFile::encodeName(path).constData(), mode) == 0; }

} // namespace

TEST(TrustedPath, OwnersAndWritersOfTheFileAndItsFolders)
{
    // Root changes two rows: the sticky folder then belongs to root and passes, and the row with a
    // foreign owner can be arranged at all.
    const bool root = ::geteuid() == 0;
    const struct
    {
        const char *what;
        mode_t fileMode;
        mode_t folderMode; // of the file's folder
        mode_t upperMode; // of the folder above it
        bool otherOwner; // the file belongs to another user (needs root to arrange)
        // A part of the expected message, not the whole of it; the reason is searched for this
        // text.
        const char *why; // empty: trusted
    } rows[] = {
        { "private", 0700, 0700, 0755, false, "" },
        { "readable by all", 0755, 0755, 0755, false, "" },
        { "file writable by group", 0775, 0755, 0755, false, "writable by group or others" },
        { "file writable by others", 0757, 0755, 0755, false, "writable by group or others" },
        { "folder writable by group", 0755, 0775, 0755, false, "writable by group or others" },
        { "folder above writable by others", 0755, 0755, 0757, false, "writable by group or others" },
        // Sticky folders are trusted only when root owns them, as /tmp.
        { "sticky folder", 0755, 01777, 0755, false, root ? "" : "writable by group or others" },
        { "file of another user", 0755, 0755, 0755, true, "owned by another user" },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // The skip comes before any folder is made, and it is printed because the test still
        // passes without this row.
        if (row.otherOwner && !root) {
            std::fprintf(stderr, "skipping \"%s\": making a file of another user needs root\n", row.what);
            continue;
        }
        // Each row gets a tree of its own, so modes set for one row cannot decide the verdict on
        // another.
        const QString upper = zq::test::makeTempDir(QStringLiteral("trust"));
        const QString folder = upper + QStringLiteral("/bin");
        const QString file = folder + QStringLiteral("/prog");
        ASSERT_TRUE(zq::test::writeFile(file, "#!/bin/sh\n"));
        if (row.otherOwner) {
            // Reached only as root. The row's modes are all 0755, so the owner is the one thing
            // left to object to.
            ASSERT_EQ(::chown(QFile::encodeName(file).constData(), 65534, 65534), 0);
        }
        // The modes go on last, after the file has been written. In 0775 the group's write bit
        // (0020) is set, in 0757 that of the others (0002); both lead to the same message.
        ASSERT_TRUE(setMode(file, row.fileMode) && setMode(folder, row.folderMode) && setMode(upper, row.upperMode));
        QString why;
        const QString trusted = trustedFilePath(file, &why);
        if (!*row.why) {
            // Compared with the canonical path, because the temporary folder may itself be reached
            // through a link.
            EXPECT_EQ(trusted, QDir(file).canonicalPath()) << qPrintable(why);
        } else {
            EXPECT_TRUE(trusted.isEmpty());
            EXPECT_TRUE(why.contains(QLatin1String(row.why))) << qPrintable(why);
        }
        // Takes the extra write bits and the sticky bit off again once the verdict has been
        // checked.
        setMode(folder, 0755);
        setMode(upper, 0755);
    }
}

// The check follows links to the file that would really be used, and that
// is the path handed back; a missing file or a folder is not trusted.
TEST(TrustedPath, LinksAreResolvedAndOnlyFilesPass)
{
    // Two targets with one link each: /real/prog has plain folders above it, /open/prog lies in a
    // folder with mode 0777. Both links sit side by side in the same folder, so only the targets
    // can make the verdicts differ.
    const QString dir = zq::test::makeTempDir(QStringLiteral("trust"));
    ASSERT_TRUE(zq::test::writeFile(dir + QStringLiteral("/real/prog"), "#!/bin/sh\n"));
    QDir().mkpath(dir + QStringLiteral("/open"));
    ASSERT_TRUE(setMode(dir + QStringLiteral("/open"), 0777));
    ASSERT_TRUE(QFile::link(dir + QStringLiteral("/real/prog"), dir + QStringLiteral("/link")));
    ASSERT_TRUE(zq::test::writeFile(dir + QStringLiteral("/open/prog"), "#!/bin/sh\n"));
    ASSERT_TRUE(QFile::link(dir + QStringLiteral("/open/prog"), dir + QStringLiteral("/link-to-open")));

    QString why;
    EXPECT_EQ(
        trustedFilePath(dir + QStringLiteral("/link"), &why), QDir(dir + QStringLiteral("/real/prog")).canonicalPath());
    EXPECT_TRUE(trustedFilePath(dir + QStringLiteral("/link-to-open"), &why).isEmpty());
    // The message has to name the folder at fault, not the link that was asked about.
    EXPECT_TRUE(why.contains(QStringLiteral("/open is writable by group or others"))) << qPrintable(why);
    EXPECT_TRUE(trustedFilePath(dir + QStringLiteral("/missing"), &why).isEmpty());
    EXPECT_TRUE(why.contains(QStringLiteral("does not exist"))) << qPrintable(why);
    EXPECT_TRUE(trustedFilePath(dir + QStringLiteral("/real"), &why).isEmpty());
    EXPECT_TRUE(why.contains(QStringLiteral("not a regular file"))) << qPrintable(why);
}
