// The line under the transfer layer: TCommDevice opens and closes it, sends
// one link frame as one link packet, waits for the next accepted packet and
// hands back its unstuffed frame, keeps the sequence numbers and resends its
// last packet on its own while it waits. TComPort is the serial line over
// CSerialPort; the ISDN line implements the same interface.
#pragma once

#include "zqflash/core/job_interfaces.h"
#include "zqflash/core/profile.h"
#include "zqflash/link/link_packet.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace zq::platform {
class CSerialPort;
}

namespace zq::flash {

class TCommDevice
{
public:
    enum Side { kTransmit = 1, kReceive = 2 };
    enum Kind { kSerial = 1, kIsdn = 2 };

    // profile: "zqflash.ini"; wait: the clock and pump of every wait; texts:
    // the language module (may be null).
    TCommDevice(Profile *profile, const QString &sharedSettingsPath, WaitContext *wait, const TextTable *texts);
    virtual ~TCommDevice();

    virtual void Open() = 0;
    virtual void Close() = 0;
    // Writes one frame as one packet; false when the line failed.
    virtual bool WriteData(const uint8_t *frame, int length) = 0;
    virtual bool WriteByte(uint8_t byte) = 0;
    // Waits for the next accepted packet and hands out its unstuffed frame;
    // throws 1008 at the deadline, 1013 on cancel.
    virtual bool ReceiveData(std::vector<uint8_t> *frame) = 0;
    virtual void Poll() = 0;
    virtual int Type() const = 0;
    virtual bool IsOpen() const = 0;
    virtual void StepBack(int side) = 0;
    virtual void ResetSequence(int side) = 0;
    virtual void Abort() = 0;
    virtual QString Name() const = 0;
    // Takes the resend intervals of "zqflash.ini" ([Port]) for an update run.
    virtual void ApplyRepeatTimes() { }
    // Switches the line's repeat mode (0 off); a line without one ignores it.
    virtual void SetRepeatMode(int) { }

    void setStatus(StatusSink *status) { m_status = status; }
    StatusSink *status() const { return m_status; }
    Profile *profile() const { return m_profile; }
    const QString &sharedSettingsPath() const { return m_sharedSettings; }
    WaitContext *waitContext() const { return m_wait; }
    const TextTable *texts() const { return m_texts; }

protected:
    // Error 1013 with an empty detail when the user cancelled.
    void checkCancel() const;

    Profile *m_profile;
    QString m_sharedSettings;
    WaitContext *m_wait;
    const TextTable *m_texts;
    StatusSink *m_status = nullptr;
};

// Times of the serial line, in ms. The defaults are the flasher's; tests
// shorten them.
struct ComPortTimes
{
    int receiveTimeout = 60000; // wait for a packet after the first wait
    int firstWait = 1000; // the first wait of the device's life
    int repeatTime = 3000; // first resend, after the packet left the line
    int resendInterval = 3000; // every further resend
    int writeTimeout = 1000; // a write without progress for this long fails
    int closePause = 1000; // before the port is closed
    int waitStep = 20; // longest block in poll() between pumps
};

class TComPort : public TCommDevice
{
public:
    TComPort(const QString &settings, Profile *profile, const QString &sharedSettingsPath, WaitContext *wait,
        const TextTable *texts, const ComPortTimes &times = ComPortTimes(), int receiveBufferSize = 1024,
        int writeChunk = 256, int spareSize = 256);
    ~TComPort() override;

    void Open() override;
    void Close() override;
    bool WriteData(const uint8_t *frame, int length) override;
    bool WriteByte(uint8_t byte) override;
    bool ReceiveData(std::vector<uint8_t> *frame) override;
    void Poll() override { }
    int Type() const override { return kSerial; }
    bool IsOpen() const override { return m_port != nullptr; }
    void StepBack(int side) override;
    void ResetSequence(int side) override;
    void Abort() override;
    QString Name() const override { return m_settings; }
    // RepeatTimeSerial, default 3000.
    void ApplyRepeatTimes() override;

    void SetRepeatTime(int ms) { m_times.repeatTime = ms; }
    // Takes effect at the next Open.
    void SetSettings(const QString &settings) { m_settings = settings; }

    const link::LinkSequence &sequence() const { return m_sequence; }
    bool firstWaitDone() const { return m_firstWaitDone; }
    int baudRate() const { return m_baud; }
    const ComPortTimes &times() const { return m_times; }
    // Resends made by the waits so far.
    int resends() const { return m_resends; }

private:
    bool sendPacket();
    [[noreturn]] void raise(int code, const QString &detail) const;

    QString m_settings;
    ComPortTimes m_times;
    std::unique_ptr<platform::CSerialPort> m_port;
    int m_receiveBufferSize;
    int m_writeChunk;
    int m_spareSize;
    std::vector<uint8_t> m_packet; // the last packet written, for resending
    std::size_t m_packetLength = 0;
    std::vector<uint8_t> m_pending; // bytes read but not yet scanned
    link::LinkSequence m_sequence;
    link::PacketScanner m_scanner;
    bool m_firstWaitDone = false;
    int m_baud = 9600;
    qint64 m_lineFree = 0; // when the last packet has left the line
    int m_resends = 0;
};

} // namespace zq::flash
