// The flasher's generated language modules in tests: mkln3 run on the text
// files of tests/tools/mkln3 (the test lists mkln3 in its DEPENDS).
#pragma once

#include <QString>
#include <QStringList>

namespace zq::test {

// Writes "zqflsh_<language>.ln3" into folder from the "d" or "e" texts;
// extraArgs go to mkln3 first (--without KEY, --cut BYTES). Returns the
// module's path, or an empty text (and a test failure) when mkln3 fails.
QString writeLanguageModule(const QString &folder, const QString &language = QStringLiteral("d"),
    const QStringList &extraArgs = QStringList(), const QString &textsLanguage = QString());

} // namespace zq::test
