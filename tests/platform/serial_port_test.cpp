// Reading a raw serial line over a pty: a quiet line reads nothing without an
// error (a raw tty without VMIN reads 0 then, which is no hang-up), queued
// bytes come at once, and only a line whose other end has gone reports EIO.
#include "platform/serial_port.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cerrno>

using zq::platform::CSerialPort;

TEST(SerialPort, AQuietLineIsNotAHungUpLine)
{
    int master = -1, slave = -1;
    char name[128];
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    ::close(slave);
    CSerialPort port { QString::fromLatin1(name) };
    ASSERT_TRUE(port.isOpen()) << port.errorString().toStdString();
    uint8_t buffer[16];

    EXPECT_EQ(port.ReadCommBlock(buffer, sizeof buffer), 0);
    EXPECT_EQ(port.lastError(), 0);

    ASSERT_EQ(::write(master, "abc", 3), 3);
    ::tcdrain(master);
    // The pty hands the bytes on asynchronously.
    pollfd p { port.handle(), POLLIN, 0 };
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    EXPECT_EQ(port.ReadCommBlock(buffer, sizeof buffer), 3);
    EXPECT_EQ(port.lastError(), 0);
    EXPECT_EQ(port.ReadCommBlock(buffer, sizeof buffer), 0);
    EXPECT_EQ(port.lastError(), 0);

    ::close(master);
    EXPECT_EQ(port.ReadCommBlock(buffer, sizeof buffer), 0);
    EXPECT_EQ(port.lastError(), EIO);
}
