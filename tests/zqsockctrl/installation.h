// An installation of zqsockctrl for the end-to-end tests: a folder whose
// name holds a blank, a quote and a '$', with a copy of zqsockctrl and a
// zqsock that is the simulator; the fake systemctl first on PATH; private
// runtime and config folders; no display. Ends what it leaves running by
// pid (the simulator's ready file, the owner of the resident's event).
#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace zqctl::test {

struct ProgramRun
{
    QByteArray out;
    QByteArray err;
    int exitCode = -1;
    bool ended = false;
};

class Installation
{
public:
    Installation();
    ~Installation();

    QString root; // everything below this
    QString folder; // the installation folder
    QString binFolder; // first on PATH: systemctl
    QString runtime; // XDG_RUNTIME_DIR
    QString config; // XDG_CONFIG_HOME

    QProcessEnvironment environment() const;
    // Knobs of the fake systemctl, read at its every call.
    void setSystemctlKnobs(const QString &knobs);
    // Knobs of the simulator (ZQSIM_KNOBS).
    void setSimulatorKnobs(const QString &knobs) { m_simKnobs = knobs; }
    // A variable of zqsockctrl's environment beyond the defaults (a display);
    // an empty value removes it.
    void setVariable(const QString &name, const QString &value) { m_variables.insert(name, value); }

    // Runs zqsockctrl with the arguments to its end (at most 60 s).
    ProgramRun run(const QStringList &args);
    // Starts zqsockctrl and leaves it running (the resident).
    QProcess *start(const QStringList &args);
    // Runs a program of the installation's environment to its end.
    ProgramRun runTool(const QString &program, const QStringList &args);

    // The simulator: its ready file (pid, line port), transcript, the
    // argument lists it was started with (one JSON array a line).
    QString readyFile() const { return root + QStringLiteral("/sim-ready"); }
    bool waitServerReady();
    qint64 serverPid() const;
    bool serverAlive() const;
    bool serverAnswers() const; // "vital_check" on its line port
    QByteArray transcript() const;
    QList<QByteArray> serverStarts() const;
    // The fake systemctl's calls (one JSON object a line).
    QList<QByteArray> systemctlCalls() const;

    // The pid of the live owner of the resident's stop event, else 0.
    qint64 residentPid() const;

private:
    QString m_simKnobs;
    QProcessEnvironment m_variables;
    std::vector<std::unique_ptr<QProcess>> m_started;
};

// Whether the process lives (and is no zombie).
bool processAlive(qint64 pid);

} // namespace zqctl::test
