// The device base and the serial line over CSerialPort.
#include "zqflash/comm/comm_device.h"

#include "platform/serial_port.h"
#include "zqflash/core/error_codes.h"
#include "zqflash/core/txerr.h"

#include <algorithm>
#include <cerrno>

namespace zq::flash {

// Carries link packets over a serial port and waits for the answers without blocking the window.
// WriteData wraps a frame with the next transmit number and keeps the packet; ReceiveData feeds
// what it reads to the scanner until a packet is accepted, and writes the kept packet again when
// the answer is late. Both work on the same sequence counters, which the transfer layer steps back
// for repetitions. Open must come first, and a cancel leaves either call as an exception.
TCommDevice::TCommDevice(Profile *profile, const QString &sharedSettingsPath, WaitContext *wait, const TextTable *texts)
    : m_profile(profile)
    , m_sharedSettings(sharedSettingsPath)
    , m_wait(wait)
    , m_texts(texts)
{
}

TCommDevice::~TCommDevice() = default;

void TCommDevice::checkCancel() const
{
    if (m_status && m_status->isCancelled())
        throw TXErr(ErrorCode::kCancelled, QString(), m_texts);
}

// The scanner takes its size from m_receiveBufferSize, which must stay declared before it. A write
// chunk of 0 would keep sendPacket from advancing, hence the minimum of 1.
TComPort::TComPort(const QString &settings, Profile *profile, const QString &sharedSettingsPath, WaitContext *wait,
    const TextTable *texts, const ComPortTimes &times, int receiveBufferSize, int writeChunk, int spareSize)
    : TCommDevice(profile, sharedSettingsPath, wait, texts)
    , m_settings(settings)
    , m_times(times)
    , m_receiveBufferSize(std::max(receiveBufferSize, 16))
    , m_writeChunk(std::max(writeChunk, 1))
    , m_spareSize(spareSize)
    , m_scanner(link::LinkLine::Serial, &m_sequence, static_cast<std::size_t>(m_receiveBufferSize))
{
}

TComPort::~TComPort() = default;

void TComPort::raise(int code, const QString &detail) const { throw TXErr(code, detail, m_texts); }

void TComPort::Open()
{
    if (m_port)
        return;
    const int colon = m_settings.indexOf(QLatin1Char(':'));
    if (colon < 0)
        raise(ErrorCode::kPortSettings, m_settings);
    const QString name = m_settings.left(colon);
    const int comma = m_settings.indexOf(QLatin1Char(','), colon + 1);
    // From "COM1:9600,n,8,1" the name is "COM1" and the speed text "9600"; without a comma the
    // whole rest is the speed.
    const QString speedText = m_settings.mid(colon + 1, comma < 0 ? -1 : comma - colon - 1).trimmed();
    bool ok = false;
    const int speed = speedText.toInt(&ok);
    // Parity, data bits and stop bits of the text are not applied: the line
    // stays 8N1, which is what the exchange speaks.
    if (!ok || !platform::CSerialPort::isStandardRate(speed))
        raise(ErrorCode::kPortSettings, m_settings);
    const QByteArray configured = m_profile ? m_profile->GetString("Devices", name.toLatin1()) : QByteArray();
    // A local owner until the rate is set: a failure drops the port again and IsOpen() stays
    // false.
    auto port = std::make_unique<platform::CSerialPort>(platform::CSerialPort::devicePath(name, configured));
    if (port->lastError() != 0 || !port->SetBaudRate(speed))
        raise(ErrorCode::kPortSettings, m_settings);
    // This device waits for the line itself, pumping between the steps.
    port->SetWriteTimeouts(0, 0);
    m_port = std::move(port);
    m_baud = speed;
    // Bytes left from an earlier connection must not reach the scanner.
    m_pending.clear();
    m_scanner.next();
}

void TComPort::Close()
{
    // Let the last packet drain; the window stays responsive meanwhile.
    const qint64 end = m_wait->now() + m_times.closePause;
    for (qint64 now = m_wait->now(); now < end; now = m_wait->now()) {
        m_wait->sleep(static_cast<int>(std::min<qint64>(m_times.waitStep, end - now)));
        m_wait->pump();
    }
    m_port.reset();
}

// Drops the port at once, without the draining pause of Close.
void TComPort::Abort() { m_port.reset(); }

void TComPort::ApplyRepeatTimes()
{
    SetRepeatTime(m_profile ? m_profile->GetInt("Port", "RepeatTimeSerial", 3000) : 3000);
}

bool TComPort::WriteData(const uint8_t *frame, int length)
{
    if (!m_port || length < 0)
        return false;
    // The packet is kept with its number, so a resend by ReceiveData goes out under the same one.
    m_packet.assign(link::PacketCapacity(static_cast<std::size_t>(length)), 0);
    m_packetLength = link::BuildPacket(
        link::LinkLine::Serial, m_sequence.takeTransmit(), frame, static_cast<std::size_t>(length), m_packet.data());
    return sendPacket();
}

// The write timeout counts from the last progress, so a slow line may take longer in total as long
// as it moves.
bool TComPort::sendPacket()
{
    if (!m_port)
        return false;
    std::size_t done = 0;
    qint64 progressAt = m_wait->now();
    while (done < m_packetLength) {
        const int chunk = static_cast<int>(std::min<std::size_t>(m_writeChunk, m_packetLength - done));
        const int n = m_port->WriteCommBlock(m_packet.data() + done, chunk);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            progressAt = m_wait->now();
        } else if (m_port->lastError() != ETIMEDOUT && m_port->lastError() != 0) {
            return false; // a write error, or the line is gone
        }
        m_wait->pump();
        checkCancel();
        if (done >= m_packetLength)
            break;
        // No byte accepted with error 0 or ETIMEDOUT only means no room yet: wait for it, at most
        // until the timeout.
        if (n <= 0) {
            const qint64 idle = m_wait->now() - progressAt;
            if (idle >= m_times.writeTimeout)
                return false;
            m_wait->waitWritable(
                m_port->handle(), static_cast<int>(std::min<qint64>(m_times.waitStep, m_times.writeTimeout - idle)));
        }
    }
    // The kernel takes the bytes at once; they leave the line at its rate.
    m_lineFree = m_wait->now() + qint64(m_packetLength) * 10 * 1000 / std::max(m_baud, 1);
    return true;
}

// A bare byte outside any packet: no sequence number, and nothing kept for a resend.
bool TComPort::WriteByte(uint8_t byte) { return m_port && m_port->WriteCommBlock(&byte, 1) == 1; }

bool TComPort::ReceiveData(std::vector<uint8_t> *frame)
{
    qint64 now = m_wait->now();
    qint64 deadline = now + (m_firstWaitDone ? m_times.receiveTimeout : m_times.firstWait);
    // The repeat time starts once the packet has left the line: at ten bits a byte, 960 bytes at
    // 9600 baud add 1000 ms.
    qint64 resendAt = std::max(now, m_lineFree) + m_times.repeatTime;
    m_scanner.next();
    uint8_t chunk[256];
    for (;;) {
        // Scan what came; bytes after an accepted packet stay for the next
        // receive.
        bool lineGone = false;
        for (;;) {
            if (!m_pending.empty()) {
                const std::size_t used = m_scanner.feed(m_pending.data(), m_pending.size());
                m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(used));
            }
            if (m_scanner.packetReady() || !m_port)
                break;
            // Nothing read and no error means the line is idle; an error marks it as gone, yet the
            // loop keeps waiting rather than failing here.
            const int n = m_port->ReadCommBlock(chunk, sizeof chunk);
            if (n <= 0) {
                lineGone = m_port->lastError() != 0;
                break;
            }
            m_pending.insert(m_pending.end(), chunk, chunk + n);
        }
        if (m_scanner.packetReady()) {
            frame->clear();
            // A bad escape leaves the frame empty: the transfer NAKs it.
            if (!m_scanner.takeFrame(frame)) {
                frame->clear();
                m_scanner.next();
            }
            m_firstWaitDone = true;
            return true;
        }
        m_wait->pump();
        checkCancel();
        now = m_wait->now();
        if (now >= deadline) {
            if (m_firstWaitDone)
                raise(ErrorCode::kCommunication, operationDetail("ReceiveData: ", DetailText::kNoReplyInTime, m_texts));
            // Only the device's first wait may run out without an error: it resets the receive
            // sequence and then grants the full receiveTimeout.
            m_firstWaitDone = true;
            deadline = now + m_times.receiveTimeout;
            m_sequence.setResetValue(link::LinkSequence::kResetAfterFirstWait);
            ResetSequence(kReceive);
        } else if (now >= resendAt && m_packetLength > 0) {
            // A half-scanned packet is dropped, so that the answer to the resend is scanned from
            // its beginning.
            m_scanner.next();
            m_pending.clear();
            if (!sendPacket())
                raise(ErrorCode::kCommunication, operationDetail("ReceiveData: ", DetailText::kWriteFailed, m_texts));
            ++m_resends;
            resendAt = m_lineFree + m_times.resendInterval;
        }
        now = m_wait->now();
        // The block ends at whichever comes first, pump step, deadline or resend; the floor of 1
        // ms covers a moment already past.
        qint64 step = std::min<qint64>(m_times.waitStep, deadline - now);
        if (m_packetLength > 0)
            step = std::min(step, resendAt - now);
        step = std::max<qint64>(step, 1);
        if (!m_port || lineGone)
            m_wait->sleep(static_cast<int>(step)); // a hung-up line polls readable at once
        else
            m_wait->waitReadable(m_port->handle(), static_cast<int>(step));
    }
}

void TComPort::StepBack(int side)
{
    if (side == kTransmit)
        m_sequence.stepBackTransmit();
    else
        m_sequence.stepBackReceive();
}

void TComPort::ResetSequence(int side)
{
    if (side == kTransmit)
        m_sequence.resetTransmit();
    else
        m_sequence.resetReceive();
}

} // namespace zq::flash
