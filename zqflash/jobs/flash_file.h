// zqflashFile: the flasher's job object. The main window owns one, tells it
// which descriptor is selected and runs one of four jobs on a device it made
// for the job; the same object serves the exchange's incoming calls. It also
// keeps the flasher's three logs: the log list, "round.log" in loop mode and
// "srvlog.log" for incoming calls. QtCore only: the windows around a job are
// reached through JobWindows and the interfaces of job_interfaces.h.
#pragma once

#include "zqflash/comm/comm_device.h"
#include "zqflash/comm/comm_transfer.h"
#include "zqflash/comm/logfile_entry.h"
#include "zqflash/core/cvariables.h"
#include "zqflash/core/job_interfaces.h"
#include "zqflash/core/profile.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace zq::flash {

// The windows a job opens.
class JobWindows
{
public:
    virtual ~JobWindows() = default;
    // The progress dialog with this caption, shown until it is destroyed.
    virtual std::unique_ptr<StatusSink> openStatus(const QString &caption) = 0;
    // Message boxes owned by the frame.
    virtual UserPrompt &prompt() = 0;
};

class zqflashFile
{
public:
    struct Environment
    {
        JobWindows *windows = nullptr;
        LogSink *log = nullptr; // the log list
        Profile *settings = nullptr; // "zqflash.ini"
        const TextTable *texts = nullptr; // the language module
        WaitContext *wait = nullptr;
        const SharedCfg *software = nullptr; // the window's software table
        QString programFolder; // "srvlog.log", image names
        QString workingDirectory; // "round.log"
        quint32 descriptorSeed = 0; // 0: plain descriptors only
    };

    static constexpr int kMaxLogLines = 32767;

    explicit zqflashFile(const Environment &env);
    virtual ~zqflashFile();

    // Runs one job (type 1 to 4) on the device, which belongs to the job
    // from then on; true: go on, false: stop.
    virtual bool Flash(std::unique_ptr<TCommDevice> device, int jobType, bool loop, bool incoming);

    void SetDescriptorFile(const QString &file) { m_descriptorFile = file; }
    const QString &DescriptorFile() const { return m_descriptorFile; }
    // The descriptor file cut at its last "." with ".fwd" appended; empty
    // without a ".".
    QString DescriptorName() const;

    // The log list: a line, the separator of 37 dashes, clearing. A full
    // list is cleared and shows "************* List cleared! *********".
    void AddLine(const QString &line);
    void AddSeparator();
    void ClearList();

    const ExchangeInfo &exchange() const { return m_exchange; }
    const LogfileEntry &logfileEntry() const { return m_entry; }
    const Environment &environment() const { return m_env; }

    // The code of the error that ended or was logged by the last job; 0
    // when it had none.
    int lastError() const { return m_lastError; }

    // Pauses, in ms; tests shorten them.
    int loopPause = 2000;
    int secondStep = 1000; // the steps of the message wait and the countdown
    // The date and time text of "round.log" and "srvlog.log".
    std::function<QString()> dateText = [] { return QDateTime::currentDateTime().toString(); };

private:
    // The transfer's log lines go through AddLine and its full-list rule.
    class ListLog : public LogSink
    {
    public:
        explicit ListLog(zqflashFile *job)
            : m_job(job)
        {
        }
        void addLine(const QString &line) override { m_job->AddLine(line); }
        int lineCount() const override { return m_job->m_env.log ? m_job->m_env.log->lineCount() : 0; }
        void clear() override { m_job->ClearList(); }

    private:
        zqflashFile *m_job;
    };

    QString text(int number) const;
    int checkDescriptor(int jobType);
    void messageWait(StatusSink *status, const Profile &descriptor);
    bool pause(StatusSink *status);
    void writeRecord(const LogfileEntry &entry);

    Environment m_env;
    QString m_descriptorFile;
    ExchangeInfo m_exchange;
    LogfileEntry m_entry;
    ListLog m_listLog { this };
    int m_lastError = 0;
};

} // namespace zq::flash
