// The zqsock simulator as the control peer of the backup jobs' tests.
#pragma once

#include "sim_process.h"

#include <QString>
#include <QStringList>

class SimPeer
{
public:
    // knobs: "name=value;..." (ZQSIM_KNOBS).
    explicit SimPeer(const QString &knobs);
    ~SimPeer();

    // Starts the simulator on its default line port and waits until it listens.
    bool start();
    void stop();
    // Received lines of the control connections: "close_files", "restart", ...
    QStringList received() const;
    QString transcript() const;

private:
    QString m_knobs;
    zqsim::test::SimProcess m_sim;
};
