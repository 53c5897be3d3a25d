// The installation layout the frontend expects, with the simulator as its
// server: <root>/fe is the working directory, <root>/zqserver/zqsock the
// server program. Simulator settings go into our environment, which the
// child inherits.
#pragma once

#include "sim_process.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

struct ServerLayout
{
    zqsim::test::SimProcess paths; // for its file names and transcript; not started
    QString root = zq::test::makeTempDir(QStringLiteral("layout"));
    QString savedCwd = QDir::currentPath();

    explicit ServerLayout(const QString &knobs = QString())
    {
        QDir().mkpath(root + QStringLiteral("/fe"));
        QDir().mkpath(root + QStringLiteral("/zqserver"));
        QFile::link(zqsim::test::SimProcess::programPath(), root + QStringLiteral("/zqserver/zqsock"));
        QDir::setCurrent(root + QStringLiteral("/fe"));
        const QProcessEnvironment env = paths.environment(knobs);
        for (const QString &name : { QStringLiteral("ZQSIM_KNOBS"), QStringLiteral("ZQSIM_TRANSCRIPT"),
                 QStringLiteral("ZQSIM_READY_FILE"), QStringLiteral("ZQSIM_ARGS_FILE") })
            qputenv(name.toLatin1().constData(), env.value(name).toLocal8Bit());
    }
    ~ServerLayout() { QDir::setCurrent(savedCwd); }

    QStringList startArguments() const
    {
        const QByteArray first = zq::test::readFile(paths.argsPath()).split('\n').value(0);
        QStringList out;
        for (const auto &v : QJsonDocument::fromJson(first).array())
            out << v.toString();
        return out;
    }
};
