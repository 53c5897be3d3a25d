/*
 * Runs one ISDN call and moves link packets through it. The waiting loops of TS0Port pump the wait
 * context, whose poller makes the link handle its CAPI messages; the link's callbacks then set the
 * connection, sent and received flags that the loops test. A frame to send goes through WriteData
 * and SendPacket, which stamps the sequence number and may multiply the packet. A received block
 * goes through OnDataReceived into the scanner and leaves by TakeFrame in ReceiveData. Open or
 * Listen has to succeed first, since both data methods throw without a link. The link points to
 * the access and the traces, so it is destroyed before them.
 */
#include "zqflash/zqisdn/s0_port.h"

#include "platform/private_profile.h"
#include "zqflash/core/error_codes.h"
#include "zqflash/core/txerr.h"
#include "zqflash/link/link_frame.h"
#include "zqflash/zqisdn/capi_access.h"
#include "zqflash/zqisdn/capi_trace_file.h"
#include "zqflash/zqisdn/fehler_meldung.h"

#include <QFileInfo>

#include <algorithm>
#include <cstdio>

namespace zq::flash {

namespace {

// The value of a stuffed byte (0C 05..08 stand for 02, 03, 0C, 0D).
uint8_t unstuffed(const uint8_t *at, std::size_t width)
{
    // An escape that is the last byte of the data has width 1; there is no second byte to decode.
    if (width < 2)
        return at[0];
    // 0C 06 gives 06 - 3 = 03, and 0C 07 gives 07 + 5 = 0C.
    return at[1] <= 0x06 ? static_cast<uint8_t>(at[1] - 3) : static_cast<uint8_t>(at[1] + 5);
}

// Marks what would show the access code in data (packets back to back,
// stuffed): in a login the PC sends, the two code bytes; in the refusal
// naming the code sent and the one held, the text. Both packets' checksums
// too, since with the rest of the frame they narrow the code down.
std::vector<bool> secretMask(const uint8_t *data, std::size_t n, bool sent)
{
    // The mask is indexed by raw position, so hiding one stuffed byte sets two entries.
    std::vector<bool> mask(n, false);
    for (std::size_t i = 0; i + 2 < n; ++i) {
        if (data[i] != link::kStart1 || data[i + 1] != link::kStart2)
            continue;
        // After 03 02 and the sequence number: the stuffed frame.
        std::vector<std::pair<std::size_t, std::size_t>> bytes; // position, width
        // The list turns frame positions into raw ones. It also ends at a new start byte or at the
        // end of the data, so a packet cut off by the block is still examined.
        for (std::size_t j = i + 3; j < n && data[j] != link::kEnd && data[j] != link::kStart1;) {
            const std::size_t width = data[j] == link::kEscape ? std::min<std::size_t>(2, n - j) : 1;
            bytes.push_back({ j, width });
            j += width;
        }
        // Without a second byte there is no packet type to judge by.
        if (bytes.size() < 2)
            continue;
        // An empty range means nothing to hide; the packet is then left wholly visible, its
        // checksum included.
        std::size_t from = bytes.size(), to = bytes.size();
        if (sent && data[bytes[1].first] == link::ToExchange::kLogin) {
            from = 6;
            to = 8;
        } else if (!sent && data[bytes[1].first] == link::FromExchange::kLoginRefusedText && bytes.size() > 3) {
            // The item's text runs from its fifth data byte to its end.
            from = 8;
            // The length byte may itself be stuffed, so it is decoded first. A length of 10 gives
            // to = 14, and the frame bytes 8 to 13 are hidden.
            to = 4 + unstuffed(data + bytes[3].first, bytes[3].second);
        }
        if (from >= bytes.size())
            continue;
        // The length comes from the data and can point past a packet that was cut short.
        to = std::min(to, bytes.size());
        auto hide = [&](std::size_t k) {
            for (std::size_t w = 0; w < bytes[k].second; ++w)
                mask[bytes[k].first + w] = true;
        };
        hide(0);
        for (std::size_t k = from; k < to; ++k)
            hide(k);
    }
    return mask;
}

} // namespace

// The scanner is handed the address of m_sequence, so m_sequence has to stay declared before it.
// Whether the link may ever send copies is settled here by the mode it is created with.
ISDNTransfer::ISDNTransfer(
    CAPIAccess *access, FehlerMeldung *trace, CapiTraceFile *dataTrace, int repeatMode, const QByteArray &number)
    : ISDNLink(access, 0, 0, 1, trace)
    , m_dataTrace(dataTrace)
    , m_repeatMode(repeatMode)
    , m_hasCopyBuffer(repeatMode != 0)
    , m_scanner(link::LinkLine::Isdn, &m_sequence, kReceiveBufferSize)
    , m_number(number)
{
}

// A link created with mode 2 can go to 0 and back to 2, because m_hasCopyBuffer keeps its first
// value.
void ISDNTransfer::SetRepeatMode(int mode) { m_repeatMode = m_hasCopyBuffer ? mode : 0; }

// The head is a printf format: it takes the length alone when lrb is negative, otherwise the
// length and then lrb. The two must be changed together.
void ISDNTransfer::traceBytes(const char *head, long length, int lrb, const uint8_t *data, std::size_t n, bool sent)
{
    if (!m_dataTrace || !m_dataTrace->IsOpen())
        return;
    if (lrb < 0)
        m_dataTrace->Printf(head, length);
    else
        m_dataTrace->Printf(head, length, lrb);
    const std::vector<bool> mask = secretMask(data, n, sent);
    QByteArray text;
    char b[4];
    for (std::size_t i = 0; i < n; ++i) {
        if (mask[i]) {
            text += "xx ";
        } else {
            std::snprintf(b, sizeof b, "%02x ", data[i]);
            text += b;
        }
        // The break comes after bytes 25, 50 and so on; a block of exactly 25 bytes therefore ends
        // with two newlines.
        if (i % 25 == 24)
            text += '\n';
    }
    text += '\n';
    m_dataTrace->Write(text.constData(), text.size());
}

// Stamps the packet with the next transmit number and keeps the resulting block in m_sendData,
// from which Resend repeats it. The sent flag falls before Send is called, so that an OnAllSent
// during the call is not overwritten.
void ISDNTransfer::SendPacket(const uint8_t *packet, int n)
{
    m_sent = false;
    const uint8_t number = m_sequence.takeTransmit();
    std::vector<uint8_t> one(packet, packet + n);
    // In a packet of 10 bytes the number goes to positions 2 and 8. Anything under 4 bytes has no
    // room for both places and goes out as it is, though a number is still used up.
    if (n >= 4) {
        one[2] = number;
        one[static_cast<std::size_t>(n) - 2] = number;
    }
    // A block of copies larger than the copy buffer goes once from its own.
    if (m_repeatMode != 0 && m_hasCopyBuffer
        && link::RepeatCopyCount(static_cast<std::size_t>(n)) * static_cast<std::size_t>(n) <= kCopyBufferSize)
        m_sendData = link::RepeatBlock(one.data(), one.size());
    else
        m_sendData = std::move(one);
    traceBytes("\nS: %li\n", static_cast<long>(m_sendData.size()), -1, m_sendData.data(), m_sendData.size(), true);
    Send(m_sendData.data(), static_cast<int>(m_sendData.size()));
}

bool ISDNTransfer::Resend()
{
    // The sent flag starts as true, so the test for empty data is what stops a repeat before the
    // first packet.
    if (!m_sent || m_sendData.empty())
        return false;
    m_sent = false;
    if (m_dataTrace && m_dataTrace->IsOpen())
        m_dataTrace->Write("\nNochmal:");
    traceBytes("\nS: %li\n", static_cast<long>(m_sendData.size()), -1, m_sendData.data(), m_sendData.size(), true);
    Send(m_sendData.data(), static_cast<int>(m_sendData.size()));
    return true;
}

// Returns false only when no packet waits. Clearing m_received at the end is what lets
// OnDataReceived feed the scanner again.
bool ISDNTransfer::TakeFrame(std::vector<uint8_t> *frame)
{
    if (!m_received)
        return false;
    frame->clear();
    // A packet the scanner does not hand over still counts as taken: the caller gets true with an
    // empty frame and has to allow for that.
    if (!m_scanner.takeFrame(frame)) {
        frame->clear();
        m_scanner.next();
    }
    m_received = false;
    return true;
}

int ISDNTransfer::OnIncomingCall(
    unsigned, unsigned, const QByteArray &, const QByteArray &calling, const QByteArray &, const QByteArray &)
{
    // Listen copies this number to the port once the call is up.
    m_number = calling;
    return 0;
}

void ISDNTransfer::VerbindungWurdeBeendet(unsigned reason)
{
    ISDNLink::VerbindungWurdeBeendet(reason);
    // An end without a reason gives 0, the same value as before the call. ReceiveData therefore
    // tests for "not 1" rather than for -1.
    m_connectionState = reason ? -1 : 0;
}

void ISDNTransfer::OnB3Up() { m_connectionState = 1; }

void ISDNTransfer::OnAllSent()
{
    // This ends the wait in WriteData, permits the next Resend and starts the repeat interval in
    // ReceiveData.
    m_sent = true;
    TraceLine("\nalles gesendet\n");
}

void ISDNTransfer::OnDataReceived(const unsigned char *data, int length)
{
    // Traced before the check below, so dropped blocks appear in the trace too.
    traceBytes("\nR: %li LRB: %i\n", length, m_sequence.lastReceived(), data, static_cast<std::size_t>(length), false);
    // A packet that waits for the device stays: what comes meanwhile are the
    // exchange's repeats of it.
    if (m_received) {
        ++m_droppedBlocks;
        return;
    }
    m_scanner.feed(data, static_cast<std::size_t>(length));
    // Bytes of the block after a complete packet are dropped.
    if (m_scanner.packetReady())
        m_received = true;
}

TS0Port::TS0Port(const QString &number, Profile *profile, const QString &sharedSettingsPath, WaitContext *wait,
    const TextTable *texts, int timeout, int repeatMode, int maxFrameLength, const S0PortTimes &times)
    : TCommDevice(profile, sharedSettingsPath, wait, texts)
    , m_number(number)
    , m_timeout(timeout)
    , m_repeatMode(repeatMode)
    , m_maxFrameLength(maxFrameLength)
    , m_times(times)
{
}

// Waits for no clearing of the call; Close is the way that does.
TS0Port::~TS0Port() { tearDown(); }

QString TS0Port::reasonText() const { return m_link ? QString::fromUtf8(m_link->ReasonText()) : QString(); }

void TS0Port::raise(int code, const QString &detail) { throw TXErr(code, detail, m_texts); }

// Builds the objects in the order in which they need each other: the traces first, then the access
// that gets the trace. The library files have to be set before the access is created.
void TS0Port::setUp()
{
    const platform::PrivateProfile soft(m_sharedSettings);
    CAPIFunctions::SetLibraryFiles(CapiLibraryFiles::fromSettings(m_sharedSettings));
    const QString folder = m_profile ? QFileInfo(m_profile->path()).absolutePath() : QStringLiteral(".");
    // The object is created with an empty path when the trace is off, because the access and the
    // link are given its pointer either way.
    m_trace = std::make_unique<FehlerMeldung>(
        soft.readInt("interface", "CapiTrace", 0) == 1 ? folder + QStringLiteral("/trace.log") : QString(), m_texts);
    if (soft.readInt("interface", "CapiDataTrace", 0) == 1) {
        m_dataTrace = std::make_unique<CapiTraceFile>();
        if (m_dataTrace->Open(folder + QStringLiteral("/datatrc.log"), CapiTraceFile::kAppend))
            m_dataTrace->Printf("\n****\n**** APPEND at %s...\n****\n", FehlerMeldung::TimeText().constData());
    }
    m_access
        = std::make_unique<CAPIAccess>(soft.readInt("interface", "CapiP1", 20), soft.readInt("interface", "CapiP2", 1),
            soft.readInt("interface", "CapiP3", 7), soft.readInt("interface", "CapiP4", 512), m_trace.get());
    if (!m_access->IsValid()) {
        // Open and Listen call this before their try blocks, so their handlers do not clean up
        // after a failure here.
        tearDown();
        raise(ErrorCode::kCapiInvalid, m_texts ? m_texts->text(DetailText::kCapiAccess) : QString());
    }
}

void TS0Port::makeLink()
{
    m_link = std::make_unique<ISDNTransfer>(
        m_access.get(), m_trace.get(), m_dataTrace.get(), m_repeatMode, m_number.toLocal8Bit());
    // The poller looks m_link up at each run instead of capturing the link, hence the null check
    // inside it. A value of 0 in m_poller means none is registered.
    if (!m_poller)
        m_poller = m_wait->addPoller([this] {
            if (m_link)
                m_link->GetAndDisp();
        });
}

void TS0Port::dropLink()
{
    // The poller goes first, so that no pump calls into a link that is being destroyed.
    if (m_poller)
        m_wait->removePoller(m_poller);
    m_poller = 0;
    m_link.reset();
}

void TS0Port::tearDown()
{
    dropLink();
    m_access.reset();
    m_dataTrace.reset();
    m_trace.reset();
}

void TS0Port::waitTurn(int ms)
{
    // Callers pass the time left to a deadline, which can already be 0 or negative.
    ms = std::max(ms, 1);
    // With a descriptor the wait ends as soon as CAPI has something to read; otherwise the full
    // time is slept. Either way the caller has to pump afterwards.
    const int fd = m_access ? m_access->Fileno() : -1;
    if (fd >= 0)
        m_wait->waitReadable(fd, ms);
    else
        m_wait->sleep(ms);
}

void TS0Port::Poll() { m_wait->pump(); }

// Asks for the clearing and pumps until the call and its PLCI are gone or m_timeout has passed.
// The cancel flag is not checked, because this also runs while a cancel is being handled.
void TS0Port::disconnectAndWait()
{
    if (!m_link)
        return;
    m_link->Disconnect(0);
    const qint64 end = m_wait->now() + m_timeout;
    while ((m_link->ConnectionState() > 0 || m_link->HasPlci()) && m_wait->now() < end) {
        m_wait->pump();
        waitTurn(m_times.capiTurn);
    }
}

// Dials once, or twice when HlcHandler is 1, and returns only with a connection; otherwise it
// throws with everything torn down. An open port is left as it is.
void TS0Port::Open()
{
    if (m_link)
        return;
    platform::PrivateProfile soft(m_sharedSettings);
    if (soft.readInt("interface", "CleanCapi", 0) != 0)
        CAPIAccess::CleanCapi();
    setUp();
    const int hlcHandler = m_profile ? m_profile->GetInt("ISDN", "HlcHandler", 0) : 0;
    const QByteArray msn = soft.readString("interface", "CapiMSN");
    try {
        // CapiSwiz is read anew in each attempt. Starting from 0, the first dial uses Hlc3; on
        // failure 1 is stored and the second dial uses Hlc2. If that fails too, 0 is stored again,
        // so the setting ends as it began. Repeat mode 1 uses the data service in both attempts.
        for (int attempt = 0; attempt < 2; ++attempt) {
            makeLink();
            const int swiz = soft.readInt("interface", "CapiSwiz", 0);
            const unsigned service = m_repeatMode == 1 ? ISDNLinkBase::kServiceData
                : swiz == 1                            ? ISDNLinkBase::kServiceBearerHlc2
                                                       : ISDNLinkBase::kServiceBearerHlc3;
            if (!m_link->Dial(m_number.toLocal8Bit(), service, 0, msn))
                raise(ErrorCode::kCommunication, operationDetail("S0 Open: ", DetailText::kNoIsdnConnection, m_texts));
            const qint64 start = m_wait->now();
            while (m_link->ConnectionState() == 0 && m_wait->now() - start < m_timeout) {
                m_wait->pump();
                checkCancel();
                // Checked again because the pump may have brought the connection, which would make
                // the wait below pointless.
                if (m_link->ConnectionState() != 0)
                    break;
                waitTurn(m_times.capiTurn);
            }
            if (m_link->ConnectionState() == 1 || hlcHandler != 1)
                break;
            if (attempt == 0) {
                if (m_status)
                    m_status->setText(QStringLiteral("Remote compatible..."));
                disconnectAndWait();
                const qint64 end = m_wait->now() + m_times.redialPause;
                // Pumping goes on during the pause so that late messages of the first call are
                // still handled.
                while (m_wait->now() < end) {
                    m_wait->pump();
                    waitTurn(static_cast<int>(std::min<qint64>(m_times.capiTurn, end - m_wait->now())));
                }
            }
            soft.writeInt("interface", "CapiSwiz", swiz == 1 ? 0 : 1);
            // After the second failure the link stays, since its state and reason are read below.
            if (attempt == 0)
                dropLink();
        }
        // -1 means the call ended with a reason; a state still at 0 means the time ran out.
        if (m_link->ConnectionState() == -1)
            raise(ErrorCode::kIsdnEnded, reasonText());
        if (m_link->ConnectionState() != 1)
            raise(ErrorCode::kCommunication, operationDetail("S0 Open: ", DetailText::kNoIsdnConnection, m_texts));
    } catch (...) {
        // A call that still has its PLCI is cleared before its link is destroyed. The tear-down
        // then makes IsOpen false for the caller who catches the exception.
        if (m_link && m_link->HasPlci())
            disconnectAndWait();
        tearDown();
        throw;
    }
}

void TS0Port::Listen(unsigned serviceValue, std::uint32_t serviceFlags, std::uint32_t infoMask, const QByteArray &own)
{
    if (m_link)
        return;
    setUp();
    makeLink();
    try {
        m_link->ListenRequest(serviceValue, serviceFlags, infoMask, own);
        // There is no time limit here: the wait ends with a call, with an ended connection or with
        // the exception of a cancel.
        while (m_link->ConnectionState() == 0) {
            m_wait->pump();
            checkCancel();
            if (m_link->ConnectionState() != 0)
                break;
            waitTurn(m_times.listenTick);
        }
        if (m_link->ConnectionState() != 1)
            raise(ErrorCode::kIsdnEnded, reasonText());
    } catch (...) {
        if (m_link && m_link->HasPlci())
            disconnectAndWait();
        tearDown();
        throw;
    }
    m_number = QString::fromLocal8Bit(m_link->Number());
}

void TS0Port::Close()
{
    if (m_link)
        disconnectAndWait();
    tearDown();
}

void TS0Port::ApplyRepeatTimes()
{
    SetRepeatTimeVersion(m_profile ? m_profile->GetInt("Port", "RepeatTimeVersion", 100) : 100);
    SetRepeatTimeUpdate(m_profile ? m_profile->GetInt("Port", "RepeatTimeUpdate", 2000) : 2000);
}

void TS0Port::SetRepeatMode(int mode)
{
    // The port keeps the mode for the next link as well; the open link may turn it down and stay
    // at 0.
    m_repeatMode = mode;
    if (m_link)
        m_link->SetRepeatMode(mode);
}

// Returns once CAPI has taken the whole block, not when the exchange has answered. The states are
// 1 waiting for the connection, 2 ready to send, 3 handed over and 7 done; 1 to 3 can pass in a
// single turn.
bool TS0Port::WriteData(const uint8_t *frame, int length)
{
    // A closed port (a failed redial) is a gone data connection.
    if (!m_link)
        raise(ErrorCode::kIsdnDataGone, QString());
    if (length < 0)
        return false;
    // Sized per frame: a 4096-byte block stuffs to more than twice 4000.
    m_packet.assign(link::PacketCapacity(static_cast<std::size_t>(length)), 0);
    // The packet is built with number 0; SendPacket puts the real one in.
    const std::size_t n
        = link::BuildPacket(link::LinkLine::Isdn, 0, frame, static_cast<std::size_t>(length), m_packet.data());
    m_waitState = 1;
    const qint64 deadline = m_wait->now() + m_timeout;
    while (m_waitState != 7) {
        m_wait->pump();
        checkCancel();
        if (!m_link->IsB3Up())
            raise(ErrorCode::kIsdnDataGone, reasonText());
        if (m_waitState == 1 && m_link->ConnectionState() == 1)
            m_waitState = 2;
        if (m_waitState == 2) {
            m_link->SendPacket(m_packet.data(), static_cast<int>(n));
            m_waitState = 3;
        }
        if (m_waitState == 3 && m_link->SentFlag()) {
            m_waitState = 7;
            break;
        }
        if (m_wait->now() >= deadline)
            raise(ErrorCode::kCommunication, operationDetail("S0 WriteData: ", DetailText::kNoReplyInTime, m_texts));
        waitTurn(m_times.capiTurn);
    }
    return true;
}

// Waits for one packet and meanwhile repeats the last one sent. The states are 5 waiting, 6 packet
// there, 7 done and 0 timed out. True can come with an empty frame, as TakeFrame explains.
bool TS0Port::ReceiveData(std::vector<uint8_t> *frame)
{
    if (!m_link)
        raise(ErrorCode::kIsdnDataGone, QString());
    qint64 now = m_wait->now();
    qint64 deadline = now + (m_firstWaitDone ? m_timeout : m_times.firstWait);
    // Copies sent in a repeat mode use the short interval, 100 ms by default; single packets use
    // the long one, 2000 ms by default.
    const int interval = m_link->RepeatMode() != 0 ? m_repeatTimeVersion : m_repeatTimeUpdate;
    // The interval counts from when the last copy was handed over completely.
    qint64 resendAt = m_link->SentFlag() ? now + interval : -1;
    m_waitState = 5;
    while (m_waitState != 7 && m_waitState != 0) {
        m_wait->pump();
        now = m_wait->now();
        // -1 means that a copy is still being handed over. If it is finished at 1000 with an
        // interval of 100, the next repeat is due at 1100, and the value returns to -1 until that
        // copy is out as well.
        if (resendAt < 0 && m_link->SentFlag())
            resendAt = now + interval;
        if (resendAt >= 0 && now >= resendAt && !m_link->ReceivedFlag()) {
            if (m_link->Resend()) {
                ++m_resends;
                resendAt = -1;
            }
        }
        checkCancel();
        if (m_link->ConnectionState() != 1)
            raise(ErrorCode::kIsdnEnded, reasonText());
        if (!m_link->IsB3Up())
            raise(ErrorCode::kIsdnDataGone, reasonText());
        if (m_waitState == 5) {
            if (m_link->ReceivedFlag()) {
                m_waitState = 6;
                m_firstWaitDone = true;
            } else if (now >= deadline) {
                // Silence in the very first wait is not yet an error: the receive number is reset
                // once and the wait goes on for m_timeout. A second expiry ends it.
                if (m_firstWaitDone) {
                    m_waitState = 0;
                    break;
                }
                m_firstWaitDone = true;
                deadline = now + m_timeout;
                m_link->Sequence().setResetValue(link::LinkSequence::kResetAfterFirstWait);
                ResetSequence(kReceive);
            }
        }
        if (m_waitState == 6) {
            m_link->TakeFrame(frame);
            m_waitState = 7;
            break;
        }
        // The sleep ends at whichever comes first: the CAPI turn, the deadline or the next repeat.
        // With 4 ms left to the repeat it is 4, not 10.
        qint64 step = std::min<qint64>(m_times.capiTurn, deadline - now);
        if (resendAt >= 0)
            step = std::min(step, resendAt - now);
        waitTurn(static_cast<int>(std::max<qint64>(step, 1)));
    }
    if (m_waitState == 0)
        raise(ErrorCode::kCommunication, operationDetail("S0 ReceiveData: ", DetailText::kNoReplyInTime, m_texts));
    return true;
}

void TS0Port::StepBack(int side)
{
    // The numbers live in the link, so there is nothing to step back without one. Any side other
    // than kTransmit counts as receive.
    if (!m_link)
        return;
    if (side == kTransmit)
        m_link->Sequence().stepBackTransmit();
    else
        m_link->Sequence().stepBackReceive();
}

void TS0Port::ResetSequence(int side)
{
    if (!m_link)
        return;
    if (side == kTransmit)
        m_link->Sequence().resetTransmit();
    else
        m_link->Sequence().resetReceive();
}

} // namespace zq::flash
