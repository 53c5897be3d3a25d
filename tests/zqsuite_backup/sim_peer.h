// The zqsock simulator as the control peer of the backup jobs' tests.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

class SimPeer
{
public:
    // knobs: "name=value;..." (ZQSIM_KNOBS).
    explicit SimPeer(const QString &knobs);
    ~SimPeer();

    bool start();
    void stop();
    // Received lines of the control connections: "close_files", "restart", ...
    QStringList received() const;
    QString transcript() const;

private:
    QString m_knobs;
    QString m_dir;
    std::unique_ptr<QProcess> m_process;
};
