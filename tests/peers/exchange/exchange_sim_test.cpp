// The exchange simulator's own checks: its codec against the golden vectors,
// and a login round trip with a small client of this test over a real pty.
// The product's transfer tests cover the rest of the protocol.
#include "exchange_codec.h"
#include "exchange_model.h"
#include "exchange_process.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <algorithm>
#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

using namespace exsim;

namespace {

// A bad hex literal is reported with its text, but the helper still returns, so the test goes on
// with whatever fromHex left in b.
Bytes h(const char *text)
{
    Bytes b;
    EXPECT_TRUE(fromHex(text, &b)) << text;
    return b;
}

// Thirteen data bytes, so the item's length byte is 0x0D, which is also the packet's end byte. The
// golden vector therefore shows a length byte that has to be stuffed.
Bytes keepAliveItem() { return h("50 30 30 44 49 41 4C 32 30 30 31 30 00"); }

// Each vector is built by the encoder and compared as hex text, so a mismatch prints readable
// bytes; the frame is then decoded again to check the way back.
TEST(ExchangeCodec, GoldenVectors)
{
    EXPECT_EQ(checksum(nullptr, 0), 0);
    EXPECT_EQ(checksum(reinterpret_cast<const uint8_t *>("abc"), 3), 0x6C);

    // A null serialHex or isdnHex means that packet form is not compared for the row.
    struct Row
    {
        const char *name;
        Bytes frame;
        const char *frameHex;
        const char *serialHex; // with sequence 20
        const char *isdnHex;
    };
    // In a frame the checksum comes first, then type, item count, and length and data. On the line
    // the sequence number 0x14 stands both before and after the stuffed frame. The block row shows
    // the stuffing: 03 becomes 0C 06 and 02 becomes 0C 05, while the keep-alive's 0D becomes 0C
    // 08.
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
        // Fatal, because f is read on the next line. It ends the whole test, so later rows are not
        // run after a failed decode.
        ASSERT_EQ(decodeFrame(r.frame, &f), ParseResult::Ok);
        EXPECT_EQ(f.type, r.frame[1]);
    }
}

TEST(ExchangeCodec, StuffingAndBadFrames)
{
    // All 256 byte values, so the round trip covers the bytes that need an escape, the escape byte
    // 0C itself and those that pass unchanged.
    Bytes all;
    for (int i = 0; i < 256; ++i)
        all.push_back(uint8_t(i));
    const Bytes s = stuff(all);
    // The scanner finds packet limits by these three values, so none may remain in stuffed data.
    // 0C is not in the list because it introduces the escapes.
    for (uint8_t b : s)
        EXPECT_TRUE(b != 0x02 && b != 0x03 && b != 0x0D);
    Bytes back;
    ASSERT_TRUE(unstuff(s.data(), s.size(), &back));
    EXPECT_EQ(back, all);
    // 0C must be followed by a known code: 09 is none, and in the next line the data ends right
    // after the 0C. Both must fail rather than yield a guessed byte.
    EXPECT_FALSE(unstuff(h("0C 09").data(), 2, &back));
    EXPECT_FALSE(unstuff(h("41 0C").data(), 2, &back));

    Frame f;
    EXPECT_EQ(decodeFrame(h("48 23 01 00"), &f), ParseResult::BadChecksum);
    EXPECT_EQ(decodeFrame(h("49 23 02 00"), &f), ParseResult::BadLayout); // second item missing
    EXPECT_EQ(decodeFrame(h("49 23"), &f), ParseResult::BadLayout);
    // The frame is 8A 62 01 03 00 06 00 01 02 03 00, so index 7 is the first data byte, 01, which
    // becomes 00.
    Bytes block = encodeBlock(h("01 02 03"));
    block[7] ^= 1; // data changed: the checksum catches it first
    EXPECT_EQ(decodeFrame(block, &f), ParseResult::BadChecksum);
}

TEST(ExchangeCodec, ScannerKeepsBytesAfterAPacket)
{
    PacketScanner sc;
    const Bytes a = encodePacket(20, encodeFrame(0x23, { {} }), true);
    const Bytes b = encodePacket(21, encodeFrame(0x68, { {} }), true);
    // Line junk that contains 03 and 0D, both framing bytes, so the scanner has to resynchronise
    // on the real packet and not on these.
    Bytes stream = h("55 03 0D AA");
    stream.insert(stream.end(), a.begin(), a.end());
    // The first three bytes of b are F0 03 02: the stream breaks off just before the sequence
    // number.
    stream.insert(stream.end(), b.begin(), b.begin() + 3);
    sc.feed(stream.data(), stream.size());
    PacketScanner::Packet p;
    ASSERT_TRUE(sc.next(&p));
    EXPECT_EQ(p.seq, 20);
    // The incomplete packet must stay buffered after this false; the rest of b fed next has no
    // start of its own and could not be recognised alone.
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
        // O_NOCTTY keeps the pty from becoming the test's controlling terminal. O_NONBLOCK leaves
        // the waiting to poll, so that receive can keep its deadline.
        m_fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_fd >= 0)
            setSpeed(B9600);
    }
    ~Client() { close(); }
    // May be called more than once: the descriptor is set to -1, so the destructor does nothing
    // after an explicit close.
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    bool ok() const { return m_fd >= 0; }
    // Raw mode matters as much as the rate: without it the terminal layer could translate or
    // swallow bytes such as 0D and 03. After a speed switch the simulator compares rate, size,
    // parity and stop bits with what is set here.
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
        // The last argument selects the serial form with its leading F0. A short write counts as a
        // failure; the ASSERT leaves just this helper, not the calling test.
        const Bytes p = encodePacket(seq, frame, true);
        ASSERT_EQ(::write(m_fd, p.data(), p.size()), ssize_t(p.size()));
    }
    // The next packet within ms; false when none came.
    bool receive(PacketScanner::Packet *p, Frame *f, int ms = 10000)
    {
        QElapsedTimer timer;
        timer.start();
        // Packets left over from an earlier read are taken first, so two replies arriving in one
        // read are handed out by two calls.
        while (!m_scanner.next(p)) {
            const int left = ms - int(timer.elapsed());
            if (left <= 0)
                return false;
            pollfd pfd { m_fd, POLLIN, 0 };
            // A timeout or an interrupted poll goes round again, where the time left is worked out
            // afresh; the total wait stays bounded by ms.
            if (::poll(&pfd, 1, left) <= 0)
                continue;
            uint8_t buf[512];
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n > 0)
                m_scanner.feed(buf, size_t(n));
        }
        Bytes raw;
        // A packet that arrives but cannot be unstuffed or decoded also gives false; p is filled
        // in that case, so its number can still be read.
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
    // The doubled backslash passes the two characters \t in the knob, which the model turns into a
    // tab. With seq=30 the replies are numbered apart from the PC's 20 and up, so the two counters
    // cannot be confused.
    ASSERT_TRUE(sim.start(QStringLiteral("code=1234;version=R71\\t21\\t5;seq=30")));
    // Declared after sim and therefore destroyed before it, while the simulator object still
    // exists. Being a destructor, it also runs when an ASSERT leaves the test early.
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
    // The length is given because of the zero bytes: 4 head bytes and the 9 characters of 0007,
    // tab, 1234 make 13. The literal is split so that the last \0 does not take the following
    // digits into its octal escape.
    EXPECT_EQ(text(f.items[0]),
        std::string("\x01\0\0\0"
                    "0007\t1234",
            13));

    // The right code: the version text behind four head bytes, then 0x23.
    pc.send(21, encodeFrame(0x20, { h("68 CB 12 34 18 03 05 0E 07 09 02") }));
    ASSERT_TRUE(pc.receive(&p, &f));
    EXPECT_EQ(p.seq, 31);
    ASSERT_EQ(f.type, 0x20);
    // Four head bytes and the eight characters of R71, tab, 21, tab, 5 make 12.
    EXPECT_EQ(text(f.items.at(0)), std::string("\0\0\0\0R71\t21\t5", 12));

    // A repeated number and a NAK both bring the same reply again.
    pc.send(21, encodeFrame(0x20, { h("68 CB 12 34 18 03 05 0E 07 09 02") }));
    ASSERT_TRUE(pc.receive(&p, &f));
    // Still 31: a resent reply keeps its number, so the PC can tell it from a new one.
    EXPECT_EQ(p.seq, 31);
    EXPECT_EQ(f.type, 0x20);
    pc.send(22, encodeFrame(0x02, { {} }));
    ASSERT_TRUE(pc.receive(&p, &f));
    EXPECT_EQ(p.seq, 31);
    EXPECT_EQ(f.type, 0x20);

    pc.send(23, encodeFrame(0x23, { {} }));
    ASSERT_TRUE(pc.receive(&p, &f));
    // The two repeats used up no numbers, so this new reply follows 31 directly.
    EXPECT_EQ(p.seq, 32);
    EXPECT_EQ(f.type, 0x01);

    // Speed switch to 38400: at 9600 the line is noise, at 38400 8N1 the
    // exchange answers again.
    pc.send(24, encodeFrame(0x45, { { 0x03 } }));
    // The simulator checks the line settings once per read, before the model sees the bytes. If
    // the next frame came in the same read as the switch, it would be accepted as sent at the old
    // rate; waiting here rules that out.
    ASSERT_TRUE(sim.waitForTranscript("-- speed 38400"));
    pc.send(25, encodeFrame(0x68, { {} }));
    ASSERT_TRUE(sim.waitForTranscript("-- noise"));
    // The PC closes and reopens its port: the master stays, reads give EIO
    // meanwhile.
    pc.close();
    // Reopening before the simulator has seen the hangup could hide the close from it, and the
    // noise state and any half packet would not be dropped.
    ASSERT_TRUE(sim.waitForTranscript("-- slave closed"));
    Client again(sim.slavePath);
    ASSERT_TRUE(again.ok());
    // The constructor sets 9600, so the new rate has to be in place before the first byte is
    // written.
    again.setSpeed(B38400);
    again.send(26, encodeFrame(0x68, { {} }));
    ASSERT_TRUE(again.receive(&p, &f));
    EXPECT_EQ(f.type, 0x61);
    EXPECT_EQ(f.items.at(0).at(0), 2); // layout of the first record

    // The transcript is read after the process has ended, since its exit line is the last thing it
    // records.
    sim.stop();
    const QList<QByteArray> lines = sim.transcriptLines();
    EXPECT_TRUE(lines.contains("-- login command=68 code=0007"));
    EXPECT_TRUE(lines.contains("-- login command=68 code=1234 date=24-03-05 14:07:09 dow=2"));
    EXPECT_TRUE(lines.contains("<< 21 20 68CB12341803050E070902 repeat"));
    EXPECT_TRUE(lines.contains("-- exit 0"));
}

} // namespace

namespace {

// The model in-process, as the fake CAPI library drives it: packets in,
// writes out, a clock of our own.
class ModelDriver
{
public:
    // The recorder keeps a pointer to this driver, so the driver must stay where it was built
    // while the model lives.
    explicit ModelDriver(const std::string &knobs, const QString &areaDir)
    {
        Knobs k;
        k.parse(knobs);
        model = std::make_unique<ExchangeModel>(k, ExchangeModel::Line::Serial, areaDir.toStdString(),
            [this](const std::string &l) { lines.push_back(l); });
    }
    // Sends one frame with the next number and returns the frames written
    // back (decoded) by time now + wait.
    std::vector<Frame> send(const Bytes &frame, long long wait = 0) { return sendAs(m_seq++, frame, wait); }
    std::vector<Frame> sendAs(uint8_t seq, const Bytes &frame, long long wait = 0)
    {
        // The packet is received at the old time and the clock moved afterwards. A reply due later
        // than now + wait stays queued in the model for a later call.
        const Bytes p = encodePacket(seq, frame, true);
        model->receive(p.data(), p.size(), now);
        now += wait;
        std::vector<Frame> out;
        for (const auto &o : model->takeDue(now)) {
            // A fresh scanner for each write, so a packet split over two writes would not be
            // found. Several packets joined in one write give several frames.
            PacketScanner sc;
            sc.feed(o.bytes.data(), o.bytes.size());
            PacketScanner::Packet pk;
            while (sc.next(&pk)) {
                Bytes raw;
                Frame f;
                if (!unstuff(pk.stuffed.data(), pk.stuffed.size(), &raw) || decodeFrame(raw, &f) != ParseResult::Ok)
                    f.type = 0xFF; // marks a damaged frame
                out.push_back(f);
            }
        }
        return out;
    }
    bool has(const std::string &line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }

    std::unique_ptr<ExchangeModel> model;
    std::vector<std::string> lines;
    long long now = 0;

private:
    uint8_t m_seq = 20;
};

std::vector<uint8_t> types(const std::vector<Frame> &frames)
{
    std::vector<uint8_t> t;
    for (const Frame &f : frames)
        t.push_back(f.type);
    return t;
}

TEST(ExchangeModel, AreaStoredByteForByte)
{
    const QString dir = zq::test::makeTempDir(QStringLiteral("areas"));
    ModelDriver x("block_reply=63;verdict.2=0", dir);
    Bytes image;
    // The four values that need stuffing in turn, with every seventh byte raised by one: index 0
    // gives 03 instead of 02, index 7 gives 0E instead of 0D. Any slip in stuffing or order shows
    // in the file comparison.
    for (int i = 0; i < 5000; ++i)
        image.push_back(uint8_t("\x02\x03\x0C\x0D"[i % 4] + (i % 7 == 0 ? 1 : 0)));
    const Bytes first(image.begin(), image.begin() + 4096), rest(image.begin() + 4096, image.end());

    EXPECT_EQ(types(x.send(encodeFrame(0x60, { Bytes(18, 0) }))), std::vector<uint8_t> { 0x01 });
    const std::vector<Frame> c = x.send(encodeBlock(first));
    ASSERT_EQ(types(c), std::vector<uint8_t> { 0x63 });
    EXPECT_EQ(hex(c[0].items.at(0)), "0000");
    EXPECT_EQ(types(x.send(encodeFrame(0x00, { {} }))), std::vector<uint8_t> { 0x01 }); // not matched: dropped
    // The same data under a new number, so the model takes it as a new block and not as a repeat.
    // As the first copy was dropped, the file must end at 4096 + 904 = 5000 bytes, not 9096.
    x.send(encodeBlock(first));
    EXPECT_EQ(types(x.send(encodeFrame(0x01, { {} }))), std::vector<uint8_t> { 0x01 }); // matched: stored
    x.send(encodeBlock(rest));
    x.send(encodeFrame(0x01, { {} }));
    const std::vector<Frame> end = x.send(encodeFrame(0x67, { {} }));
    ASSERT_EQ(types(end), std::vector<uint8_t> { 0x01 });
    EXPECT_EQ(hex(end[0].items.at(0)), "01");
    // Read while the model still exists, so the end frame itself must have put the data on disk.
    EXPECT_EQ(zq::test::readFile(dir + "/area1.bin"), QByteArray(reinterpret_cast<const char *>(image.data()), 5000));

    // Second area: verdict 0.
    x.send(encodeFrame(0x6D, { Bytes(25, 0) }));
    EXPECT_EQ(hex(x.send(encodeFrame(0x64, { {} })).at(0).items.at(0)), "00");
    EXPECT_TRUE(x.has("-- area 1 end 5000 bytes verdict 1"));
    EXPECT_TRUE(x.has("-- area 2 end 0 bytes verdict 0"));
}

// Most rows send the same frame under number 20 again and again, as a PC does that got no usable
// answer, and compare the reply types per send.
TEST(ExchangeModel, FaultKnobs)
{
    const QString dir = zq::test::makeTempDir(QStringLiteral("faults"));
    const Bytes info = encodeFrame(0x68, { {} });
    struct Row
    {
        const char *knobs;
        std::vector<std::vector<uint8_t>> replies; // per send of the same frame (a repeat keeps its number)
    };
    // In 1x2 the fault starts at the first and hits twice, so sends 1 and 2 suffer and the third
    // gets its 0x61. Without x it hits once. The noise row puts framing bytes on the line around
    // one good reply.
    const Row rows[] = {
        { "nak=1x2", { { 0x02 }, { 0x02 }, { 0x61 } } },
        { "lose_reply=1", { {}, { 0x61 } } }, // the PC's resend brings the reply
        { "lose_packet=1x2", { {}, {}, { 0x61 } } },
        { "bad_sum=1x2", { { 0xFF }, { 0xFF }, { 0x61 } } },
        { "reply.1=03", { { 0x03 } } },
        { "noise=0D5503", { { 0x61 } } },
        { "silence_after=1", { { 0x61 }, {} } },
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.knobs);
        ModelDriver x(r.knobs, dir);
        for (size_t i = 0; i < r.replies.size(); ++i) {
            // A NAKed packet comes again with its number; a bad reply is
            // fetched again with a NAK; a lost one by the resend.
            std::vector<Frame> got;
            // The reply was damaged, so it is asked for with a NAK. Its number, 41 or 42 here,
            // differs from 20 so that it is not itself taken for a repeat. The empty check must
            // precede the look at element 0.
            if (i > 0 && !r.replies[i - 1].empty() && r.replies[i - 1][0] == 0xFF)
                got = x.sendAs(uint8_t(40 + i), encodeFrame(0x02, { {} }));
            else
                got = x.sendAs(20, info);
            EXPECT_EQ(types(got), r.replies[i]) << "send " << i;
        }
    }

    // Two packets in one write: a repeat of the previous reply, then the new one.
    ModelDriver j("join=2;delay.2=500", dir);
    // Takes the first reply, number 20, off the queue at time 0; the join later needs it as the
    // previous packet.
    j.send(info);
    // The second reply is due at 500: at 499 nothing may come out, and one millisecond more
    // releases it.
    EXPECT_TRUE(j.send(info, 499).empty());
    j.now += 1;
    const auto due = j.model->takeDue(j.now);
    ASSERT_EQ(due.size(), 1u);
    PacketScanner sc;
    sc.feed(due[0].bytes.data(), due[0].bytes.size());
    PacketScanner::Packet a, b;
    ASSERT_TRUE(sc.next(&a));
    ASSERT_TRUE(sc.next(&b));
    EXPECT_EQ(a.seq, 20);
    EXPECT_EQ(b.seq, 21);
}

TEST(ExchangeModel, LoginAnswers)
{
    const QString dir = zq::test::makeTempDir(QStringLiteral("login"));
    struct Row
    {
        const char *knobs;
        const char *item; // login item data
        const char *reply; // type and item as in the transcript
    };
    // CB carries a code and CA none. With code=0 a login without a code is therefore refused, with
    // an empty sent code before the tab, while an explicit 0000 is accepted. With refuse_login=2
    // the first login still gets the version text.
    const Row rows[] = {
        { "code=0089", "68 CB 00 89", "20 000000004D36343009323109313009496E666F3109496E666F32" },
        { "code=0;version=R71", "68 CA 00 00", "18 010000000930303030" },
        { "code=0;version=R71", "68 CB 00 00", "20 00000000523731" },
        { "refuse=16:3", "68 CA 00 00", "16 03" },
        { "refuse=17", "68 CA 00 00", "17 -" },
        { "refuse=18:2:a\\tb", "68 CA 00 00", "18 02000000610962" },
        { "refuse=17;refuse_login=2;version=X\\t21", "68 CA 00 00", "20 0000000058093231" },
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.knobs);
        ModelDriver x(r.knobs, dir);
        x.send(encodeFrame(0x20, { h(r.item) }));
        // Guards back(), which is undefined on an empty vector. The reply has to be the last line
        // recorded for the login.
        ASSERT_FALSE(x.lines.empty());
        EXPECT_EQ(x.lines.back(), std::string(">> 20 ") + r.reply);
    }
}

TEST(ExchangeModel, UpdateProcedureFrames)
{
    const QString dir = zq::test::makeTempDir(QStringLiteral("update"));
    struct Step
    {
        const char *frame; // type and item hex ("-": empty)
        const char *reply; // type and items as in the transcript ("*": the first bytes); empty: no answer
    };
    struct Row
    {
        const char *knobs;
        std::vector<Step> steps;
    };
    // In rec1.10=01 the byte is counted from 1: the tenth byte of the first record reads 01. Two
    // 0x68 requests give the first and second record; after 0x66 the first comes again, now with
    // 00 in that byte. A skipped area is answered 0x6C at its begin and its end carries no
    // verdict.
    const Row rows[] = {
        { "rec1.10=01;rec2=0101", // main program active: to the loader, then inactive
            { { "68 -", "61 02000000000000000001*" }, { "68 -", "61 0101" }, { "66 -", "01 -" },
                { "68 -", "61 02000000000000000000*" } } },
        { "skip=1", { { "60 00", "6C -" }, { "67 -", "01 -" }, { "6D 00", "01 -" }, { "64 -", "01 01" } } },
        { "", { { "69 0441424301", "01 -" }, { "65 01", "01 -" }, { "6A -", "01 -" }, { "6B -", "01 -" } } },
        { "", { { "27 -", "01 -" }, { "03 -", "01 -" }, { "04 -", "" }, { "01 -", "" }, { "77 -", "04 -" } } },
        { "ack_abort=0;reply42=AB", { { "03 -", "" }, { "42 -", "42 AB" } } },
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.knobs);
        ModelDriver x(r.knobs, dir);
        for (const Step &st : r.steps) {
            SCOPED_TRACE(st.frame);
            const std::string f = st.frame;
            Bytes item;
            if (f.substr(3) != "-") {
                ASSERT_TRUE(fromHex(f.substr(3), &item));
            }
            // Lines from here on belong to this step, so a step without an answer is not credited
            // with the reply of an earlier one.
            const size_t before = x.lines.size();
            // The first two characters are the type in hex. For "-" the frame still has one item,
            // of length zero.
            x.send(encodeFrame(uint8_t(std::stoi(f.substr(0, 2), nullptr, 16)), { item }));
            std::string sent;
            // The search from position 3 finds the blank after the reply number, so ">> 20 61
            // 0101" becomes "61 0101" and the steps need not know the numbers.
            for (size_t i = before; i < x.lines.size(); ++i)
                if (x.lines[i].rfind(">> ", 0) == 0)
                    sent = x.lines[i].substr(x.lines[i].find(' ', 3) + 1);
            const std::string want = st.reply;
            if (!want.empty() && want.back() == '*') { // a record: its first bytes
                // The star itself is cut off by the -1. A reply shorter than the expected start
                // fails the comparison, as substr just returns what there is.
                EXPECT_EQ(sent.substr(0, want.size() - 1), want.substr(0, want.size() - 1));
            } else {
                EXPECT_EQ(sent, want);
            }
        }
    }
}

// Copies are told from resends by the receive call they arrive in, so the three copies must go in
// as one call and the resend as another.
TEST(ExchangeModel, IsdnRepeatModeCopies)
{
    std::vector<std::string> lines;
    ExchangeModel m(Knobs(), ExchangeModel::Line::Isdn, zq::test::makeTempDir().toStdString(),
        [&](const std::string &l) { lines.push_back(l); });
    const Bytes one = encodePacket(20, encodeFrame(0x68, { {} }), false);
    Bytes block;
    for (int i = 0; i < 3; ++i)
        block.insert(block.end(), one.begin(), one.end());
    m.receive(block.data(), block.size(), 0);
    auto out = m.takeDue(0);
    ASSERT_EQ(out.size(), 1u); // one answer to three copies
    EXPECT_EQ(out[0].bytes.at(0), 0x03); // no F0 on ISDN
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "<< 20 copy"), 2);
    // The same number in a later block is the PC's resend: answered again.
    m.receive(one.data(), one.size(), 5);
    out = m.takeDue(5);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(lines.back().substr(0, 9), ">> 20 61 ");
    // The number 20 and the word repeat together show that the stored reply was sent again and no
    // new one was made.
    EXPECT_EQ(lines.back().substr(lines.back().size() - 7), " repeat");
}

} // namespace
