/*
 * Resolves a path to its canonical form, then checks the file itself and each parent folder up to
 * the root, stopping at the first entry that fails. The reason for a refusal is passed back
 * through the optional text.
 */
#include "platform/trusted_path.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace zq::platform {

namespace {

bool fail(QString *why, const QString &reason)
{
    if (why)
        *why = reason;
    return false;
}

// One entry of the path: ours or root's, not writable by group or others
// (a sticky folder of root's excepted).
bool entryIsTrusted(const QString &path, bool isFolder, QString *why)
{
    struct stat st;
    // lstat, not stat: the path is already resolved, so a link met here appeared afterwards and
    // fails the type test below.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return fail(why, QStringLiteral("cannot examine %1").arg(path));
    if (isFolder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
        return fail(why,
            QStringLiteral("%1 is not a %2")
                .arg(path, isFolder ? QStringLiteral("folder") : QStringLiteral("regular file")));
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return fail(why, QStringLiteral("%1 is owned by another user (uid %2)").arg(path).arg(st.st_uid));
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        return true;
    // A root-owned folder with mode 1777 passes here, while one with 0775 is refused.
    if (isFolder && st.st_uid == 0 && (st.st_mode & S_ISVTX))
        return true;
    return fail(why, QStringLiteral("%1 is writable by group or others").arg(path));
}

} // namespace

QString trustedFilePath(const QString &path, QString *why)
{
    const QString resolved = QFileInfo(path).canonicalFilePath();
    if (resolved.isEmpty()) {
        fail(why, QStringLiteral("%1 does not exist").arg(path));
        return {};
    }
    if (!entryIsTrusted(resolved, false, why))
        return {};
    QString folder = resolved;
    for (;;) {
        const int slash = folder.lastIndexOf(QLatin1Char('/'));
        // Walks /usr/bin/tool to /usr/bin, /usr, then "/"; a slash at index 0 must give "/", not
        // an empty text.
        folder = slash > 0 ? folder.left(slash) : QStringLiteral("/");
        if (!entryIsTrusted(folder, true, why))
            return {};
        if (folder == QLatin1String("/"))
            return resolved;
    }
}

} // namespace zq::platform
