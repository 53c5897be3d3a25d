/*
 * Writes or deletes the user's systemd unit for the zqsock service and turns the outcome into an
 * exit code. installOrRemove takes the target from unitFilePath, puts the running binary's own
 * path through execWord into ExecStart, and notes the finished work in the Simulator's transcript.
 */
#include "service_files.h"
#include "sim_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <unistd.h>

namespace zqsim {

namespace {

// One word of ExecStart, quoted as systemd reads it.
QString execWord(const QString &word)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : word) {
        // These branches add one extra character ahead of the common append, so /a$b comes out as
        // "/a$$b".
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        else if (c == QLatin1Char('$') || c == QLatin1Char('%'))
            out += c; // doubled: "$$" and "%%" stand for themselves
        out += c;
    }
    return out + QLatin1Char('"');
}

} // namespace

QString unitFilePath()
{
    QString config = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
    if (config.isEmpty())
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/systemd/user/zqsock.service");
}

int installOrRemove(Simulator &sim, bool install)
{
    const QString path = unitFilePath();
    // Tested before any work, so a hanging run leaves the unit file as it was. pause returns after
    // a handled signal, hence the loop.
    if (sim.knobs().on(QStringLiteral("install_hang"))) {
        sim.record("-- hanging");
        for (;;)
            ::pause();
    }
    if (install) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        // QSaveFile replaces an existing unit only on commit, so a failed write leaves the old one
        // intact.
        QSaveFile f(path);
        const QByteArray unit = "[Unit]\nDescription=zqsock server (simulated)\n\n[Service]\nExecStart="
            + execWord(QCoreApplication::applicationFilePath()).toUtf8()
            + " -s\n\n[Install]\nWantedBy=default.target\n";
        if (!f.open(QIODevice::WriteOnly) || f.write(unit) != unit.size() || !f.commit()) {
            std::fprintf(stderr, "zqsock_sim: cannot write %s\n", qPrintable(path));
            return 5;
        }
        sim.record("-- installed " + path.toUtf8());
    } else {
        QFile::remove(path);
        sim.record("-- removed " + path.toUtf8());
    }
    return int(sim.knobs().number(QStringLiteral("install_exit"), 0));
}

} // namespace zqsim
