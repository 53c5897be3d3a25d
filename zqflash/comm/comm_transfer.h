// TCommTransfer: the exchange link on top of one device. It collects items
// into link frames, writes them, waits for and checks acknowledges, receives
// reply frames, answers bad ones with NAK, repeats frames the exchange NAKs,
// logs in with the access code and the clock, and reads the exchange's
// version text. Every failure is a thrown TXErr.
#pragma once

#include "zqflash/comm/comm_device.h"
#include "zqflash/core/txerr.h"
#include "zqflash/link/link_frame.h"

#include <QByteArray>
#include <QDateTime>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zq::flash {

// What the login learns about the exchange (kept by the job).
struct ExchangeInfo
{
    static constexpr int kTextWidth = 19;
    QByteArray pbxType;
    QByteArray infoText1;
    QByteArray infoText2;
    quint8 protocolVersion = 0;
    quint8 minorVersion = 0;
    char flagL = 0;
    bool flagM = false;
    bool flagG = false;
    qint16 gSecond = -1;
    qint16 gFirst = -1;
    bool flagS = false;
    bool flagC = false;
};

// Fills %s, %d, %i, %u, %li and %x-like placeholders of a language text in
// order with the arguments; a text without placeholders gets them appended
// after a blank.
QString fillText(const QString &format, const QStringList &args);

class TCommTransfer
{
public:
    static constexpr int kLoginCommand = 0x68;
    static constexpr int kNoCode = 0xFFFF;
    static constexpr int kProtocol = 21;

    // Takes the device (owned), the progress dialog (may be null), which
    // the device polls for the cancel, and the transmit frame's capacity.
    TCommTransfer(std::unique_ptr<TCommDevice> device, StatusSink *status, int capacity, const TextTable *texts);
    virtual ~TCommTransfer();

    void Open();
    void Close();
    void QueueToTransmit();
    bool SendFrame();
    int PutItem(uint8_t type, const uint8_t *item, int mode);
    bool SendAcknowledge(uint8_t type, int length, uint8_t byte);
    bool SendAcknowledge(uint8_t type, const uint8_t *item);
    uint8_t ReceiveAcknowledge();
    void Receive();
    // The next item of the received frame (pointing at its length byte),
    // receiving a frame first when none is left; returns the frame type.
    uint8_t ReceiveItem(const uint8_t **item);
    void Login(int command, ExchangeInfo *info, int code);
    static void getVersionData(ExchangeInfo *info, const QByteArray &text, const TextTable *texts);
    bool CheckProtocol(int version) const;
    // Frame 0x42; the first item of the 0x42 reply, with its length byte.
    void RequestB(QByteArray *out);

    TCommDevice *device() const { return m_device.get(); }
    StatusSink *status() const { return m_status; }
    const TextTable *texts() const { return m_texts; }
    const uint8_t *wire() const { return m_wire.data(); }
    int wireLength() const { return m_wireLength; }

    int reloginFlag = 0;
    // The PC's local clock of the login item.
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };

protected:
    [[noreturn]] void raise(int code, const QString &detail) const;
    [[noreturn]] void raise(int code, const char *operation, int text) const;
    void checkCancel() const;
    void showStatus(int text) const;
    QString text(int number) const;
    // Writes the wire buffer again; 1008 with the operation name on failure.
    void writeWire(const char *operation);

    link::TFrameBuffer m_transmit;
    link::TFrameBuffer m_receive;
    std::vector<uint8_t> m_wire;
    int m_wireLength = 0;
    StatusSink *m_status;
    std::unique_ptr<TCommDevice> m_device;
    const TextTable *m_texts;
};

// The access-code dialog: an empty or blank code passes at once; ask
// returns the input (at most 5 characters) or nothing on cancel; an input
// that differs is 1019 with an empty detail.
bool CodeDialog(const QString &code, const std::function<std::optional<QString>()> &ask, const TextTable *texts);

} // namespace zq::flash
