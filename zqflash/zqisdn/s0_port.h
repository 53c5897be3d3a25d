// The ISDN device: TS0Port reaches the exchange over a CAPI 2.0 B channel,
// by dialling its number or by taking its call, and carries link packets in
// B3 blocks. The call itself is an ISDNTransfer, the ISDN link with the
// packet sequence numbers, the repeat mode, the receive scanner and the data
// trace. Every wait polls the clock, lets the link handle its CAPI messages
// (a poller of the wait context) and checks the cancel flag.
#pragma once

#include "zqflash/comm/comm_device.h"
#include "zqflash/link/link_packet.h"
#include "zqflash/zqisdn/isdn_link.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

namespace zq::flash {

class CAPIAccess;
class CapiTraceFile;
class FehlerMeldung;

class ISDNTransfer : public ISDNLink
{
public:
    static constexpr int kCopyBufferSize = 1024;
    static constexpr std::size_t kReceiveBufferSize = 8192;

    // dataTrace may be null (no data trace); not owned.
    ISDNTransfer(
        CAPIAccess *access, FehlerMeldung *trace, CapiTraceFile *dataTrace, int repeatMode, const QByteArray &number);

    // Sends the packet of n bytes (03 02 S ... S 0D) under the next number.
    void SendPacket(const uint8_t *packet, int n);
    // Sends the last packet again unchanged; false while the previous copy
    // is still being handed to CAPI.
    bool Resend();

    int ConnectionState() const { return m_connectionState; }
    bool SentFlag() const { return m_sent; }
    bool ReceivedFlag() const { return m_received; }
    // The waiting packet's unstuffed frame; clears the received flag.
    bool TakeFrame(std::vector<uint8_t> *frame);
    int RepeatMode() const { return m_repeatMode; }
    // A link created in mode 0 is never switched on.
    void SetRepeatMode(int mode);
    link::LinkSequence &Sequence() { return m_sequence; }
    const QByteArray &Number() const { return m_number; }
    // Blocks dropped because a packet was still waiting for the device.
    int DroppedBlocks() const { return m_droppedBlocks; }
    // Bytes of the last packet (or its copies) as handed to CAPI.
    int SendLength() const { return static_cast<int>(m_sendData.size()); }

protected:
    int OnIncomingCall(unsigned service, unsigned additionalService, const QByteArray &called,
        const QByteArray &calling, const QByteArray &typeText, const QByteArray &subaddress) override;
    void VerbindungWurdeBeendet(unsigned reason) override;
    void OnB3Up() override;
    void OnAllSent() override;
    void OnDataReceived(const unsigned char *data, int length) override;

private:
    void traceBytes(const char *head, long length, int lrb, const uint8_t *data, std::size_t n, bool sent);

    CapiTraceFile *m_dataTrace;
    int m_repeatMode;
    bool m_hasCopyBuffer;
    link::LinkSequence m_sequence;
    link::PacketScanner m_scanner;
    int m_connectionState = 0;
    bool m_sent = true;
    bool m_received = false;
    std::vector<uint8_t> m_sendData;
    QByteArray m_number;
    int m_droppedBlocks = 0;
};

// Waits of the ISDN device in ms; tests keep the defaults on a fake clock.
struct S0PortTimes
{
    int firstWait = 9000; // the first receive of the device's life
    int redialPause = 3000; // after the failed first dial
    int listenTick = 1000; // the listen wait wakes this often
    int capiTurn = 10; // longest block between two looks at CAPI
};

class TS0Port : public TCommDevice
{
public:
    TS0Port(const QString &number, Profile *profile, const QString &sharedSettingsPath, WaitContext *wait,
        const TextTable *texts, int timeout = 60000, int repeatMode = 2, int maxFrameLength = 4000,
        const S0PortTimes &times = S0PortTimes());
    ~TS0Port() override;

    void Open() override;
    void Close() override;
    bool WriteData(const uint8_t *frame, int length) override;
    bool WriteByte(uint8_t) override { return true; }
    bool ReceiveData(std::vector<uint8_t> *frame) override;
    void Poll() override;
    int Type() const override { return kIsdn; }
    bool IsOpen() const override { return m_link != nullptr; }
    void StepBack(int side) override;
    void ResetSequence(int side) override;
    void Abort() override { }
    QString Name() const override { return m_number; }

    // Waits for the exchange's call; afterwards Name() is the caller's number.
    void Listen(unsigned serviceValue, std::uint32_t serviceFlags, std::uint32_t infoMask, const QByteArray &own);

    void SetRepeatTimeVersion(int ms) { m_repeatTimeVersion = ms; }
    void SetRepeatTimeUpdate(int ms) { m_repeatTimeUpdate = ms; }
    // RepeatTimeVersion (default 100) and RepeatTimeUpdate (default 2000).
    void ApplyRepeatTimes() override;
    int RepeatTimeVersion() const { return m_repeatTimeVersion; }
    int RepeatTimeUpdate() const { return m_repeatTimeUpdate; }
    // Sets the mode on the port and on an open link.
    void SetRepeatMode(int mode) override;
    int RepeatMode() const { return m_repeatMode; }
    int Timeout() const { return m_timeout; }
    bool FirstWaitDone() const { return m_firstWaitDone; }
    ISDNTransfer *Link() const { return m_link.get(); }
    // Resends made by the receive waits so far.
    int Resends() const { return m_resends; }

private:
    void setUp();
    void makeLink();
    void dropLink();
    void tearDown();
    void waitTurn(int ms);
    void disconnectAndWait();
    [[noreturn]] void raise(int code, const QString &detail);
    QString reasonText() const;

    QString m_number;
    int m_timeout;
    int m_repeatMode;
    int m_maxFrameLength;
    S0PortTimes m_times;
    int m_repeatTimeVersion = 100;
    int m_repeatTimeUpdate = 2000;
    bool m_firstWaitDone = false;
    int m_waitState = 0;
    int m_resends = 0;
    std::vector<uint8_t> m_packet;
    std::unique_ptr<FehlerMeldung> m_trace;
    std::unique_ptr<CapiTraceFile> m_dataTrace;
    std::unique_ptr<CAPIAccess> m_access;
    std::unique_ptr<ISDNTransfer> m_link;
    int m_poller = 0;
};

} // namespace zq::flash
