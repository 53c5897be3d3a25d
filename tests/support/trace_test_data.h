// Records, .tlog files and generated traces for the trace viewer's tests,
// and a wait that lets events run.
#pragma once

#include "test_env.h"
#include "tracescope/monitor_event.h"
#include "tracescope/trace_parser.h"

#include <QAbstractProxyModel>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>

namespace zq::test {

inline MonitorEvent record(
    quint16 type, quint16 category, quint32 time, const QByteArray &data = QByteArray(), quint32 word = 0)
{
    MonitorEvent e;
    qToLittleEndian(type, e.bytes);
    qToLittleEndian(category, e.bytes + 2);
    qToLittleEndian(word, e.bytes + 4);
    qToLittleEndian(time, e.bytes + 8);
    std::copy(data.begin(), data.begin() + qMin(8, data.size()), e.bytes + 12);
    return e;
}

inline QByteArray bytesOf(const QVector<MonitorEvent> &records)
{
    QByteArray out;
    for (const MonitorEvent &e : records)
        out.append(reinterpret_cast<const char *>(e.bytes), MonitorEvent::Size);
    return out;
}

inline QString writeTlog(const QByteArray &bytes)
{
    const QString path = makeTempDir(QStringLiteral("tlog")) + QStringLiteral("/trace.tlog");
    EXPECT_TRUE(writeFile(path, bytes));
    return path;
}

inline bool runTool(const QString &name, const QStringList &args)
{
    QProcess tool;
    tool.start(program(name), args);
    return tool.waitForFinished(60000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

// Generated parser-info tables, the one of `language` loaded, and a
// generated file of `count` records beside them ("gen.tlog").
inline QString generatedTrace(int count, int tail = 0, const QString &language = QStringLiteral("en"))
{
    const QString dir = makeTempDir(QStringLiteral("generated"));
    EXPECT_TRUE(runTool(QStringLiteral("gen_parserinfo"), { QStringLiteral("-y"), QStringLiteral("40"), dir }));
    EXPECT_TRUE(
        TraceParser::instance()->load(dir + QStringLiteral("/parserinfo_") + language + QStringLiteral(".lng")));
    const QString path = dir + QStringLiteral("/gen.tlog");
    EXPECT_TRUE(runTool(QStringLiteral("gen_tlog"),
        { QStringLiteral("-n"), QString::number(count), QStringLiteral("-y"), QStringLiteral("40"),
            QStringLiteral("-t"), QString::number(tail), QStringLiteral("-s"), QStringLiteral("11"), path }));
    return path;
}

// Lets events run until `done` holds or `ms` have passed (generous: the
// suite runs in parallel under the sanitizers).
template <typename Done> bool waitFor(Done done, int ms = 30000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

inline QString cell(const QAbstractItemModel &model, int row, int column, int role = Qt::DisplayRole)
{
    return model.index(row, column).data(role).toString();
}

// The source rows that a proxy shows, in its order.
inline QVector<int> shownRows(const QAbstractProxyModel &proxy)
{
    QVector<int> rows;
    for (int row = 0; row < proxy.rowCount(); ++row)
        rows.append(proxy.mapToSource(proxy.index(row, 0)).row());
    return rows;
}

} // namespace zq::test
