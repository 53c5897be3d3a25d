// The serial port over termios.
#include "platform/serial_port.h"

#include <QElapsedTimer>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace zq::platform {

namespace {

// Pairs a plain baud number with the constant termios wants for it; the two need not be equal, so
// a number can't be handed to cfsetispeed directly.
struct Rate
{
    int rate;
    speed_t code;
};

// The one list behind both isStandardRate() and SetBaudRate(): a rate missing here is refused by
// both, whatever the driver could do.
constexpr Rate kRates[] = { { 50, B50 }, { 75, B75 }, { 110, B110 }, { 134, B134 }, { 150, B150 }, { 200, B200 },
    { 300, B300 }, { 600, B600 }, { 1200, B1200 }, { 1800, B1800 }, { 2400, B2400 }, { 4800, B4800 }, { 9600, B9600 },
    { 19200, B19200 }, { 38400, B38400 }, { 57600, B57600 }, { 115200, B115200 }, { 230400, B230400 },
    { 460800, B460800 }, { 500000, B500000 }, { 576000, B576000 }, { 921600, B921600 }, { 1000000, B1000000 },
    { 1152000, B1152000 }, { 1500000, B1500000 }, { 2000000, B2000000 }, { 2500000, B2500000 }, { 3000000, B3000000 },
    { 3500000, B3500000 }, { 4000000, B4000000 } };

// Leaves *code untouched when the rate is not listed, so callers may use it only after true.
bool rateCode(int rate, speed_t *code)
{
    for (const Rate &r : kRates) {
        if (r.rate == rate) {
            *code = r.code;
            return true;
        }
    }
    return false;
}

} // namespace

QString CSerialPort::devicePath(const QString &portName, const QByteArray &configuredPath)
{
    // A configured path that is blank after trimming counts as none.
    if (!configuredPath.trimmed().isEmpty())
        return QString::fromLocal8Bit(configuredPath.trimmed());
    // "COM3" gives n = 3 and so /dev/ttyS2. "COM0" and "COMx" fail the number test and fall
    // through to be returned unchanged.
    if (portName.startsWith(QLatin1String("COM"), Qt::CaseInsensitive)) {
        bool ok = false;
        const int n = portName.mid(3).toInt(&ok);
        if (ok && n >= 1)
            return QStringLiteral("/dev/ttyS%1").arg(n - 1);
    }
    return portName;
}

bool CSerialPort::isStandardRate(int rate)
{
    speed_t code;
    return rateCode(rate, &code);
}

CSerialPort::CSerialPort(const QString &device)
{
    // O_NONBLOCK keeps open() from waiting for carrier and lets the read and write loops do their
    // own waiting. O_NOCTTY stops the line from becoming the controlling terminal, and O_CLOEXEC
    // keeps the descriptor out of programs started later.
    m_fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0) {
        fail();
        return;
    }
    // Not shared: a second open of the line fails while we hold it.
    ::ioctl(m_fd, TIOCEXCL);
    termios t {};
    if (::tcgetattr(m_fd, &t) != 0) {
        // Recorded before close(), which could overwrite errno.
        fail();
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    ::cfmakeraw(&t);
    // CSIZE is a mask over several bits, so it must be cleared before CS8 is set. cfmakeraw leaves
    // the stop bits and CRTSCTS as the previous user had them.
    t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    // CREAD enables the receiver; CLOCAL ignores the modem control lines, so a three-wire cable
    // without carrier works.
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    // With both at 0 a read never waits for bytes; ReadCommBlock() relies on this and waits in
    // poll() instead.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    ::cfsetispeed(&t, B9600);
    ::cfsetospeed(&t, B9600);
    if (::tcsetattr(m_fd, TCSANOW, &t) != 0) {
        fail();
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    ::tcflush(m_fd, TCIOFLUSH);
    m_lastError = 0;
}

CSerialPort::~CSerialPort()
{
    // Output not yet sent is discarded here. WriteCommBlock() counts bytes the driver accepted,
    // not bytes that left the line, so destroying the port right after a write can lose its tail.
    if (m_fd >= 0) {
        ::tcflush(m_fd, TCIOFLUSH);
        ::close(m_fd);
    }
}

QString CSerialPort::errorString() const { return QString::fromLocal8Bit(std::strerror(m_lastError)); }

// Must run directly after the failed call, while errno is still its own. An errno of 0 becomes
// EIO, so a failure never looks like success in lastError().
bool CSerialPort::fail()
{
    m_lastError = errno ? errno : EIO;
    return false;
}

bool CSerialPort::succeed()
{
    m_lastError = 0;
    return true;
}

// Looks the rate up before touching the port, then changes only the speeds in the current
// settings, so parity and flow control survive.
bool CSerialPort::SetBaudRate(int rate)
{
    m_lastError = 0;
    speed_t code;
    if (!rateCode(rate, &code)) {
        m_lastError = EINVAL;
        return false;
    }
    termios t {};
    if (m_fd < 0 || ::tcgetattr(m_fd, &t) != 0)
        return m_fd < 0 ? (m_lastError = EBADF, false) : fail();
    ::cfsetispeed(&t, code);
    ::cfsetospeed(&t, code);
    if (::tcsetattr(m_fd, TCSANOW, &t) != 0)
        return fail();
    // Set only once the driver took the speed; after a failure baudRate() still gives the previous
    // one.
    m_rate = rate;
    return succeed();
}

// Edits a local copy of the settings and applies it in one tcsetattr at the end, so a bad argument
// returns EINVAL with the line unchanged. For example 'e', 7, 2 yields CS7, CSTOPB and PARENB,
// with INPCK on.
bool CSerialPort::SetParityDataStop(char parity, int dataBits, int stopBits)
{
    m_lastError = 0;
    termios t {};
    if (m_fd < 0 || ::tcgetattr(m_fd, &t) != 0)
        return m_fd < 0 ? (m_lastError = EBADF, false) : fail();
    if ((dataBits != 7 && dataBits != 8) || (stopBits != 1 && stopBits != 2)) {
        m_lastError = EINVAL;
        return false;
    }
    // PARODD is cleared too, or going from odd to even would leave odd parity set.
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB);
    t.c_cflag |= dataBits == 7 ? CS7 : CS8;
    if (stopBits == 2)
        t.c_cflag |= CSTOPB;
    switch (parity) {
    case 'n':
    case 'N':
        t.c_iflag &= ~INPCK;
        break;
    case 'e':
    case 'E':
        t.c_cflag |= PARENB;
        t.c_iflag |= INPCK;
        break;
    case 'o':
    case 'O':
        t.c_cflag |= PARENB | PARODD;
        t.c_iflag |= INPCK;
        break;
    default:
        m_lastError = EINVAL;
        return false;
    }
    return ::tcsetattr(m_fd, TCSANOW, &t) == 0 ? succeed() : fail();
}

// Replaces the earlier mode rather than adding to it: flags 0x12 turns on both handshakes, 0 turns
// both off. The two characters are stored only when kFlowXonXoff is given.
bool CSerialPort::SetFlowControl(int flags, char xonChar, char xoffChar)
{
    m_lastError = 0;
    termios t {};
    if (m_fd < 0 || ::tcgetattr(m_fd, &t) != 0)
        return m_fd < 0 ? (m_lastError = EBADF, false) : fail();
    t.c_cflag &= ~CRTSCTS;
    t.c_iflag &= ~(IXON | IXOFF);
    if (flags & kFlowCtsRts)
        t.c_cflag |= CRTSCTS;
    if (flags & kFlowXonXoff) {
        t.c_iflag |= IXON | IXOFF;
        t.c_cc[VSTART] = static_cast<cc_t>(xonChar);
        t.c_cc[VSTOP] = static_cast<cc_t>(xoffChar);
    }
    return ::tcsetattr(m_fd, TCSANOW, &t) == 0 ? succeed() : fail();
}

void CSerialPort::SetWriteTimeouts(int multiplier, int constant)
{
    m_writeMultiplier = multiplier < 0 ? 0 : multiplier;
    m_writeConstant = constant < 0 ? 0 : constant;
    m_lastError = 0;
}

// Bytes already read are returned even when an error ends the loop: 3 of 8 bytes followed by a
// hang-up return 3 with EIO, so a short count alone doesn't tell why it stopped.
int CSerialPort::ReadCommBlock(uint8_t *buffer, int size, bool waitForAll)
{
    m_lastError = 0;
    if (m_fd < 0 || size <= 0)
        return 0;
    int got = 0;
    while (got < size) {
        const ssize_t n = ::read(m_fd, buffer + got, static_cast<size_t>(size - got));
        if (n > 0) {
            got += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            if (!waitForAll)
                break;
            // No time limit: the write time-outs don't apply to reads, and a silent line blocks
            // here indefinitely.
            pollfd p { m_fd, POLLIN, 0 };
            ::poll(&p, 1, -1);
            continue;
        }
        if (n == 0) {
            // A raw tty without VMIN reads 0 when it is merely empty; only
            // a hang-up shows in poll.
            pollfd p { m_fd, POLLIN, 0 };
            // A zero time-out only samples the line state without waiting.
            if (::poll(&p, 1, 0) >= 0 && !(p.revents & (POLLHUP | POLLERR))) {
                if (!waitForAll)
                    break;
                p.revents = 0;
                ::poll(&p, 1, -1);
                continue;
            }
        }
        // EIO, or 0 on a hung-up line.
        m_lastError = n == 0 ? EIO : errno;
        break;
    }
    return got;
}

int CSerialPort::WriteCommBlock(const uint8_t *buffer, int size)
{
    m_lastError = 0;
    if (m_fd < 0) {
        m_lastError = EBADF;
        return 0;
    }
    // Multiplier 2, constant 100 and 50 bytes allow 200 ms. The sum is 64-bit because the product
    // can exceed an int.
    const qint64 limit = qint64(m_writeConstant) + qint64(m_writeMultiplier) * size;
    QElapsedTimer clock;
    clock.start();
    int done = 0;
    while (done < size) {
        const ssize_t n = ::write(m_fd, buffer + done, static_cast<size_t>(size - done));
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            fail();
            break;
        }
        // The clock runs from the start of the call and is consulted only when the driver takes
        // nothing more. With a limit of 0 the first write has therefore already been tried before
        // ETIMEDOUT is set.
        const qint64 left = limit - clock.elapsed();
        if (left <= 0) {
            m_lastError = ETIMEDOUT;
            break;
        }
        pollfd p { m_fd, POLLOUT, 0 };
        ::poll(&p, 1, static_cast<int>(left));
    }
    return done;
}

bool CSerialPort::PurgeComm()
{
    m_lastError = 0;
    return m_fd >= 0 && ::tcflush(m_fd, TCIOFLUSH) == 0 ? succeed() : fail();
}

// The break condition lasts until ClearCommBreak(); nothing here times it.
bool CSerialPort::SetCommBreak()
{
    m_lastError = 0;
    return m_fd >= 0 && ::ioctl(m_fd, TIOCSBRK) == 0 ? succeed() : fail();
}

bool CSerialPort::ClearCommBreak()
{
    m_lastError = 0;
    return m_fd >= 0 && ::ioctl(m_fd, TIOCCBRK) == 0 ? succeed() : fail();
}

bool CSerialPort::EscapeCommFunction(int function)
{
    m_lastError = 0;
    if (m_fd < 0)
        return (m_lastError = EBADF, false);
    int bits = 0;
    int r = -1;
    switch (function) {
    case kSetXoff:
        // Suspends our own output; later writes may fill the queue and time out until kSetXon
        // resumes it.
        r = ::tcflow(m_fd, TCOOFF);
        break;
    case kSetXon:
        r = ::tcflow(m_fd, TCOON);
        break;
    case kSetRts:
    case kClrRts:
        bits = TIOCM_RTS;
        // TIOCMBIS and TIOCMBIC change just the bits named, so moving RTS leaves DTR alone.
        r = ::ioctl(m_fd, function == kSetRts ? TIOCMBIS : TIOCMBIC, &bits);
        break;
    case kSetDtr:
    case kClrDtr:
        bits = TIOCM_DTR;
        r = ::ioctl(m_fd, function == kSetDtr ? TIOCMBIS : TIOCMBIC, &bits);
        break;
    case kSetBreak:
        return SetCommBreak();
    case kClrBreak:
        return ClearCommBreak();
    default:
        m_lastError = EINVAL;
        return false;
    }
    return r == 0 ? succeed() : fail();
}

bool CSerialPort::GetCommModemStatus(unsigned *status)
{
    m_lastError = 0;
    int bits = 0;
    if (m_fd < 0 || ::ioctl(m_fd, TIOCMGET, &bits) != 0)
        return m_fd < 0 ? (m_lastError = EBADF, false) : fail();
    // Translates termios bits to the Modem values: CTS with carrier gives 0x10 | 0x80 = 0x90. A
    // null status is allowed.
    unsigned s = 0;
    if (bits & TIOCM_CTS)
        s |= kCtsOn;
    if (bits & TIOCM_DSR)
        s |= kDsrOn;
    if (bits & TIOCM_RNG)
        s |= kRingOn;
    if (bits & TIOCM_CAR)
        s |= kRlsdOn;
    if (status)
        *status = s;
    return succeed();
}

// Queued behind earlier output and subject to the write time-out for one byte.
bool CSerialPort::TransmitCommChar(char c)
{
    const uint8_t b = static_cast<uint8_t>(c);
    return WriteCommBlock(&b, 1) == 1;
}

} // namespace zq::platform
