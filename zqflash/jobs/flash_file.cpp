// The flash jobs and their logs.
#include "zqflash/jobs/flash_file.h"

namespace zq::flash {

namespace {
const QString kListCleared = QStringLiteral("************* List cleared! *********");
}

void LogfileEntry::reset(const QString &callerNumber)
{
    *this = LogfileEntry();
    caller = callerNumber;
}

QByteArray LogfileEntry::format(const QString &date) const
{
    Q_UNUSED(date);
    return QByteArray();
}

zqflashFile::zqflashFile(const Environment &env)
    : m_env(env)
{
}

zqflashFile::~zqflashFile() = default;

bool zqflashFile::Flash(std::unique_ptr<TCommDevice> device, int jobType, bool loop, bool incoming)
{
    Q_UNUSED(device);
    Q_UNUSED(jobType);
    Q_UNUSED(loop);
    Q_UNUSED(incoming);
    return false;
}

QString zqflashFile::DescriptorName() const
{
    const int dot = m_descriptorFile.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : m_descriptorFile.left(dot) + QStringLiteral(".fwd");
}

void zqflashFile::AddLine(const QString &line)
{
    if (!m_env.log)
        return;
    if (m_env.log->lineCount() >= kMaxLogLines) {
        m_env.log->clear();
        m_env.log->addLine(kListCleared);
        return;
    }
    m_env.log->addLine(line);
}

void zqflashFile::AddSeparator() { AddLine(QString(37, QLatin1Char('-'))); }

void zqflashFile::ClearList()
{
    if (m_env.log)
        m_env.log->clear();
}

} // namespace zq::flash
