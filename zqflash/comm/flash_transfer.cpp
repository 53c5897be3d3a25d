// Block download, end step and speed switch of an update.
#include "zqflash/comm/flash_transfer.h"

#include "zqflash/link/link_frame.h"

namespace zq::flash {

namespace {

// An item starts with its length byte, so this single zero is an item without payload. The end
// frames, the answers to a block confirm and the abort carry it.
const uint8_t kEmptyItem[1] = { 0 };
constexpr int kImageText = 6004;
constexpr int kAreaConfirmed = 6011;
constexpr int kAreaNotConfirmed = 6012;

} // namespace

TFlashTransfer::TFlashTransfer(
    std::unique_ptr<TCommDevice> device, StatusSink *status, const TextTable *texts, LogSink *log)
    : TCommTransfer(std::move(device), status, kCapacity, texts)
    , m_log(log)
{
}

void TFlashTransfer::log(const QString &line) const
{
    if (m_log)
        m_log->addLine(line);
}

void TFlashTransfer::OpenImage(const QString &path)
{
    // The QFile object serves one area after another, and QFile must not be given a new name while
    // it is open.
    m_image.close();
    m_image.setFileName(path);
    if (!m_image.open(QIODevice::ReadOnly))
        raise(ErrorCode::kImage, fillText(text(kImageText), { path }));
    m_imageSize = m_image.size();
}

uint16_t TFlashTransfer::BlockSum(const uint8_t *data, std::size_t size) { return link::BlockSum(data, size); }

// Block sizes can come from a descriptor or profile, so both are checked before they are used. A
// size of 0 would let Download loop without advancing, and one above kMaxBlock would make
// BuildBlock write past the room its frame of n + 8 bytes needs.
void TFlashTransfer::checkBlockSizes() const
{
    for (const int size : { currentBlockSize, maxBlockSize }) {
        if (size < 1 || size > kMaxBlock)
            raise(ErrorCode::kImage, QStringLiteral("blocksize %1 (1..%2)").arg(size).arg(kMaxBlock));
    }
}

// Reads from the image's current position and notes it first, so that SendBuffer can rewind for a
// repeat. The link checksum comes last because it covers bytes 1 to n + 7. For n = 4096, bytes 3
// and 4 are 0x00 and 0x10, the filler is byte 4103 and the frame is 4104 bytes long.
int TFlashTransfer::BuildBlock(int n)
{
    m_blockPosition = m_image.pos();
    uint8_t *frame = m_wire.data();
    qint64 got = 0;
    while (got < n) {
        const qint64 r = m_image.read(reinterpret_cast<char *>(frame + 7 + got), n - got);
        if (r <= 0)
            break;
        got += r;
    }
    // A short read must never go out with stale bytes that happen to sum up.
    if (got != n)
        raise(ErrorCode::kImage, fillText(text(kImageText), { m_image.fileName() }));
    const uint16_t sum = BlockSum(frame + 7, static_cast<std::size_t>(n));
    frame[1] = link::ToExchange::kDataBlock;
    frame[2] = 0x01;
    frame[3] = static_cast<uint8_t>(n & 0xFF);
    frame[4] = static_cast<uint8_t>(n >> 8);
    frame[5] = static_cast<uint8_t>(sum & 0xFF);
    frame[6] = static_cast<uint8_t>(sum >> 8);
    frame[7 + n] = 0; // filler, inside the checksum
    frame[0] = link::LinkChecksum(frame + 1, static_cast<std::size_t>(n) + 7);
    m_wireLength = n + 8;
    return m_wireLength;
}

// On every false return the image stands at the block's start again, so the next call reads the
// same bytes. Failures that a repeat can't cure leave by exception.
bool TFlashTransfer::SendBuffer(int n)
{
    BuildBlock(n);
    if (!m_device->WriteData(m_wire.data(), m_wireLength))
        raise(ErrorCode::kCommunication, "SendBuffer: ", DetailText::kWriteFailed);
    const uint8_t *item = nullptr;
    uint8_t type = 0;
    try {
        type = ReceiveItem(&item);
    } catch (const TXErr &e) {
        // Only a communication error leads to a repeat; other errors pass through. If 4096 bytes
        // from position 8192 fail, the image goes back to 8192 and the next round sends 64 bytes
        // from there.
        if (e.code() != ErrorCode::kCommunication)
            throw;
        currentBlockSize = kTimeoutBlock;
        m_image.seek(m_blockPosition);
        m_device->StepBack(TCommDevice::kTransmit);
        log(QStringLiteral("Timeout! Using smallest blocksize now!"));
        return false;
    }
    switch (type) {
    case link::FromExchange::kAck:
        // A single acknowledged block is enough to return to the full size, also when SetSpeed
        // started below the maximum.
        if (currentBlockSize < maxBlockSize) {
            log(QStringLiteral("Recovered! Using maximal blocksize now!"));
            currentBlockSize = maxBlockSize;
        }
        return true;
    case link::FromExchange::kBlockConfirm: {
        log(QStringLiteral("BlockConfirm"));
        // The word comes low byte first: 0x34 0x12 is read as 0x1234. A payload shorter than two
        // bytes counts as 0.
        const quint16 value = item[0] >= 2 ? static_cast<quint16>(item[1] | item[2] << 8) : 0;
        if (value == confirmWord) {
            log(QStringLiteral("FlashOK"));
            PutItem(link::ToExchange::kBlockMatch, kEmptyItem, 0);
            return true;
        }
        log(QString::asprintf("FlashError! PC: %.2x PABX: %.2x", confirmWord, value));
        PutItem(link::ToExchange::kBlockMismatch, kEmptyItem, 0);
        m_image.seek(m_blockPosition);
        return false;
    }
    case link::FromExchange::kInterrupted:
        raise(
            ErrorCode::kCommunication, QStringLiteral("Update interrupted by pbx: ") + text(DetailText::kInterrupted));
    case link::FromExchange::kError:
        raise(ErrorCode::kProtocol, "SendBuffer: ", DetailText::kUnexpectedReply);
    default:
        // The exchange is told of the abort before the exception leaves. raise doesn't return, so
        // no case falls into the next.
        SendAcknowledge(link::ToExchange::kAbort, kEmptyItem);
        raise(ErrorCode::kCommunication, "SendBuffer: ", DetailText::kUnexpectedReply);
    }
}

// OpenImage must have run, since it sets the size and the start position. An image of 10000 bytes
// goes out as 4096, 4096 and 1808. An empty one skips the loop and sends just the end frame. An
// area that isn't confirmed is a false result, not an exception.
bool TFlashTransfer::Download(bool lastArea)
{
    checkBlockSizes();
    m_blockNumber = 0;
    m_bytesSent = 0;
    m_failedInARow = 0;
    while (m_bytesSent < m_imageSize) {
        const int n = static_cast<int>(std::min<qint64>(currentBlockSize, m_imageSize - m_bytesSent));
        log(QString::asprintf("Block %li / Bytes %li / DL: %li", long(m_blockNumber), long(m_bytesSent), long(n)));
        if (SendBuffer(n)) {
            ++m_blockNumber;
            m_bytesSent += n;
            m_failedInARow = 0;
        } else if (++m_failedInARow > kMaxRepeats) {
            raise(ErrorCode::kCommunication, "SendBuffer: ", DetailText::kTooManyRepetitions);
        }
        // The loop runs only with a size above zero, so the division holds. Multiplying first, in
        // 64 bits, keeps the percentage from being cut to 0.
        if (m_status)
            m_status->setProgress(static_cast<int>(m_bytesSent * 100 / m_imageSize));
    }
    bool result = false;
    for (int attempt = 0;; ++attempt) {
        if (attempt > kMaxRepeats)
            raise(ErrorCode::kCommunication, "Download: ", DetailText::kTooManyRepetitions);
        SendAcknowledge(lastArea ? link::ToExchange::kLastAreaEnd : link::ToExchange::kAreaEnd, kEmptyItem);
        const uint8_t *item = nullptr;
        // An acknowledge ends the step whatever its verdict; only a first payload byte of 1
        // confirms the area. Another frame type sends the end frame again, up to five times in
        // all.
        if (ReceiveItem(&item) == link::FromExchange::kAck) {
            result = item[0] >= 1 && item[1] == 1;
            log(text(result ? kAreaConfirmed : kAreaNotConfirmed));
            break;
        }
        log(QStringLiteral("Päng??"));
    }
    m_image.close();
    return result;
}

// On a serial line the switch command must go out at the old speed, before the port is closed and
// reopened with the new one. Other devices just get their block sizes.
void TFlashTransfer::SetSpeed(const QString &speedText, int speedIndex)
{
    const int info = m_descriptor ? m_descriptor->GetInt("INFO", "blocksize", kSerialBlock) : kSerialBlock;
    if (m_device->Type() == TCommDevice::kSerial) {
        maxBlockSize = kSerialBlock;
        currentBlockSize = info;
        checkBlockSizes();
        SendAcknowledge(link::ToExchange::kSpeedSwitch, 1, static_cast<uint8_t>(speedIndex));
        m_device->Close();
        Wait(switchPause);
        const QString name = m_device->Name();
        const int colon = name.indexOf(QLatin1Char(':'));
        // Everything up to the colon is kept: "COM3:9600,n,8,2" with the text "115200" becomes
        // "COM3:115200,n,8,2".
        const QString settings = name.left(colon + 1) + speedText + QStringLiteral(",n,8,2");
        if (auto *port = dynamic_cast<TComPort *>(m_device.get()))
            port->SetSettings(settings);
        m_device->Open();
        return;
    }
    const int port
        = m_device->profile() ? m_device->profile()->GetInt("Port", "blocksize", kSerialBlock) : kSerialBlock;
    // The descriptor's size goes before the device profile's, and 4096 applies when neither has
    // one.
    maxBlockSize = m_descriptor ? m_descriptor->GetInt("INFO", "blocksize", port) : port;
    currentBlockSize = maxBlockSize;
    checkBlockSizes();
}

// Sleeps in slices of at most 10 ms, so that polling, events and the cancel check go on during the
// pause. The last slice is cut to the time left.
void TFlashTransfer::Wait(int ms)
{
    WaitContext *wait = m_device->waitContext();
    const qint64 end = wait->now() + ms;
    for (qint64 now = wait->now(); now < end; now = wait->now()) {
        m_device->Poll();
        wait->pump();
        checkCancel();
        wait->sleep(static_cast<int>(std::min<qint64>(10, end - now)));
    }
}

} // namespace zq::flash
