// Starting the maker's configuration program or its LCR server and handing
// it the current number: a tool whose DDE service answers is running
// already; else it is started from its folder in "zqsoft.ini" and given
// time to register its service. The number goes over as the command
// [setnumber "..."]; what the tool makes of it is its own affair.
#pragma once

#include "zqflash/core/job_interfaces.h"

#include <QByteArray>
#include <QString>

namespace zq::platform {
class DdeClock;
}

namespace zq::flash {

class ToolStart
{
public:
    struct Tool
    {
        QString service; // its DDE service, topic System
        QByteArray folderKey; // in [applications] of "zqsoft.ini"
        QString program; // as the maker names it
    };
    static Tool configurationProgram(); // command 112
    static Tool lcrServer(); // command 113

    static constexpr int kServiceWaitMs = 10000;
    static constexpr int kNumberLimit = 49;

    // prompt: where the start failure is shown. clock: of the waits (the
    // real one when null).
    ToolStart(const QString &sharedSettingsFile, UserPrompt *prompt, platform::DdeClock *clock = nullptr);

    void setServiceWait(int ms) { m_serviceWaitMs = ms; }

    // Finds or starts the tool and hands it number ("9997" and "9995" go
    // over as empty). True when the tool took the command.
    bool run(const Tool &tool, const QString &number);

    // What the last run did.
    bool wasRunning() const { return m_wasRunning; }
    bool started() const { return m_started; }
    qint64 processId() const { return m_pid; } // of a started tool

    // The command that hands over number.
    static QByteArray setNumberCommand(const QString &number);

private:
    QString m_sharedSettings;
    UserPrompt *m_prompt;
    platform::DdeClock *m_clock;
    int m_serviceWaitMs = kServiceWaitMs;
    bool m_wasRunning = false;
    bool m_started = false;
    qint64 m_pid = 0;
};

} // namespace zq::flash
