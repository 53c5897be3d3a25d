// The flash jobs and their logs: one job from the progress dialog to the
// closed device, with the descriptor checks, the messages and waits the
// descriptor asks for, "round.log" in loop mode and the incoming call's
// record in "srvlog.log".
#include "zqflash/jobs/flash_file.h"

#include "zqflash/comm/flash_transfer.h"
#include "zqflash/core/access_code.h"
#include "zqflash/core/txerr.h"
#include "zqflash/link/link_frame.h"
#include "zqflash/zqisdn/s0_port.h"

#include <QDir>
#include <QFile>

#include <exception>

namespace zq::flash {

namespace {

// Runs one job at a time against an exchange and reports whether the caller should go on. Flash
// opens the progress dialog, waits for the call if the job is an incoming one, logs in, settles
// the descriptor, and then lets the transfer do the work. Login has to come before
// checkDescriptor, which compares the exchange type that Login put into m_exchange. Failures and
// cancellations travel as TXErr up to Flash, whose catch blocks turn them into log entries,
// message boxes and the return value. Log lines of the job and of its transfer both end in
// AddLine.
const QString kListCleared = QStringLiteral("************* List cleared! *********");
const QString kCaption = QStringLiteral("ZQ-Flash");
const uint8_t kEmptyItem[1] = { 0 };

constexpr int kTypeMismatch = 25;
constexpr int kTypeMismatchText = 27;
constexpr int kBadForm = 28;
constexpr int kRefused = 29;
constexpr int kDescriptorText = 6004;
constexpr int kLoopPauseText = 6016;
constexpr int kJob4Before = 6017;
constexpr int kJob4After = 6018;
constexpr int kWaitingForCall = 6019;
constexpr int kQuestion = 6020;
constexpr int kLoginWithoutDate = 360;
constexpr int kDefaultWait = 300; // seconds

// "R7,R8" and "R7 R8" both allow R7 and R8, never "R7R8".
bool typeAllowed(const QByteArray &valid, const QByteArray &type)
{
    // The added separators give the first and last entry the same borders as the others: "R7,R8"
    // becomes ",R7,R8,", which contains ",R8,".
    return (',' + valid + ',').contains(',' + type + ',') || (' ' + valid + ' ').contains(' ' + type + ' ');
}

} // namespace

zqflashFile::zqflashFile(const Environment &env)
    : m_env(env)
{
}

zqflashFile::~zqflashFile() = default;

QString zqflashFile::text(int number) const { return m_env.texts ? m_env.texts->text(number) : QString(); }

QString zqflashFile::DescriptorName() const { return descriptorName(m_descriptorFile); }

// Throws when the job must not go on, otherwise returns the descriptor's form for the UpdateJob.
// Needs a finished Login.
int zqflashFile::checkDescriptor(int jobType)
{
    Profile descriptor(descriptorPath(m_env.programFolder, DescriptorName()), kDescriptorMultiplier, kDescriptorAddend,
        m_env.descriptorSeed);
    if (!descriptor.Read())
        throw TXErr(ErrorCode::kImage, fillText(text(kDescriptorText), { DescriptorName() }), m_env.texts);
    // "valid_ext" counts only when "valid" is missing or empty; the two lists are not merged.
    QByteArray valid = descriptor.GetString("INFO", "valid");
    if (valid.isEmpty())
        valid = descriptor.GetString("INFO", "valid_ext");
    const int form = descriptorForm(descriptor);
    if (form > 2)
        throw TXErr(kBadForm, QString(), m_env.texts);
    // Logged ahead of the type check, so the list shows the exchange's type even when the job is
    // then refused.
    AddLine(QString());
    AddLine(QString::fromLatin1(m_exchange.pbxType));
    // Only job type 1 insists on a matching type; the other types pass with any exchange. The
    // comparison uses the raw bytes, and decodeText serves the message alone.
    if (!typeAllowed(valid, m_exchange.pbxType) && jobType == 1)
        throw TXErr(kTypeMismatch,
            fillText(text(kTypeMismatchText), { Profile::decodeText(valid), QString::fromLatin1(m_exchange.pbxType) }),
            m_env.texts);
    // Asked only when there are windows to ask with; without them the job continues as if the
    // answer had been yes.
    if (m_exchange.flagC && jobType != 3 && m_env.windows
        && m_env.windows->prompt().message(
               kCaption, text(kQuestion), UserPrompt::Icon::Information, UserPrompt::Buttons::YesNo)
            == UserPrompt::Answer::No)
        throw TXErr(kRefused, QString(), m_env.texts);
    return form;
}

// Text and time are chosen as a pair: a message for this exchange type without its own time waits
// 300 seconds, not the general "message_wait_time". Without a message there is no wait, whatever
// time is given.
void zqflashFile::messageWait(StatusSink *status, const Profile &descriptor)
{
    const QByteArray type = m_exchange.pbxType;
    QString message = descriptor.text("INFO", "message_wait_" + type);
    int seconds = 0;
    if (message.isEmpty()) {
        message = descriptor.text("INFO", "message_wait");
        seconds = descriptor.GetInt("INFO", "message_wait_time", kDefaultWait);
    } else {
        seconds = descriptor.GetInt("INFO", "message_wait_time_" + type, kDefaultWait);
    }
    if (!message.isEmpty() && m_env.wait) {
        if (status) {
            status->setRange(0, seconds);
            status->setText(message);
        }
        WaitContext *wait = m_env.wait;
        // A fixed end time keeps slow pumping or late wake-ups from lengthening the whole wait.
        const qint64 end = wait->now() + qint64(seconds) * 1000;
        for (qint64 now = wait->now(); now < end; now = wait->now()) {
            if (status && status->isCancelled())
                throw TXErr(ErrorCode::kCancelled, QString(), m_env.texts);
            // Rounds up to whole seconds, so 4200 ms left shows 5, and 0 is not shown while time
            // remains.
            if (status)
                status->setProgress(static_cast<int>((end - now + 999) / 1000));
            // The last step is cut to what is left: with 200 ms to go it sleeps 200, not a full
            // secondStep.
            wait->sleep(static_cast<int>(std::min<qint64>(secondStep, end - now)));
            // Pumping lets a click on Cancel arrive, which the next round then sees.
            wait->pump();
        }
    }
    // Independent of the wait above: it is shown even when there was no message to wait for.
    const QString after = descriptor.text("INFO", "message_after");
    if (!after.isEmpty() && m_env.windows)
        m_env.windows->prompt().message(kCaption, after, UserPrompt::Icon::Information, UserPrompt::Buttons::Ok);
}

// Returns false only when the user cancelled. Without a wait context it returns true at once.
bool zqflashFile::pause(StatusSink *status)
{
    if (status)
        status->setText(text(kLoopPauseText));
    if (!m_env.wait)
        return true;
    WaitContext *wait = m_env.wait;
    const qint64 end = wait->now() + loopPause;
    for (qint64 now = wait->now(); now < end; now = wait->now()) {
        wait->pump();
        if (status && status->isCancelled())
            return false;
        // Short slices keep Cancel responsive: a pause of 2000 ms is split into about 40 of them.
        wait->sleep(static_cast<int>(std::min<qint64>(50, end - now)));
    }
    // Fetches a click made during the last sleep, which the loop no longer checks.
    wait->pump();
    return !(status && status->isCancelled());
}

void zqflashFile::writeRecord(const LogfileEntry &entry)
{
    const QString path = QDir(m_env.programFolder).filePath(QStringLiteral("srvlog.log"));
    // A record that cannot be written costs a log line, not the job.
    if (!appendLogfileEntry(path, entry, dateText()))
        AddLine(QStringLiteral("Cannot write %1").arg(path));
}

bool zqflashFile::Flash(std::unique_ptr<TCommDevice> device, int jobType, bool loop, bool incoming)
{
    m_lastError = 0;
    std::unique_ptr<StatusSink> status = m_env.windows ? m_env.windows->openStatus(kCaption) : nullptr;
    QFile round(QDir(m_env.workingDirectory).filePath(QStringLiteral("round.log")));
    if (loop && !round.open(QIODevice::WriteOnly | QIODevice::Append))
        AddLine(QStringLiteral("Cannot write %1").arg(round.fileName()));
    // Does nothing when the file is not open, so callers need not check. Flushing after each line
    // keeps finished entries in the file if a later job ends the program.
    auto roundLine = [&](const QByteArray &line) {
        if (round.isOpen()) {
            round.write(line);
            round.flush();
        }
    };
    // Declared outside the try block because the TXErr handler still asks it whether the procedure
    // had ended. It holds a plain pointer to the status, so it must be destroyed before that.
    std::unique_ptr<TFlashTransfer> transfer;
    bool endsLoop = false; // every later job would fail alike
    try {
        if (incoming) {
            auto *port = dynamic_cast<TS0Port *>(device.get());
            endsLoop = !port;
            if (!port)
                throw TXErr(
                    ErrorCode::kCommunication, QStringLiteral("Incoming calls need an ISDN device"), m_env.texts);
            port->setStatus(status.get());
            if (status)
                status->setText(text(kWaitingForCall));
            // The call is taken while the device still belongs to this function; the transfer
            // receives it further down.
            port->Listen(0x3FF, 0xFFFF, 0x3F, "30");
            AddLine(QStringLiteral(" *** Incoming Call: %1").arg(port->Name()));
            m_entry.reset(port->Name());
        }
        transfer = std::make_unique<TFlashTransfer>(std::move(device), status.get(), m_env.texts, &m_listLog);
        if (loop)
            roundLine("-- " + dateText().toUtf8() + "\n");
        const int code = ReadAccessCode(m_env.settings);
        // Fills m_exchange, on which the protocol check, the log record and the descriptor checks
        // below depend.
        transfer->Login(jobType == 3 ? kLoginWithoutDate : TCommTransfer::kLoginCommand, &m_exchange, code);
        transfer->CheckProtocol(m_exchange.protocolVersion);
        m_entry.type = m_exchange.pbxType;

        UpdateJob job;
        job.type = jobType;
        job.programFolder = m_env.programFolder;
        job.descriptorSeed = m_env.descriptorSeed;
        job.pbxType = m_exchange.pbxType;
        job.software = m_env.software;
        job.prompt = m_env.windows ? &m_env.windows->prompt() : nullptr;
        job.accessCode = code;
        if (incoming) {
            job.record = &m_entry;
            job.writeRecord = [this](const LogfileEntry &entry) { writeRecord(entry); };
        } else {
            // The call's own descriptor is the transfer's: the window's
            // selection stays this job's descriptor file.
            job.descriptorPath = descriptorPath(m_env.programFolder, DescriptorName());
            job.descriptorForm = checkDescriptor(jobType);
        }
        transfer->setJob(job);

        if (jobType == 1) {
            if (!incoming) {
                Profile descriptor(job.descriptorPath, kDescriptorMultiplier, kDescriptorAddend, m_env.descriptorSeed);
                descriptor.Read();
                const QString message = descriptor.text("INFO", "message");
                // Asked before Run, so Cancel stops the job before the transfer starts its
                // procedure.
                if (!message.isEmpty() && m_env.windows
                    && m_env.windows->prompt().message(
                           kCaption, message, UserPrompt::Icon::Information, UserPrompt::Buttons::OkCancel)
                        == UserPrompt::Answer::Cancel)
                    throw TXErr(ErrorCode::kCancelled, QString(), m_env.texts);
            }
            transfer->Run(incoming);
            // The path is read back from the transfer rather than from the local job, which has
            // none for an incoming call.
            Profile descriptor(
                transfer->job().descriptorPath, kDescriptorMultiplier, kDescriptorAddend, m_env.descriptorSeed);
            if (!transfer->job().descriptorPath.isEmpty() && descriptor.Read())
                messageWait(status.get(), descriptor);
        } else if (jobType == 4) {
            AddLine(text(kJob4Before));
            if (status)
                status->setText(text(kJob4Before));
            transfer->PutItem(link::ToExchange::kJob4Request, kEmptyItem, 0);
            AddLine(text(kJob4After));
            transfer->Close();
        } else {
            transfer->Run(incoming);
        }
        // The transfer is gone before the pause, so it is not kept through the waiting time
        // between two loop jobs.
        transfer.reset();
        if (loop) {
            roundLine("Ok!\n\n");
            // A cancel here lands in the TXErr handler below: the "Ok!" stays in the log, no error
            // line follows, and the result is false.
            if (!pause(status.get()))
                throw TXErr(ErrorCode::kCancelled, QString(), m_env.texts);
        }
        return true;
    } catch (const TXErr &e) {
        m_lastError = e.code();
        // A fault of the descriptor itself fails every later job alike;
        // what the exchange raised once the procedure ended does not.
        endsLoop = endsLoop || e.code() == kBadForm
            || (e.code() == ErrorCode::kImage && !(transfer && transfer->procedureEnded()));
        transfer.reset();
        // Example: error 25 in loop mode writes "Fehler: 25 ...", pauses and returns true, so the
        // loop goes on. Error 28 writes its line too, but then falls through to the message box
        // and false.
        if (loop && e.code() != ErrorCode::kCancelled) {
            roundLine(QString::asprintf(
                "Fehler: %i %s %s\n\n", e.code(), e.title().toUtf8().constData(), e.detail().toUtf8().constData())
                          .toUtf8());
            if (!endsLoop) {
                // A job that fails at once gets the pause of a good one.
                if (pause(status.get()))
                    return true;
                // The progress dialog is closed before the message box opens. lastError() keeps
                // the code of the job's own error, not that of the cancel.
                status.reset();
                if (m_env.windows)
                    TXErr(ErrorCode::kCancelled, QString(), m_env.texts).Show(m_env.windows->prompt());
                return false;
            }
        }
        status.reset();
        // A failed job of type 4 shows no box; its code remains available through lastError().
        if (jobType != 4 && m_env.windows)
            e.Show(m_env.windows->prompt());
        return false;
    } catch (const std::exception &e) {
        transfer.reset();
        AddLine(QString::fromLocal8Bit(e.what()));
        return false;
    } catch (...) {
        // Nothing may leave a job for the window's command handler.
        return false;
    }
}

void zqflashFile::AddLine(const QString &line)
{
    if (!m_env.log)
        return;
    // The line that finds the list full is dropped: at 32767 lines the list is emptied and holds
    // just the notice.
    if (m_env.log->lineCount() >= kMaxLogLines) {
        m_env.log->clear();
        m_env.log->addLine(kListCleared);
        return;
    }
    m_env.log->addLine(line);
}

void zqflashFile::AddSeparator() { AddLine(LogSink::separator()); }

void zqflashFile::ClearList()
{
    if (m_env.log)
        m_env.log->clear();
}

} // namespace zq::flash
