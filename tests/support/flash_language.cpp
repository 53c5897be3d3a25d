// Generated language modules for the flasher's tests.
#include "flash_language.h"

#include "test_env.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace zq::test {

// The module's name and its contents can differ: language "e" with textsLanguage "d" reads
// zqflsh_d.txt and writes zqflsh_e.ln3.
QString writeLanguageModule(
    const QString &folder, const QString &language, const QStringList &extraArgs, const QString &textsLanguage)
{
    const QString texts = sourceDir() + QStringLiteral("/tests/tools/mkln3/zqflsh_")
        + (textsLanguage.isEmpty() ? language : textsLanguage) + QStringLiteral(".txt");
    const QString path = folder + QStringLiteral("/zqflsh_") + language + QStringLiteral(".ln3");
    QProcess mkln3;
    mkln3.start(program(QStringLiteral("mkln3")), extraArgs + QStringList { texts, path });
    // The wait also fails when mkln3 can't start or runs over 60 seconds. The exit status is
    // tested before the exit code, which means nothing after a crash.
    if (!mkln3.waitForFinished(60000) || mkln3.exitStatus() != QProcess::NormalExit || mkln3.exitCode() != 0) {
        ADD_FAILURE() << "mkln3 failed: " << mkln3.readAllStandardError().constData();
        return QString();
    }
    return path;
}

} // namespace zq::test
