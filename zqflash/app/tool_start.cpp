// Tool start.
#include "zqflash/app/tool_start.h"

#include "platform/dde.h"
#include "platform/private_profile.h"
#include "platform/process.h"
#include "platform/program_file.h"

namespace zq::flash {

namespace {
// Hands a number to a tool over DDE: it connects if the service answers, else starts the program
// from its configured folder and polls until the service appears or the wait runs out. The outcome
// stays in members that run resets at its start, so the accessors describe the latest run only.
// The clock drives the conversation as well as both waiting loops.
const QString kTopic = QStringLiteral("System");
constexpr int kFolderLimit = 254;
constexpr int kRetryMs = 50;
} // namespace

ToolStart::Tool ToolStart::configurationProgram()
{
    return { QStringLiteral("ZQSET"), "pathzqrem", QStringLiteral("zqset.exe") };
}

ToolStart::Tool ToolStart::lcrServer()
{
    return { QStringLiteral("ZQLCR"), "pathzqlcrsrv", QStringLiteral("zqlcrsrv.exe") };
}

ToolStart::ToolStart(const QString &sharedSettingsFile, UserPrompt *prompt, platform::DdeClock *clock)
    : m_sharedSettings(sharedSettingsFile)
    , m_prompt(prompt)
    , m_clock(clock ? clock : platform::ddeSteadyClock())
{
}

QByteArray ToolStart::setNumberCommand(const QString &number)
{
    // Cut first, so the comparison below sees the same text that would be sent.
    QString n = number.left(kNumberLimit);
    // The exchange's own extensions for the flasher stand for no number.
    if (n == QLatin1String("9997") || n == QLatin1String("9995"))
        n.clear();
    return "[setnumber \"" + n.toLocal8Bit() + "\"]";
}

bool ToolStart::run(const Tool &tool, const QString &number)
{
    m_wasRunning = false;
    m_started = false;
    m_pid = 0;
    platform::dde_conversation conversation(m_clock);
    m_wasRunning = conversation.connect(tool.service, kTopic);
    if (!m_wasRunning) {
        // The limit counts bytes of the stored value, before they are decoded.
        const QString folder = QString::fromLocal8Bit(
            platform::PrivateProfile(m_sharedSettings).readString("applications", tool.folderKey).left(kFolderLimit));
        const QString program = platform::programFileName(folder + QLatin1Char('/') + tool.program);
        platform::Launcher launcher;
        m_started = launcher.startDetached(program, {}, folder);
        if (m_started) {
            m_pid = launcher.processId();
        } else if (m_prompt) {
            m_prompt->message(QStringLiteral("ZQ-Flash"), QStringLiteral("Could not execute application"),
                UserPrompt::Icon::Exclamation, UserPrompt::Buttons::Ok);
        }
        // Even after a failed start: another may bring the tool up meanwhile.
        const qint64 begin = m_clock->now();
        // Connecting comes before the time check, so even a wait of 0 gets one attempt after the
        // start.
        while (!conversation.connect(tool.service, kTopic)) {
            if (m_clock->now() - begin >= m_serviceWaitMs)
                return false;
            const qint64 retry = m_clock->now();
            // A wait that returns early must not shorten the pause between attempts, and the pause
            // ends when the total wait is used up.
            while (m_clock->now() - retry < kRetryMs && m_clock->now() - begin < m_serviceWaitMs)
                m_clock->wait(-1, kRetryMs);
        }
    }
    // DDE errors are the tool's affair: the flasher goes on either way.
    const bool taken = conversation.execute(setNumberCommand(number));
    conversation.disconnect();
    return taken;
}

} // namespace zq::flash
