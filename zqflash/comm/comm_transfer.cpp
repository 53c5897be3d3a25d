// The transfer layer: frames, acknowledges, NAKs and repetitions, the login
// and the version text.
#include "zqflash/comm/comm_transfer.h"

#include "zqflash/core/itoken.h"

#include <QRegularExpression>

#include <cstdlib>

namespace zq::flash {

namespace {

// Turns items into acknowledged frames and back on top of a TCommDevice. Outgoing items gather in
// m_transmit, are built into m_wire and written as one frame; incoming frames are parsed into
// m_receive and read item by item. A frame that fails its check steps the receive sequence back
// and is answered with a NAK; a NAK from the exchange steps the transmit sequence back. Login
// opens the line and turns the version text into ExchangeInfo. Queued items must be sent or
// cleared before an acknowledge goes out.
const uint8_t kEmptyItem[1] = { 0 };

int leadingNumber(const QByteArray &text) { return std::atoi(text.constData()); }

// Reasons that have a text of their own; the others get the base text.
constexpr int kLoginRefusedReasons = DetailText::kLoginRefusedReasons;
constexpr int kLoginRefusedTextReasons = DetailText::kLoginRefusedTextReasons;

// An access code as error boxes and logs may show it.
QString maskedCode(const QByteArray &field) { return field.isEmpty() ? QString() : QStringLiteral("****"); }

} // namespace

// Puts the arguments in place of the placeholders in order: "Need %d, got %s" with "2" and "1"
// becomes "Need 2, got 1". A placeholder without an argument becomes empty, and surplus arguments
// are appended with a blank before each.
QString fillText(const QString &format, const QStringList &args)
{
    static const QRegularExpression placeholder(QStringLiteral("%l?[sdiuxX]"));
    QString out;
    int at = 0;
    int next = 0;
    auto it = placeholder.globalMatch(format);
    while (it.hasNext()) {
        const auto m = it.next();
        out += format.mid(at, m.capturedStart() - at);
        out += next < args.size() ? args.at(next) : QString();
        ++next;
        at = m.capturedEnd();
    }
    out += format.mid(at);
    for (; next < args.size(); ++next)
        out += QLatin1Char(' ') + args.at(next);
    return out;
}

// BuildFrame gets no buffer size, so m_wire must hold the largest frame: the item capacity and 100
// bytes more. The device must not be null, and it reports to the same status sink.
TCommTransfer::TCommTransfer(
    std::unique_ptr<TCommDevice> device, StatusSink *status, int capacity, const TextTable *texts)
    : m_transmit(capacity)
    , m_receive(link::TFrameBuffer::kReceiveCapacity)
    , m_wire(static_cast<std::size_t>(capacity) + 100)
    , m_status(status)
    , m_device(std::move(device))
    , m_texts(texts)
{
    m_device->setStatus(status);
}

TCommTransfer::~TCommTransfer() = default;

void TCommTransfer::raise(int code, const QString &detail) const { throw TXErr(code, detail, m_texts); }

void TCommTransfer::raise(int code, const char *operation, int textNumber) const
{
    throw TXErr(code, operationDetail(operation, textNumber, m_texts), m_texts);
}

QString TCommTransfer::text(int number) const { return m_texts ? m_texts->text(number) : QString(); }

void TCommTransfer::checkCancel() const
{
    if (m_status && m_status->isCancelled())
        raise(ErrorCode::kCancelled, QString());
}

void TCommTransfer::showStatus(int number) const
{
    if (m_status)
        m_status->setText(text(number));
}

void TCommTransfer::Open()
{
    if (m_device->IsOpen())
        return;
    showStatus(StatusText::kOpeningLine);
    m_device->Open();
}

void TCommTransfer::Close()
{
    showStatus(StatusText::kClosingLine);
    m_device->Close();
}

// Only builds the frame into m_wire; SendFrame clears the items and does the writing. A frame
// without items is refused.
void TCommTransfer::QueueToTransmit()
{
    const std::size_t n = m_transmit.count() > 0 ? m_transmit.BuildFrame(m_wire.data()) : 0;
    if (n == 0)
        raise(ErrorCode::kProtocol, "QueueToTransmit: ", DetailText::kFrameWithoutItems);
    m_wireLength = static_cast<int>(n);
}

void TCommTransfer::writeWire(const char *operation)
{
    if (!m_device->WriteData(m_wire.data(), m_wireLength))
        raise(ErrorCode::kCommunication, operation, DetailText::kWriteFailed);
}

bool TCommTransfer::SendFrame()
{
    QueueToTransmit();
    // The frame is in m_wire now. The items have to go, because a NAK sent from ReceiveAcknowledge
    // is refused while any are queued.
    m_transmit.Clear();
    for (int attempt = 1;; ++attempt) {
        writeWire("SendFrame: ");
        const uint8_t type = ReceiveAcknowledge();
        switch (type) {
        case link::FromExchange::kAck:
        case link::FromExchange::kAckAlternative:
            return true;
        case link::FromExchange::kNak:
            m_device->StepBack(TCommDevice::kTransmit);
            if (attempt >= 4)
                raise(ErrorCode::kCommunication, "SendFrame: ", DetailText::kTooManyRepetitions);
            break;
        case link::FromExchange::kInterrupted:
            raise(ErrorCode::kCommunication, "SendFrame: ", DetailText::kInterrupted);
        case link::FromExchange::kError:
            raise(ErrorCode::kProtocol, "SendFrame: ", DetailText::kUnexpectedReply);
        default:
            SendAcknowledge(link::ToExchange::kAbort, kEmptyItem);
            raise(ErrorCode::kCommunication, "SendFrame: ", DetailText::kUnexpectedReply);
        }
    }
}

// Returns how many frames this call sent. Mode 0 flushes queued items, then sends this one alone,
// giving 2 or 1. Mode 1 queues and sends only when the new item no longer fits, so its last frame
// waits for a later mode 0 call or SendFrame. Any other mode does nothing beyond the cancel check.
int TCommTransfer::PutItem(uint8_t type, const uint8_t *item, int mode)
{
    checkCancel();
    int sent = 0;
    if (mode == 0) {
        if (m_transmit.count() > 0) {
            SendFrame();
            ++sent;
        }
        m_transmit.Clear();
        m_transmit.AppendItem(item);
        m_transmit.setType(type);
        SendFrame();
        return sent + 1;
    }
    if (mode == 1) {
        if (!m_transmit.Fits(item[0]) && m_transmit.count() > 0) {
            SendFrame();
            ++sent;
        }
        if (!m_transmit.AppendItem(item))
            raise(ErrorCode::kProtocol, "QueueToTransmit: ", DetailText::kItemsPending);
        m_transmit.setType(type);
    }
    return sent;
}

// length may be 0 or 1, as the item built here has room for one data byte.
bool TCommTransfer::SendAcknowledge(uint8_t type, int length, uint8_t byte)
{
    const uint8_t item[2] = { static_cast<uint8_t>(length), byte };
    return SendAcknowledge(type, length == 0 ? kEmptyItem : item);
}

// Sends a single-item frame and does not wait for an acknowledge. It overwrites m_wire, which is
// what ReceiveItem writes again when the exchange answers with a NAK.
bool TCommTransfer::SendAcknowledge(uint8_t type, const uint8_t *item)
{
    if (m_transmit.count() > 0)
        raise(ErrorCode::kProtocol, "SendAcknowledge: ", DetailText::kItemsPending);
    m_transmit.Clear();
    m_transmit.AppendItem(item);
    m_transmit.setType(type);
    m_wireLength = static_cast<int>(m_transmit.BuildFrame(m_wire.data()));
    m_transmit.Clear();
    writeWire("SendAcknowledge: ");
    return true;
}

// Hands back only the type; items in the reply are dropped. Unread items of an earlier frame are
// an error, since parsing the reply would lose them.
uint8_t TCommTransfer::ReceiveAcknowledge()
{
    if (m_receive.count() > 0 && m_receive.NextItem() != nullptr)
        raise(ErrorCode::kProtocol, "ReceiveAcknowledge: ", DetailText::kItemsPendingToo);
    std::vector<uint8_t> frame;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!m_device->ReceiveData(&frame))
            raise(ErrorCode::kCommunication, "ReceiveAcknowledge: ", DetailText::kNoReplyInTime);
        if (m_receive.Parse(frame.data(), frame.size())) {
            const uint8_t type = m_receive.type();
            m_receive.Clear();
            return type;
        }
        m_receive.Clear();
        // The exchange's repetition of this packet has to pass the check.
        m_device->StepBack(TCommDevice::kReceive);
        SendAcknowledge(link::ToExchange::kNak, kEmptyItem);
    }
    raise(ErrorCode::kCommunication, "ReceiveAcknowledge: ", DetailText::kTooManyRepetitions);
}

void TCommTransfer::Receive()
{
    std::vector<uint8_t> frame;
    for (int attempt = 0; attempt < 5; ++attempt) {
        // On success the items stay in m_receive for ReceiveItem. Every failed attempt is answered
        // with a NAK, the fifth one too.
        if (m_device->ReceiveData(&frame) && m_receive.Parse(frame.data(), frame.size()))
            return;
        m_receive.Clear();
        m_device->StepBack(TCommDevice::kReceive);
        SendAcknowledge(link::ToExchange::kNak, kEmptyItem);
    }
    raise(ErrorCode::kCommunication, "Receive: ", DetailText::kTooManyRepetitions);
}

// Items left from the last frame come first, without touching the line. The type returned is that
// of the frame, so it repeats for each of its items.
uint8_t TCommTransfer::ReceiveItem(const uint8_t **item)
{
    checkCancel();
    if (m_receive.count() > 0) {
        if (const uint8_t *next = m_receive.NextItem()) {
            *item = next;
            return m_receive.type();
        }
    }
    int naks = 0;
    for (;;) {
        Receive();
        // A frame without items hands out kEmptyItem, so callers may read the length byte
        // unchecked.
        const uint8_t *first = m_receive.NextItem();
        *item = first ? first : kEmptyItem;
        if (m_receive.type() != link::FromExchange::kNak)
            return m_receive.type();
        // The exchange NAKs the frame that went out last: write it again.
        if (++naks >= 4)
            raise(ErrorCode::kCommunication, "SendFrame: ", DetailText::kTooManyRepetitions);
        m_receive.Clear();
        m_device->StepBack(TCommDevice::kTransmit);
        writeWire("SendFrame: ");
    }
}

// Runs the whole login, on a line that may be open already. It returns once kLoginDone has been
// acknowledged; a TXErr on the way closes the line and is passed on.
void TCommTransfer::Login(int command, ExchangeInfo *info, int code)
{
    try {
        showStatus(StatusText::kOpeningLine);
        Open();
        showStatus(StatusText::kLoggingIn);

        uint8_t item[12] = {};
        // Commands below 256 carry date and time, 11 data bytes; higher ones carry 4, and only
        // their low byte is sent.
        const bool withDate = command < 256;
        item[0] = withDate ? 11 : 4;
        item[1] = static_cast<uint8_t>(command & 0xFF);
        if (code == kNoCode || code < 0 || code > 9999) {
            item[2] = 0xCA;
        } else {
            item[2] = 0xCB;
            // Two decimal digits a byte: code 1234 goes out as 0x12 0x34, code 42 as 0x00 0x42.
            const int d[4] = { code / 1000, code / 100 % 10, code / 10 % 10, code % 10 };
            item[3] = static_cast<uint8_t>(d[0] << 4 | d[1]);
            item[4] = static_cast<uint8_t>(d[2] << 4 | d[3]);
        }
        if (withDate) {
            const QDateTime t = clock();
            item[5] = static_cast<uint8_t>(t.date().year() % 100);
            item[6] = static_cast<uint8_t>(t.date().month());
            item[7] = static_cast<uint8_t>(t.date().day());
            item[8] = static_cast<uint8_t>(t.time().hour());
            item[9] = static_cast<uint8_t>(t.time().minute());
            item[10] = static_cast<uint8_t>(t.time().second());
            item[11] = static_cast<uint8_t>(t.date().dayOfWeek());
        }
        // No acknowledge is awaited: the exchange's answer is the reply itself, and ReceiveItem
        // repeats the login if it is NAKed.
        SendAcknowledge(link::ToExchange::kLogin, item);

        const uint8_t *reply = nullptr;
        const uint8_t type = ReceiveItem(&reply);
        // The length byte counts the data behind it: with length 10 the tail is reply[5] to
        // reply[10], six bytes. Up to length 4 it is empty.
        const int length = reply[0];
        const int reason = length >= 1 ? reply[1] : 0;
        // The item's text from its fifth data byte to its end.
        const QByteArray tail
            = length > 4 ? QByteArray(reinterpret_cast<const char *>(reply + 5), length - 4) : QByteArray();
        switch (type) {
        case link::FromExchange::kLoginRefused: {
            const QString detail = reason <= kLoginRefusedReasons
                ? text(DetailText::kLoginRefusedBase + reason)
                : text(DetailText::kLoginRefusedBase) + QLatin1Char(' ') + QString::number(reason);
            raise(ErrorCode::kLoginRefused, detail);
        }
        case link::FromExchange::kLoginRefusedNoText:
            raise(ErrorCode::kLoginRefusedText, QString());
        case link::FromExchange::kLoginRefusedText: {
            QString detail = reason <= kLoginRefusedTextReasons
                ? text(DetailText::kLoginRefusedTextBase + reason)
                : text(DetailText::kLoginRefusedTextBase) + QLatin1Char(' ') + QString::number(reason);
            if (reason == 1 && length > 2) {
                iToken fields(tail);
                const QByteArray sent = fields.Next("\t").value_or(QByteArray());
                const QByteArray stored = fields.Next("\t").value_or(QByteArray());
                // The fields hold access codes, the stored one too: the
                // detail says that they differ, never what they are.
                detail += QStringLiteral("\nSent: ") + maskedCode(sent) + QStringLiteral("\nStored: ")
                    + maskedCode(stored);
            }
            // With reloginFlag set this refusal counts as a login: it is confirmed, and fixed
            // values fill info instead of a version text.
            if (!reloginFlag)
                raise(ErrorCode::kLoginRefusedText, detail);
            PutItem(link::ToExchange::kLoginDone, kEmptyItem, 0);
            *info = ExchangeInfo();
            info->pbxType = "M640";
            info->protocolVersion = kProtocol;
            info->minorVersion = 10;
            return;
        }
        case link::FromExchange::kLoginAccepted:
            // Parsed before kLoginDone goes out, so an unusable version text ends in the handler
            // below rather than in a confirmed login.
            getVersionData(info, tail, m_texts);
            PutItem(link::ToExchange::kLoginDone, kEmptyItem, 0);
            return;
        default:
            raise(ErrorCode::kProtocol, "Receive: ", DetailText::kUnexpectedReply);
        }
    } catch (const TXErr &e) {
        if (e.code() == ErrorCode::kCancelled)
            showStatus(StatusText::kCancelled);
        try {
            // Items left by a failed send would make SendAcknowledge refuse.
            m_transmit.Clear();
            SendAcknowledge(link::ToExchange::kBlockMatch, kEmptyItem);
        } catch (const TXErr &) {
            // The line may be the fault; the first error is the one to show.
        }
        if (m_device->IsOpen())
            Close();
        // Rethrows the first error; one caught in the inner handler is finished by then.
        throw;
    }
}

// The version text is tab-separated: type, protocol, minor version, two info texts, then any
// number of flag fields.
void TCommTransfer::getVersionData(ExchangeInfo *info, const QByteArray &versionText, const TextTable *texts)
{
    info->flagM = false;
    info->flagL = 0;
    info->flagS = false;
    info->flagC = false;
    QByteArray text = versionText;
    const int firstTab = text.indexOf('\t');
    const int secondTab = firstTab < 0 ? -1 : text.indexOf('\t', firstTab + 1);
    // Text that ends at its second tab gets blanks, so that there is a third field; blanks read as
    // the number 0.
    if (secondTab >= 0 && secondTab == text.size() - 1)
        text += "    ";
    iToken fields(text);
    const auto cut = [](const QByteArray &f) { return f.left(ExchangeInfo::kTextWidth); };
    const QByteArray type = fields.Next("\t").value_or(QByteArray());
    info->pbxType = type == "R71" ? QByteArray("KR71") : cut(type);
    const auto protocol = fields.Next("\t");
    if (!protocol)
        throw TXErr(ErrorCode::kProtocolFieldMissing,
            operationDetail("getVersionData: ", DetailText::kVersionWithoutProtocol, texts), texts);
    // "0.5" would read as 0 and is mapped to 10; other values keep their low eight bits, so 300
    // becomes 44.
    info->protocolVersion = *protocol == "0.5" ? 10 : static_cast<quint8>(leadingNumber(*protocol));
    const auto minor = fields.Next("\t");
    info->minorVersion = minor ? static_cast<quint8>(leadingNumber(*minor)) : 10;
    info->infoText1 = cut(fields.Next("\t").value_or(QByteArray()));
    info->infoText2 = cut(fields.Next("\t").value_or(QByteArray()));
    info->flagG = false;
    // Several flags may share one field, as each is searched for anywhere in it.
    while (const auto field = fields.Next("\t")) {
        if (field->contains("M=1"))
            info->flagM = true;
        const int l = field->indexOf("L=");
        if (l >= 0)
            info->flagL = l + 2 < field->size() ? field->at(l + 2) : 0;
        if (field->contains("S=1"))
            info->flagS = true;
        if (field->contains("C=1"))
            info->flagC = true;
        const int g = field->indexOf("G=1");
        if (g >= 0) {
            info->flagG = true;
            // "G=1,5,12" gives 5 and 12, "G=1,5" gives 5 and -1, and "G=1" gives -1 twice. Without
            // G=1 both keep their former values, so they count only with flagG set.
            info->gFirst = -1;
            info->gSecond = -1;
            const int c1 = field->indexOf(',', g + 3);
            if (c1 >= 0) {
                const int c2 = field->indexOf(',', c1 + 1);
                info->gFirst = static_cast<qint16>(leadingNumber(field->mid(c1 + 1, c2 < 0 ? -1 : c2 - c1 - 1)));
                // One number only: the second stays unknown.
                if (c2 >= 0)
                    info->gSecond = static_cast<qint16>(leadingNumber(field->mid(c2 + 1)));
            }
        }
    }
}

bool TCommTransfer::CheckProtocol(int version) const
{
    if (version != kProtocol)
        raise(ErrorCode::kProtocolVersion,
            fillText(
                text(DetailText::kProtocolVersionFormat), { QString::number(kProtocol), QString::number(version) }));
    return true;
}

// The copy includes the length byte: an item of 3 data bytes gives 4.
void TCommTransfer::RequestB(QByteArray *out)
{
    SendAcknowledge(link::ToExchange::kRequestB, kEmptyItem);
    const uint8_t *item = nullptr;
    if (ReceiveItem(&item) != link::FromExchange::kRequestBReply)
        raise(ErrorCode::kProtocol, "Receive: ", DetailText::kUnexpectedReply);
    *out = QByteArray(reinterpret_cast<const char *>(item), item[0] + 1);
}

// False means that ask returned nothing; a wrong code throws. A blank code asks nothing. Only the
// first five characters typed are compared, so "12345x" passes for "12345".
bool CodeDialog(const QString &code, const std::function<std::optional<QString>()> &ask, const TextTable *texts)
{
    if (code.trimmed().isEmpty())
        return true;
    const std::optional<QString> input = ask();
    if (!input)
        return false;
    if (input->left(5) != code)
        throw TXErr(ErrorCode::kCodeMismatch, QString(), texts);
    return true;
}

} // namespace zq::flash
