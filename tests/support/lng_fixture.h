// .lng tables for tests, built by the mklng tool (tests/tools/mklng) from
// its text form, one "key<TAB>text" a line. The test lists mklng in DEPENDS.
#pragma once

#include "test_env.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace zq::test {

// Writes the table into a fresh folder and returns the path of the .lng file.
inline QString makeLngTable(const QByteArray &lines, const QString &name = QStringLiteral("table"))
{
    const QString dir = makeTempDir(QStringLiteral("lng"));
    const QString text = dir + QLatin1Char('/') + name + QStringLiteral(".txt");
    const QString out = dir + QLatin1Char('/') + name + QStringLiteral(".lng");
    EXPECT_TRUE(writeFile(text, lines));
    EXPECT_EQ(QProcess::execute(program(QStringLiteral("mklng")), { text, out }), 0);
    return out;
}

} // namespace zq::test
