// CSerialPort: the flasher's exported serial-port class over termios. The
// port is opened raw, 8 data bits, no parity, one stop bit, no flow control,
// non-blocking and exclusive; reads return at once with what is queued and
// writes wait for the line at most the write time-out.
//
// Methods keep the Win32 habit: the last error is 0 after success and the
// errno of the failure otherwise. The Win32-only parts (overlapped records,
// the comm thread, comm configuration records) have no counterpart here.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace zq::platform {

class CSerialPort
{
public:
    // EscapeCommFunction codes.
    enum Escape {
        kSetXoff = 1,
        kSetXon = 2,
        kSetRts = 3,
        kClrRts = 4,
        kSetDtr = 5,
        kClrDtr = 6,
        kSetBreak = 8,
        kClrBreak = 9
    };
    // SetFlowControl flag bits.
    enum Flow { kFlowDsrDtr = 0x01, kFlowCtsRts = 0x02, kFlowXonXoff = 0x10 };
    // GetCommModemStatus bits.
    enum Modem { kCtsOn = 0x10, kDsrOn = 0x20, kRingOn = 0x40, kRlsdOn = 0x80 };

    // The device of a port name: the configured path when there is one, else
    // "COMn" is /dev/ttyS(n-1); any other name is taken as a path.
    static QString devicePath(const QString &portName, const QByteArray &configuredPath = QByteArray());
    // True for the rates termios knows (50 .. 4000000).
    static bool isStandardRate(int rate);

    // Opens the device and sets 9600 baud raw 8N1 without flow control; on
    // failure lastError() is set and the port stays closed.
    explicit CSerialPort(const QString &device);
    ~CSerialPort();
    CSerialPort(const CSerialPort &) = delete;
    CSerialPort &operator=(const CSerialPort &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    int handle() const { return m_fd; }
    int lastError() const { return m_lastError; }
    QString errorString() const;

    // Standard rates only; another is EINVAL.
    bool SetBaudRate(int rate);
    int baudRate() const { return m_rate; }
    // Parity 'n', 'e', 'o' (checking switched on with parity), 7 or 8 data
    // bits, 1 or 2 stop bits.
    bool SetParityDataStop(char parity, int dataBits, int stopBits);
    // kFlowCtsRts maps to CRTSCTS, kFlowXonXoff to IXON/IXOFF with the two
    // characters; limits and DSR/DTR handshakes have no termios form.
    bool SetFlowControl(int flags, char xonChar = 0x11, char xoffChar = 0x13);
    // Total write time-out: constant + multiplier per byte, in ms; 0 writes
    // only what fits at once.
    void SetWriteTimeouts(int multiplier, int constant);

    // Reads what is queued (at most size bytes); with waitForAll blocks until
    // size bytes came. Returns the bytes read; 0 with lastError() set on a
    // read error or a hung-up line (EIO).
    int ReadCommBlock(uint8_t *buffer, int size, bool waitForAll = false);
    // Writes within the write time-out; returns the bytes written (fewer
    // than asked with lastError() ETIMEDOUT or the write error).
    int WriteCommBlock(const uint8_t *buffer, int size);

    bool PurgeComm(); // drops both queues
    bool SetCommBreak();
    bool ClearCommBreak();
    bool EscapeCommFunction(int function);
    bool GetCommModemStatus(unsigned *status);
    bool TransmitCommChar(char c);

private:
    bool fail();
    bool succeed();

    int m_fd = -1;
    int m_lastError = 0;
    int m_rate = 9600;
    int m_writeMultiplier = 0;
    int m_writeConstant = 1000;
};

} // namespace zq::platform
