// The exchange simulator's own checks: its codec against the golden vectors,
// and a login round trip with a small client of this test over a real pty.
// The product's transfer tests cover the rest of the protocol.
#include "exchange_codec.h"
#include "exchange_model.h"
#include "exchange_process.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

using namespace exsim;

namespace {

Bytes h(const char *text)
{
    Bytes b;
    EXPECT_TRUE(fromHex(text, &b)) << text;
    return b;
}

Bytes keepAliveItem() { return h("50 30 30 44 49 41 4C 32 30 30 31 30 00"); }

TEST(ExchangeCodec, GoldenVectors)
{
    EXPECT_EQ(checksum(nullptr, 0), 0);
    EXPECT_EQ(checksum(reinterpret_cast<const uint8_t *>("abc"), 3), 0x6C);

    struct Row
    {
        const char *name;
        Bytes frame;
        const char *frameHex;
        const char *serialHex; // with sequence 20
        const char *isdnHex;
    };
    const Row rows[] = {
        { "0x23", encodeFrame(0x23, { {} }), "49 23 01 00", "F0 03 02 14 49 23 01 00 14 0D",
            "03 02 14 49 23 01 00 14 0D" },
        { "keep-alive", encodeFrame(0x72, { keepAliveItem() }), "FD 72 01 0D 50 30 30 44 49 41 4C 32 30 30 31 30 00",
            nullptr, "03 02 14 FD 72 01 0C 08 50 30 30 44 49 41 4C 32 30 30 31 30 00 14 0D" },
        { "block", encodeBlock(h("01 02 03")), "8A 62 01 03 00 06 00 01 02 03 00",
            "F0 03 02 14 8A 62 01 0C 06 00 06 00 01 0C 05 0C 06 00 14 0D", nullptr },
        { "login 1234", encodeFrame(0x20, { h("68 CB 12 34 18 03 05 0E 07 09 02") }),
            "FC 20 01 0B 68 CB 12 34 18 03 05 0E 07 09 02", nullptr, nullptr },
        { "login 360", encodeFrame(0x20, { h("68 CA 00 00") }), "48 20 01 04 68 CA 00 00", nullptr, nullptr },
        { "login 7", encodeFrame(0x20, { h("68 CB 00 07") }), "8F 20 01 04 68 CB 00 07", nullptr, nullptr },
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(hex(r.frame), hex(h(r.frameHex)));
        if (r.serialHex) {
            EXPECT_EQ(hex(encodePacket(20, r.frame, true)), hex(h(r.serialHex)));
        }
        if (r.isdnHex) {
            EXPECT_EQ(hex(encodePacket(20, r.frame, false)), hex(h(r.isdnHex)));
        }
        Frame f;
        ASSERT_EQ(decodeFrame(r.frame, &f), ParseResult::Ok);
        EXPECT_EQ(f.type, r.frame[1]);
    }
}

TEST(ExchangeCodec, StuffingAndBadFrames)
{
    Bytes all;
    for (int i = 0; i < 256; ++i)
        all.push_back(uint8_t(i));
    const Bytes s = stuff(all);
    for (uint8_t b : s)
        EXPECT_TRUE(b != 0x02 && b != 0x03 && b != 0x0D);
    Bytes back;
    ASSERT_TRUE(unstuff(s.data(), s.size(), &back));
    EXPECT_EQ(back, all);
    EXPECT_FALSE(unstuff(h("0C 09").data(), 2, &back));
    EXPECT_FALSE(unstuff(h("41 0C").data(), 2, &back));

    Frame f;
    EXPECT_EQ(decodeFrame(h("48 23 01 00"), &f), ParseResult::BadChecksum);
    EXPECT_EQ(decodeFrame(h("49 23 02 00"), &f), ParseResult::BadLayout); // second item missing
    EXPECT_EQ(decodeFrame(h("49 23"), &f), ParseResult::BadLayout);
    Bytes block = encodeBlock(h("01 02 03"));
    block[7] ^= 1; // data changed: the checksum catches it first
    EXPECT_EQ(decodeFrame(block, &f), ParseResult::BadChecksum);
}

TEST(ExchangeCodec, ScannerKeepsBytesAfterAPacket)
{
    PacketScanner sc;
    const Bytes a = encodePacket(20, encodeFrame(0x23, { {} }), true);
    const Bytes b = encodePacket(21, encodeFrame(0x68, { {} }), true);
    Bytes stream = h("55 03 0D AA");
    stream.insert(stream.end(), a.begin(), a.end());
    stream.insert(stream.end(), b.begin(), b.begin() + 3);
    sc.feed(stream.data(), stream.size());
    PacketScanner::Packet p;
    ASSERT_TRUE(sc.next(&p));
    EXPECT_EQ(p.seq, 20);
    EXPECT_FALSE(sc.next(&p));
    sc.feed(b.data() + 3, b.size() - 3);
    ASSERT_TRUE(sc.next(&p));
    EXPECT_EQ(p.seq, 21);
    EXPECT_TRUE(p.seqMatch);
}

// The client side of this test: a raw pty slave and hand-built packets.
class Client
{
public:
    explicit Client(const QString &path)
    {
        m_fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_fd >= 0)
            setSpeed(B9600);
    }
    ~Client()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }
    void setSpeed(speed_t speed)
    {
        termios t {};
        tcgetattr(m_fd, &t);
        cfmakeraw(&t);
        cfsetspeed(&t, speed);
        tcsetattr(m_fd, TCSANOW, &t);
    }
    void send(uint8_t seq, const Bytes &frame)
    {
        const Bytes p = encodePacket(seq, frame, true);
        ASSERT_EQ(::write(m_fd, p.data(), p.size()), ssize_t(p.size()));
    }
    // The next packet within ms; false when none came.
    bool receive(PacketScanner::Packet *p, Frame *f, int ms = 10000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!m_scanner.next(p)) {
            const int left = ms - int(timer.elapsed());
            if (left <= 0)
                return false;
            pollfd pfd { m_fd, POLLIN, 0 };
            if (::poll(&pfd, 1, left) <= 0)
                continue;
            uint8_t buf[512];
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n > 0)
                m_scanner.feed(buf, size_t(n));
        }
        Bytes raw;
        return unstuff(p->stuffed.data(), p->stuffed.size(), &raw) && decodeFrame(raw, f) == ParseResult::Ok;
    }

private:
    int m_fd = -1;
    PacketScanner m_scanner;
};

std::string text(const Bytes &b) { return std::string(b.begin(), b.end()); }

TEST(ExchangeSim, LoginRoundTripOverPty)
{
    zqexsim::test::ExchangeProcess sim;
    ASSERT_TRUE(sim.start(QStringLiteral("code=1234;version=R71\\t21\\t5;seq=30")));
    struct Dump
    {
        zqexsim::test::ExchangeProcess &sim;
        ~Dump()
        {
            if (::testing::Test::HasFailure())
                std::fprintf(stderr, "transcript:\n%s", sim.transcript().constData());
        }
    } dump { sim };
    Client pc(sim.slavePath);
    ASSERT_TRUE(pc.ok());
    PacketScanner::Packet p;
    Frame f;

    // Wrong code: 0x18 reason 1 with the sent and the stored code.
    pc.send(20, encodeFrame(0x20, { h("68 CB 00 07") }));
    ASSERT_TRUE(pc.receive(&p, &f));
    EXPECT_EQ(p.seq, 30);
    ASSERT_EQ(f.type, 0x18);
    ASSERT_EQ(f.items.size(), 1u);
    EXPECT_EQ(text(f.items[0]),
        std::string("\x01\0\0\0"
                    "0007\t1234",
            13));

    // The right code: the version text behind four head bytes, then 0x23.
    pc.send(21, encodeFrame(0x20, { h("68 CB 12 34 18 03 05 0E 07 09 02") }));
    ASSERT_TRUE(pc.receive(&p, &f));
    EXPECT_EQ(p.seq, 31);
    ASSERT_EQ(f.type, 0x20);
    EXPECT_EQ(text(f.items.at(0)), std::string("\0\0\0\0R71\t21\t5", 12));

    // A repeated number and a NAK both bring the same reply again.
    pc.send(21, encodeFrame(0x20, { h("68 CB 12 34 18 03 05 0E 07 09 02") }));
    ASSERT_TRUE(pc.receive(&p, &f));
    EXPECT_EQ(p.seq, 31);
    EXPECT_EQ(f.type, 0x20);
    pc.send(22, encodeFrame(0x02, { {} }));
    ASSERT_TRUE(pc.receive(&p, &f));
    EXPECT_EQ(p.seq, 31);
    EXPECT_EQ(f.type, 0x20);

    pc.send(23, encodeFrame(0x23, { {} }));
    ASSERT_TRUE(pc.receive(&p, &f));
    EXPECT_EQ(p.seq, 32);
    EXPECT_EQ(f.type, 0x01);

    // Speed switch to 38400: at 9600 the line is noise, at 38400 8N1 the
    // exchange answers again.
    pc.send(24, encodeFrame(0x45, { { 0x03 } }));
    ASSERT_TRUE(sim.waitForTranscript("-- speed 38400"));
    pc.send(25, encodeFrame(0x68, { {} }));
    ASSERT_TRUE(sim.waitForTranscript("-- noise"));
    pc.setSpeed(B38400);
    pc.send(26, encodeFrame(0x68, { {} }));
    ASSERT_TRUE(pc.receive(&p, &f));
    EXPECT_EQ(f.type, 0x61);
    EXPECT_EQ(f.items.at(0).at(0), 2); // layout of the first record

    sim.stop();
    const QList<QByteArray> lines = sim.transcriptLines();
    EXPECT_TRUE(lines.contains("-- login command=68 code=0007"));
    EXPECT_TRUE(lines.contains("-- login command=68 code=1234 date=24-03-05 14:07:09 dow=2"));
    EXPECT_TRUE(lines.contains("<< 21 20 68CB12341803050E070902 repeat"));
    EXPECT_TRUE(lines.contains("-- exit 0"));
}

} // namespace
