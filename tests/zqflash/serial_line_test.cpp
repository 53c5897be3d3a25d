// The serial line over a pty with the fake clock: a scripted exchange on the
// master side answers from inside the waits' pumps. Covers the packet wait
// (first wait, reset to 19, resends counted from when the packet has left
// the line, bytes after a packet kept), the writes that fail, the login
// frames and replies, the version text, the block download and the speed
// switch as tcgetattr on the master shows it.
#include "zqflash/comm/flash_transfer.h"
#include "zqflash_fakes.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

using namespace zq::flash;
using Bytes = std::vector<uint8_t>;

namespace {

// The wire format written out here once more, so that a misreading shared
// with the product's codec cannot pass.
uint8_t checksum(const Bytes &b, std::size_t from)
{
    // Rotates the sum right by one bit and adds the next byte, modulo 256. For 01 01 00 the sum
    // runs 01, 81, C0. The outer casts drop the bits that promotion to int lets through.
    uint8_t c = 0;
    for (std::size_t i = from; i < b.size(); ++i)
        c = static_cast<uint8_t>(static_cast<uint8_t>((c >> 1) | (c << 7)) + b[i]);
    return c;
}

// A frame is checksum, type, item count, then each item behind its length byte. The checksum goes
// in last because it covers everything after itself. Type 01 with one empty item gives C0 01 01
// 00. Count and lengths are single bytes, so an item can hold at most 255 bytes here.
Bytes frameOf(uint8_t type, const std::vector<Bytes> &items)
{
    Bytes f { 0, type, static_cast<uint8_t>(items.size()) };
    for (const Bytes &i : items) {
        f.push_back(static_cast<uint8_t>(i.size()));
        f.insert(f.end(), i.begin(), i.end());
    }
    f[0] = checksum(f, 1);
    return f;
}

// Wraps a frame as F0 03 02, number, stuffed frame, number, 0D. Stuffing replaces 02, 03, 0C and
// 0D by 0C and 05 to 08, so that 0D can only be the end of a packet. The number itself is not
// stuffed and must not be one of these four. With number 22 the frame C0 01 01 00 becomes F0 03 02
// 16 C0 01 01 00 16 0D.
Bytes packetOf(uint8_t seq, const Bytes &frame)
{
    Bytes p { 0xF0, 0x03, 0x02, seq };
    for (uint8_t b : frame) {
        if (b == 0x02 || b == 0x03 || b == 0x0C || b == 0x0D) {
            p.push_back(0x0C);
            p.push_back(b == 0x02 ? 5 : b == 0x03 ? 6 : b == 0x0C ? 7 : 8);
        } else {
            p.push_back(b);
        }
    }
    p.push_back(seq);
    p.push_back(0x0D);
    return p;
}

// One packet as the peer took it: its number, its frame without stuffing, and the fake time of the
// pump that found its end. Repeats are recorded as well, so tests can count copies.
struct Seen
{
    uint8_t seq;
    Bytes frame;
    qint64 at;
};

// The exchange's side of the pty, run from the waits' pumps.
class PtyPeer
{
public:
    // Only the path of the slave end is kept, because the port under test opens it by name. The
    // master is made non-blocking so that pump can read until nothing is left and return; a
    // blocking read would hang the single thread that also runs the flasher.
    PtyPeer()
    {
        int slave = -1;
        char name[128];
        EXPECT_EQ(::openpty(&m_master, &slave, name, nullptr, nullptr), 0);
        slavePath = QString::fromLatin1(name);
        ::close(slave);
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    }
    ~PtyPeer()
    {
        if (m_master >= 0)
            ::close(m_master);
    }
    int master() const { return m_master; }
    // The -1 makes later pumps return at once and keeps the destructor from closing the descriptor
    // a second time.
    void closeMaster()
    {
        ::close(m_master);
        m_master = -1;
    }

    // Collects what the flasher wrote, cuts it into packets, records them and writes the replies.
    // It runs inside the flasher's waits, so a reply is there when the wait next looks. Neither
    // checksum nor closing number is checked, and a repeat is answered like a new packet.
    void pump(qint64 now)
    {
        // With reading off the bytes stay in the pty, which in the end blocks the flasher's
        // writes.
        if (m_master < 0 || !reading)
            return;
        uint8_t buf[4096];
        for (;;) {
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            // Ends on an empty line and on errors alike. On Linux a master whose slave is closed
            // reads EIO, which happens while the port is reopened; later pumps simply try again.
            if (n <= 0)
                break;
            m_in.insert(m_in.end(), buf, buf + n);
        }
        // Replies from one pump are gathered and go out in one write, so the flasher can find two
        // packets in a single read.
        Bytes out;
        for (;;) {
            // Stuffing keeps 0D out of the frame, so the first one ends the packet. An unfinished
            // packet stays in m_in for the next pump.
            auto end = std::find(m_in.begin(), m_in.end(), 0x0D);
            if (end == m_in.end())
                break;
            Bytes body(m_in.begin(), end);
            m_in.erase(m_in.begin(), end + 1);
            // Whatever stands before 03 02 is skipped, such as the F0. Start pair and two numbers
            // make four bytes, so anything shorter cannot be a packet and is dropped.
            auto start = std::search(body.begin(), body.end(), std::begin(kStart), std::end(kStart));
            if (start == body.end() || body.end() - start < 4)
                continue;
            // Leaves out the start pair and number in front and the closing number at the end.
            Bytes stuffed(start + 3, body.end() - 1);
            Bytes frame;
            for (std::size_t i = 0; i < stuffed.size(); ++i) {
                if (stuffed[i] == 0x0C && i + 1 < stuffed.size()) {
                    // Takes the second byte of the pair and steps over it. The pair 0C 05 becomes
                    // 02, and a second byte other than 5, 6 or 7 is read as 0D.
                    const uint8_t e = stuffed[++i];
                    frame.push_back(e == 5 ? 2 : e == 6 ? 3 : e == 7 ? 0x0C : 0x0D);
                } else {
                    frame.push_back(stuffed[i]);
                }
            }
            // Recorded before the reply is made, so an answer function that looks at seen finds
            // its own packet last.
            seen.push_back({ start[2], frame, now });
            if (answer) {
                for (const Bytes &reply : answer(frame)) {
                    const Bytes p = packetOf(nextSeq(), reply);
                    out.insert(out.end(), p.begin(), p.end());
                }
            }
        }
        if (!out.empty())
            writeAll(out);
    }

    // A write may take only part of the bytes, so the rest follows from done. A full line or an
    // interrupted call is tried again at once; on another error the remainder is dropped.
    void writeAll(const Bytes &b)
    {
        std::size_t done = 0;
        while (done < b.size()) {
            const ssize_t n = ::write(m_master, b.data() + done, b.size() - done);
            if (n > 0)
                done += static_cast<std::size_t>(n);
            else if (errno != EAGAIN && errno != EINTR)
                return;
        }
    }
    // Returns 22, 23 and so on up to 200, then goes on at 20. Number 19 is left out because a
    // receiver that was reset to 19 does not accept it; FirstWaitThenResetTo19 sends it by hand.
    uint8_t nextSeq()
    {
        const uint8_t s = m_seq;
        m_seq = m_seq >= 200 ? 20 : static_cast<uint8_t>(m_seq + 1);
        return s;
    }

    QString slavePath;
    bool reading = true;
    // Gets each frame without stuffing and returns the reply frames, which pump numbers and wraps.
    // An empty list, or no function at all, means silence.
    std::function<std::vector<Bytes>(const Bytes &)> answer;
    std::vector<Seen> seen;

private:
    static constexpr uint8_t kStart[2] = { 0x03, 0x02 };
    int m_master = -1;
    Bytes m_in;
    uint8_t m_seq = 22;
};

// One table is built on first use, shared by the tests and kept until the process ends, so the
// pointers handed out stay valid. Message n reads "Tn", which lets an expected detail name the
// message number.
MapTextTable *texts()
{
    static MapTextTable *t = [] {
        auto *m = new MapTextTable;
        for (int i : { 1053, 1054, 1057, 1062 })
            m->insert(i, QStringLiteral("T%1").arg(i));
        for (int i = 1; i <= 130; ++i)
            m->insert(i, QStringLiteral("T%1").arg(i));
        // Number 15 also lies in the range of the loop above, so this entry has to come after it.
        m->insert(15, QStringLiteral("expected %d, got %d"));
        // The placeholder is needed because a short image must be reported with its file name; the
        // two area texts are looked for in the download log.
        m->insert(6004, QStringLiteral("Cannot read %s"));
        m->insert(6011, QStringLiteral("Area confirmed"));
        m->insert(6012, QStringLiteral("Area not confirmed"));
        return m;
    }();
    return t;
}

ComPortTimes shortTimes()
{
    ComPortTimes t;
    // This is fake time, so waiting it out costs the test next to nothing, but checks on elapsed
    // time depend on the value.
    t.receiveTimeout = 5000;
    return t;
}

// As an item this still puts a zero length byte into the frame, and the item count is 1.
const Bytes kEmpty {};

// A flasher side over the pty: fake clock, profile pointing COM1 at it.
struct Line
{
    // Wires profile, port, transfer and peer together but does not open the port. Tests call
    // Open() themselves; Login works without it.
    explicit Line(const ComPortTimes &times = shortTimes(), const QString &settings = QStringLiteral("COM1:9600,n,8,1"))
        : profile(dir.filePath(QStringLiteral("zqflash.ini")))
    {
        profile.SetString("Devices", "COM1", peer.slavePath.toLocal8Bit());
        // The only place where the peer gets to run. The lambda holds this object's address, so a
        // Line must stay where it was built.
        wait.onPump = [this] { peer.pump(wait.now()); };
        auto device = std::make_unique<TComPort>(settings, &profile, QString(), &wait, texts(), times);
        // Taken before the device moves into the transfer, which owns it from then on; the pointer
        // is good only as long as the transfer lives.
        port = device.get();
        transfer = std::make_unique<TFlashTransfer>(std::move(device), &status, texts(), &log);
        transfer->switchPause = 1000;
    }
    // Members are destroyed in reverse order, so the transfer and its port go before the profile,
    // log, status, wait context and peer they point to. The directory comes first because the
    // profile's path lies in it.
    QTemporaryDir dir;
    PtyPeer peer;
    zq::test::FakeWaitContext wait;
    zq::test::RecordingStatus status;
    zq::test::RecordingLog log;
    Profile profile;
    TComPort *port = nullptr;
    std::unique_ptr<TFlashTransfer> transfer;
};

// Returns the TXErr that the call throws. If nothing is thrown the test is marked failed and code
// 0 comes back, so the caller's checks can still run. Other exception types pass through.
template <typename F> TXErr errorOf(F &&f)
{
    try {
        f();
    } catch (const TXErr &e) {
        return e;
    }
    ADD_FAILURE() << "no error";
    return TXErr(0, QString(), nullptr);
}

std::vector<Bytes> ack() { return { frameOf(0x01, { kEmpty }) }; }

Bytes versionReply(const QByteArray &text)
{
    // In the 0x20 reply the version text starts behind four bytes of the item; they are zero here.
    Bytes item { 0, 0, 0, 0 };
    item.insert(item.end(), text.begin(), text.end());
    return frameOf(0x20, { item });
}

} // namespace

TEST(SerialLine, LoginFramesAtAFixedClock)
{
    struct Row
    {
        int command, code;
        Bytes frame;
    };
    // Only the low byte of the command is sent: 360 is 0x168 and goes out as 68. CB announces a
    // code in two bytes, a decimal digit to each half, so 1234 is 12 34 and 7 is 00 07; without a
    // code CA 00 00 is sent. The first row also carries the clock: 18 03 05 0E 07 09 02 is year
    // 24, month 3, day 5, 14:07:09 and weekday 2, a Tuesday.
    const Row rows[] = {
        { 0x68, 1234, { 0xFC, 0x20, 0x01, 0x0B, 0x68, 0xCB, 0x12, 0x34, 0x18, 0x03, 0x05, 0x0E, 0x07, 0x09, 0x02 } },
        { 360, TCommTransfer::kNoCode, { 0x48, 0x20, 0x01, 0x04, 0x68, 0xCA, 0x00, 0x00 } },
        { 360, 7, { 0x8F, 0x20, 0x01, 0x04, 0x68, 0xCB, 0x00, 0x07 } },
    };
    for (const Row &row : rows) {
        Line line;
        // The frame contains date and time, so the expected bytes hold only with a fixed clock.
        line.transfer->clock = [] { return QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)); };
        line.peer.answer = [](const Bytes &f) {
            if (f[1] == 0x20)
                return std::vector<Bytes> { versionReply("KR71\t21\t3\tinfo one\tinfo two\tM=1 G=1,4,9") };
            return ack();
        };
        ExchangeInfo info;
        line.transfer->Login(row.command, &info, row.code);
        // The indexing below needs both frames, so the test stops here if one is missing.
        ASSERT_GE(line.peer.seen.size(), 2u);
        EXPECT_EQ(line.peer.seen[0].frame, row.frame) << row.code;
        EXPECT_EQ(line.peer.seen[0].seq, 20);
        // The version reply is followed by a 0x23 frame with an empty item.
        EXPECT_EQ(line.peer.seen[1].frame, frameOf(0x23, { kEmpty }));
        EXPECT_EQ(info.pbxType, "KR71");
        EXPECT_EQ(info.protocolVersion, 21);
        EXPECT_EQ(info.minorVersion, 3);
        EXPECT_EQ(info.infoText2, "info two");
        EXPECT_TRUE(info.flagM);
        // In G=1,4,9 the 1 sets the flag and the other two numbers become gFirst and gSecond.
        EXPECT_EQ(info.gFirst, 4);
        EXPECT_EQ(info.gSecond, 9);
        EXPECT_TRUE(line.status.texts.contains(QStringLiteral("T1057")));
    }
}

TEST(SerialLine, VersionTextTable)
{
    struct Row
    {
        QByteArray text;
        int error; // 0: parsed
        QByteArray type;
        int protocol, minor;
        char flagL;
        bool m, g, s, c;
        int gFirst, gSecond;
    };
    // Fields are parted by tabs, options by a blank or a tab. R71 becomes KR71; a missing minor
    // version gives 10 but an empty one gives 0; a protocol of 0.5 is read as 10; a text without a
    // protocol field is error 1027. The type is cut to 19 characters, so the alphabet ends at S.
    // Numbers missing after G=1 stay at -1.
    const Row rows[] = {
        { "R71\t21", 0, "KR71", 21, 10, 0, false, false, false, false, -1, -1 },
        { "M640\t21\t", 0, "M640", 21, 0, 0, false, false, false, false, -1, -1 },
        { "M640\t0.5\t7", 0, "M640", 10, 7, 0, false, false, false, false, -1, -1 },
        { "M640", 1027, "", 0, 0, 0, false, false, false, false, -1, -1 },
        { "M640\t21\t2\ta\tb\tM=1 L=x S=1\tC=1", 0, "M640", 21, 2, 'x', true, false, true, true, -1, -1 },
        { "M640\t21\t2\ta\tb\tG=1", 0, "M640", 21, 2, 0, false, true, false, false, -1, -1 },
        { "M640\t21\t2\ta\tb\tG=1,12", 0, "M640", 21, 2, 0, false, true, false, false, 12, -1 },
        { "M640\t21\t2\ta\tb\tG=1,12,34", 0, "M640", 21, 2, 0, false, true, false, false, 12, 34 },
        { "ABCDEFGHIJKLMNOPQRSTUVWXYZ\t21", 0, "ABCDEFGHIJKLMNOPQRS", 21, 10, 0, false, false, false, false, -1, -1 },
    };
    for (const Row &r : rows) {
        ExchangeInfo info;
        info.flagM = info.flagS = true; // cleared by the parse
        if (r.error) {
            const TXErr e = errorOf([&] { TCommTransfer::getVersionData(&info, r.text, texts()); });
            EXPECT_EQ(e.code(), r.error);
            EXPECT_EQ(e.detail(), QStringLiteral("getVersionData: T13"));
            // After an error the fields are not compared, so the values in such a row mean
            // nothing.
            continue;
        }
        TCommTransfer::getVersionData(&info, r.text, texts());
        EXPECT_EQ(info.pbxType, r.type) << r.text.constData();
        EXPECT_EQ(info.protocolVersion, r.protocol) << r.text.constData();
        EXPECT_EQ(info.minorVersion, r.minor) << r.text.constData();
        EXPECT_EQ(info.flagL, r.flagL) << r.text.constData();
        EXPECT_EQ(info.flagM, r.m) << r.text.constData();
        EXPECT_EQ(info.flagG, r.g) << r.text.constData();
        EXPECT_EQ(info.flagS, r.s) << r.text.constData();
        EXPECT_EQ(info.flagC, r.c) << r.text.constData();
        EXPECT_EQ(info.gFirst, r.gFirst) << r.text.constData();
        EXPECT_EQ(info.gSecond, r.gSecond) << r.text.constData();
    }
}

// Answers the login frame with each refusal and checks the error it turns into. The last row sets
// reloginFlag, with which a refusal of type 18 does not end the login.
TEST(SerialLine, LoginRefusals)
{
    struct Row
    {
        Bytes reply;
        int relogin;
        int code;
        QString detail;
    };
    // The refusal byte is added to a base text: 16 with 3 gives T20 from T17, 18 with 84 gives
    // T119 from T35. The neighbouring rows hold a byte out of range, 7 and 85, which is reported
    // as the base text and the number. In the row with texts the codes ab and cd must show up as
    // stars.
    const Row rows[] = {
        { frameOf(0x16, { { 3 } }), 0, 1018, QStringLiteral("T20") },
        { frameOf(0x16, { { 7 } }), 0, 1018, QStringLiteral("T17 7") },
        { frameOf(0x17, { kEmpty }), 0, 1029, QString() },
        { frameOf(0x18, { { 84 } }), 0, 1029, QStringLiteral("T119") },
        { frameOf(0x18, { { 85 } }), 0, 1029, QStringLiteral("T35 85") },
        // The texts end with their item, though another item follows.
        { frameOf(0x18, { { 1, 0, 0, 0, 'a', 'b', '\t', 'c', 'd' }, { 'x', 'y' } }), 0, 1029,
            QStringLiteral("T36\nSent: ****\nStored: ****") },
        { frameOf(0x42, { kEmpty }), 0, 1011, QStringLiteral("Receive: T5") },
        { frameOf(0x18, { { 2 } }), 1, 0, QString() },
    };
    for (const Row &row : rows) {
        Line line;
        line.transfer->reloginFlag = row.relogin;
        line.peer.answer = [&](const Bytes &f) {
            if (f[1] == 0x20)
                return std::vector<Bytes> { row.reply };
            return ack();
        };
        ExchangeInfo info;
        if (row.code == 0) {
            line.transfer->Login(0x68, &info, 1);
            // No version text was received in this case, so type and protocol are the values the
            // login fills in by itself.
            EXPECT_EQ(info.pbxType, "M640");
            EXPECT_EQ(info.protocolVersion, 21);
            continue;
        }
        const TXErr e = errorOf([&] { line.transfer->Login(0x68, &info, 1); });
        EXPECT_EQ(e.code(), row.code);
        EXPECT_EQ(e.detail(), row.detail);
        // A failed login ends with 0x01 and closes the line.
        EXPECT_EQ(line.peer.seen.back().frame, frameOf(0x01, { kEmpty }));
        EXPECT_FALSE(line.port->IsOpen());
    }
}

TEST(SerialLine, FirstWaitThenResetTo19)
{
    Line line;
    line.transfer->Open();
    const qint64 start = line.wait.now();
    // Silent for the first second: the wait gives up its first wait and then
    // takes any number but 19.
    bool sent = false;
    // Replaces the pump set up by Line, so it has to call the peer's pump itself.
    line.wait.onPump = [&] {
        line.peer.pump(line.wait.now());
        // 1500 ms lies behind the first wait of one second and well within the 5000 ms time-out.
        // Both packets are sent together, once.
        if (!sent && line.wait.now() >= start + 1500) {
            sent = true;
            line.peer.writeAll(packetOf(19, frameOf(0x01, { kEmpty })));
            line.peer.writeAll(packetOf(21, frameOf(0x15, { kEmpty })));
        }
    };
    // The two packets carry different types, so 0x15 proves that number 19 was passed over and
    // number 21 taken.
    EXPECT_EQ(line.transfer->ReceiveAcknowledge(), 0x15);
    EXPECT_TRUE(line.port->firstWaitDone());
    EXPECT_EQ(line.port->sequence().resetValue(), 19);
    EXPECT_EQ(line.port->sequence().lastReceived(), 21);
    // The full receive time-out then ends in 1008.
    const qint64 before = line.wait.now();
    const TXErr e = errorOf([&] { line.transfer->ReceiveAcknowledge(); });
    EXPECT_EQ(e.code(), 1008);
    EXPECT_EQ(e.detail(), QStringLiteral("ReceiveData: T6"));
    EXPECT_GE(line.wait.now() - before, 5000);
}

TEST(SerialLine, BytesAfterAPacketStayForTheNextReceive)
{
    Line line;
    // The acknowledge and the reply after it come in one write.
    line.peer.answer = [](const Bytes &f) {
        // The request gets two frames at once. PutItem consumes the acknowledge, and the 0x61
        // frame must still be there for ReceiveItem.
        if (f[1] == 0x68)
            return std::vector<Bytes> { frameOf(0x01, { kEmpty }), frameOf(0x61, { { 1, 2, 3 } }) };
        return ack();
    };
    line.transfer->Open();
    const uint8_t item[] = { 0 };
    line.transfer->PutItem(0x68, item, 0);
    const uint8_t *got = nullptr;
    EXPECT_EQ(line.transfer->ReceiveItem(&got), 0x61);
    // The pointer starts at the item's length byte, hence the 3 in front of the three bytes.
    EXPECT_EQ(Bytes(got, got + 4), (Bytes { 3, 1, 2, 3 }));
    // A lost second packet could also be fetched by sending again; zero resends shows it came from
    // the bytes already read.
    EXPECT_EQ(line.port->resends(), 0);
}

TEST(SerialLine, ResendCountsFromWhenThePacketLeftTheLine)
{
    ComPortTimes times;
    // The second copy is complete after about 4.3 + 3 + 4.3 s, so the time-out has to be well
    // above 12 s.
    times.receiveTimeout = 20000;
    Line line(times);
    line.transfer->Open();
    line.transfer->currentBlockSize = 4096;
    QFile image(line.dir.filePath(QStringLiteral("a.bin")));
    ASSERT_TRUE(image.open(QIODevice::WriteOnly));
    image.write(QByteArray(4096, 'a'));
    // Closed first so that the bytes are in the file when the transfer opens it.
    image.close();
    line.transfer->OpenImage(image.fileName());
    const qint64 start = line.wait.now();
    int copies = 0;
    line.peer.answer = [&](const Bytes &f) {
        // The first copy stays unanswered, which forces the resend, and the second is
        // acknowledged. Frames of other types do not raise the count.
        if (f[1] == 0x62 && ++copies == 2)
            return ack();
        return std::vector<Bytes>();
    };
    EXPECT_TRUE(line.transfer->SendBuffer(4096));
    ASSERT_EQ(line.peer.seen.size(), 2u);
    // Both copies carry the same number, which marks the second as a repeat.
    EXPECT_EQ(line.peer.seen[0].seq, line.peer.seen[1].seq);
    // 4104 frame bytes, over 4110 on the line, take 4.3 s at 9600 baud; the
    // resend comes 3 s after that, not while the block is still on the line.
    const qint64 onLine = 4110 * 10 * 1000 / 9600;
    // 4110 * 10 * 1000 / 9600 is 4281 ms, so the second copy has to arrive 7281 ms or more after
    // the start and before 7481 ms. The 200 ms leave room for the steps of the fake clock.
    EXPECT_GE(line.peer.seen[1].at - start, onLine + 3000);
    EXPECT_LT(line.peer.seen[1].at - start, onLine + 3000 + 200);
}

TEST(SerialLine, WritesThatFailEndAtOnce)
{
    // Nobody reads the line: the writes fill it, then one stalls and fails
    // after 1000 ms without progress.
    {
        ComPortTimes times = shortTimes();
        times.repeatTime = 1 << 30; // no resends: the block's own write stalls
        Line line(times);
        line.peer.reading = false;
        line.transfer->Open();
        QFile image(line.dir.filePath(QStringLiteral("big.bin")));
        ASSERT_TRUE(image.open(QIODevice::WriteOnly));
        image.write(QByteArray(8000, 'b'));
        image.close();
        line.transfer->OpenImage(image.fileName());
        TXErr e(0, QString(), nullptr);
        qint64 failedAfter = 0;
        // How much the pty takes before it is full depends on the system, so blocks are sent until
        // one fails; 100 is just an upper bound.
        for (int i = 0; i < 100 && e.code() == 0; ++i) {
            // Measured anew for each block, so failedAfter holds the time of the failing call
            // alone and not the waits for replies before it.
            const qint64 before = line.wait.now();
            try {
                EXPECT_FALSE(line.transfer->SendBuffer(8000)); // written, then no reply
            } catch (const TXErr &x) {
                e = x;
                failedAfter = line.wait.now() - before;
            }
        }
        EXPECT_EQ(e.code(), 1008);
        EXPECT_EQ(e.detail(), QStringLiteral("SendBuffer: T4"));
        EXPECT_GE(failedAfter, 1000);
        EXPECT_LT(failedAfter, 1200);
    }
    // The exchange's end is gone: a write error.
    {
        Line line;
        line.transfer->Open();
        line.peer.closeMaster();
        const TXErr e = errorOf([&] { line.transfer->SendAcknowledge(0x45, 1, 3); });
        EXPECT_EQ(e.code(), 1008);
        EXPECT_EQ(e.detail(), QStringLiteral("SendAcknowledge: T4"));
    }
    // A closed port.
    {
        Line line;
        // Open() is left out on purpose, so the write fails without touching the pty.
        const uint8_t item[] = { 0 };
        const TXErr e = errorOf([&] { line.transfer->PutItem(0x68, item, 0); });
        EXPECT_EQ(e.code(), 1008);
        EXPECT_EQ(e.detail(), QStringLiteral("SendFrame: T4"));
    }
}

TEST(SerialLine, NaksAndBadReplies)
{
    struct Row
    {
        int naks;
        int code;
        QString detail;
    };
    const Row rows[] = { { 3, 0, QString() }, { 4, 1008, QStringLiteral("SendFrame: T3") } };
    for (const Row &row : rows) {
        Line line;
        int left = row.naks;
        line.peer.answer = [&](const Bytes &) {
            // Counts down once per packet received, so the first row.naks copies get a NAK and the
            // next one an acknowledge.
            if (left-- > 0)
                return std::vector<Bytes> { frameOf(0x02, { kEmpty }) };
            return ack();
        };
        line.transfer->Open();
        const uint8_t item[] = { 0 };
        if (row.code == 0) {
            EXPECT_EQ(line.transfer->PutItem(0x68, item, 0), 1);
            // One first copy and three repeats. With a fourth NAK the limit is reached and the
            // call throws.
            ASSERT_EQ(line.peer.seen.size(), 4u);
            for (const Seen &s : line.peer.seen)
                EXPECT_EQ(s.seq, 20); // the repeat keeps its number
            continue;
        }
        const TXErr e = errorOf([&] { line.transfer->PutItem(0x68, item, 0); });
        EXPECT_EQ(e.code(), row.code);
        EXPECT_EQ(e.detail(), row.detail);
    }
    // Three bad acknowledges: each answered by a NAK, then 1008.
    Line line;
    // The reply is the same for any frame, including the flasher's own NAK of type 02. The
    // checksum over 01 00 is 80, so the 55 in front is wrong each time.
    line.peer.answer = [&](const Bytes &f) {
        if (f[1] == 0x02)
            return std::vector<Bytes> { Bytes { 0x55, 0x01, 0x00 } };
        return std::vector<Bytes> { Bytes { 0x55, 0x01, 0x00 } };
    };
    line.transfer->Open();
    const uint8_t item[] = { 0 };
    const TXErr e = errorOf([&] { line.transfer->PutItem(0x68, item, 0); });
    EXPECT_EQ(e.code(), 1008);
    EXPECT_EQ(e.detail(), QStringLiteral("ReceiveAcknowledge: T3"));
    int naks = 0;
    for (const Seen &s : line.peer.seen)
        naks += s.frame == frameOf(0x02, { kEmpty });
    // Even the third bad acknowledge, which ends the call, is answered by a NAK first.
    EXPECT_EQ(naks, 3);
}

TEST(SerialLine, SpeedSwitchReopensAt38400EightNOne)
{
    Line line;
    line.transfer->Open();
    const qint64 start = line.wait.now();
    line.transfer->SetSpeed(QStringLiteral("38400"), 3);
    // Only the announcement is sent, with the speed number 3 as its one-byte item. It has to go
    // out before the port is reopened, while both ends still share the old speed.
    ASSERT_EQ(line.peer.seen.size(), 1u);
    EXPECT_EQ(line.peer.seen[0].frame, frameOf(0x45, { { 3 } }));
    EXPECT_GE(line.wait.now() - start, 2000); // close pause and switch pause
    EXPECT_EQ(line.port->Name(), QStringLiteral("COM1:38400,n,8,2"));
    EXPECT_TRUE(line.port->IsOpen());
    termios t {};
    // On Linux the master of a pty reports the settings of its slave, so this reads what the port
    // really set.
    ASSERT_EQ(::tcgetattr(line.peer.master(), &t), 0);
    EXPECT_EQ(::cfgetospeed(&t), B38400);
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    // A clear CSTOPB means one stop bit, although the name above ends in 2.
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), tcflag_t(0));
    EXPECT_EQ(line.transfer->maxBlockSize, 4096);
}

TEST(SerialLine, PortSettings)
{
    // The three ways to fail are settings without a speed, a speed termios has no constant for,
    // and a device that cannot be opened. Each reports 1001 with the whole settings string as the
    // detail.
    for (const QString &settings :
        { QStringLiteral("COM1"), QStringLiteral("COM1:12345,n,8,1"), QStringLiteral("COM9:9600,n,8,1") }) {
        Line line(shortTimes(), settings);
        line.profile.SetString("Devices", "COM9", "/nonexistent/tty");
        const TXErr e = errorOf([&] { line.transfer->Open(); });
        EXPECT_EQ(e.code(), 1001);
        EXPECT_EQ(e.detail(), settings);
    }
    // Asks for two stop bits; the port is still expected to run with one.
    Line line(shortTimes(), QStringLiteral("COM1:19200,n,8,2"));
    line.transfer->Open();
    termios t {};
    ASSERT_EQ(::tcgetattr(line.peer.master(), &t), 0);
    EXPECT_EQ(::cfgetospeed(&t), B19200);
    EXPECT_EQ(t.c_cflag & CSTOPB, tcflag_t(0));
}

namespace {

// An exchange that takes blocks: stores what it acknowledges, and can drop,
// refuse or answer a block oddly.
struct BlockExchange
{
    // Grows in the order the blocks are taken, so at the end it can be compared with the image
    // directly.
    Bytes stored;
    // A dropped block is not counted, so the next try carries the same block number with another
    // size.
    int blocks = 0; // new block frames seen
    std::function<bool(int block, std::size_t n)> drop; // never answered
    std::function<uint8_t(int block)> replyType; // 0x01 by default
    int oddEnds = 0; // end frames answered 0x77 first
    uint8_t verdict = 1;
    int mismatches = 0; // 0x63 with a value the PC does not hold
    // A block answered by 0x63 waits here until the PC has compared the value: 0x01 moves it to
    // stored, 0x00 throws it away.
    Bytes pending;

    // Plays the exchange for one frame and returns the replies; an empty list leaves the flasher
    // to its time-out. The state changes with each call, so the tests hand it to the peer by
    // reference.
    std::vector<Bytes> operator()(const Bytes &f)
    {
        const uint8_t type = f[1];
        if (type == 0x62) {
            // The size stands low byte first: 00 10 is 4096. The block's data starts at offset 7
            // of the frame.
            const std::size_t n = f[3] | f[4] << 8;
            if (drop && drop(blocks + 1, n))
                return {};
            ++blocks;
            Bytes data(f.begin() + 7, f.begin() + 7 + static_cast<std::ptrdiff_t>(n));
            const uint8_t t = replyType ? replyType(blocks) : 0x01;
            if (t == 0x63) {
                pending = data;
                // The count goes down with each 0x63 answer, so with mismatches = 1 the first
                // value is 55 and the following ones are 0, the value the PC holds for these
                // blocks.
                const uint8_t v = mismatches-- > 0 ? 0x55 : 0;
                return { frameOf(0x63, { { v, 0 } }) };
            }
            if (t == 0x01)
                stored.insert(stored.end(), data.begin(), data.end());
            // Only type 01 stores the data. A block answered by another type here is lost to the
            // image.
            return { frameOf(t, { kEmpty }) };
        }
        // An 0x01 counts as a confirmation only while a block is pending; otherwise it falls
        // through and gets no reply.
        if (type == 0x01 && !pending.empty()) {
            stored.insert(stored.end(), pending.begin(), pending.end());
            pending.clear();
            return ack();
        }
        if (type == 0x00) {
            pending.clear();
            return ack();
        }
        // Download(true) ends with 0x64 and Download(false) with 0x67. The odd replies are used up
        // first, then the verdict is sent.
        if (type == 0x64 || type == 0x67) {
            if (oddEnds-- > 0)
                return { frameOf(0x77, { kEmpty }) };
            return { frameOf(0x01, { { verdict } }) };
        }
        return {};
    }
};

// Every third byte is the low byte of seven times its index, the others come from the table.
// Offsets 4 and 5 hold 0C 05, the very pair that stands for a stuffed 02, so the data arrives
// intact only if the 0C is stuffed as well.
QByteArray denseImage(int size)
{
    QByteArray image(size, 0);
    const char dense[] = { 0x02, 0x03, 0x0C, 0x0D, 0x0C, 0x05 };
    for (int i = 0; i < size; ++i)
        image[i] = i % 3 ? dense[i % 6] : char(i * 7);
    return image;
}

} // namespace

// Each row bends one behaviour of BlockExchange and checks the result, the stored bytes, the log
// lines and the closing frame. A dropped 4096-byte block is followed by one of 64 bytes at the
// same offset, and after its success the full size returns: 4096 + 64 = 4160.
TEST(SerialDownload, Table)
{
    struct Row
    {
        const char *name;
        int size;
        std::function<void(BlockExchange &)> knobs;
        int code; // 0: done
        bool result;
        QString detail;
        QStringList logs; // appear in this order
    };
    const Row rows[] = {
        { "three blocks", 10000, nullptr, 0, true, QString(),
            { QStringLiteral("Block 0 / Bytes 0 / DL: 4096"), QStringLiteral("Block 1 / Bytes 4096 / DL: 4096"),
                QStringLiteral("Block 2 / Bytes 8192 / DL: 1808"), QStringLiteral("Area confirmed") } },
        { "empty image", 0, nullptr, 0, true, QString(), { QStringLiteral("Area confirmed") } },
        { "time-out on the second block", 10000,
            [](BlockExchange &x) { x.drop = [](int k, std::size_t n) { return k == 2 && n == 4096; }; }, 0, true,
            QString(),
            { QStringLiteral("Block 1 / Bytes 4096 / DL: 4096"),
                QStringLiteral("Timeout! Using smallest blocksize now!"),
                QStringLiteral("Block 1 / Bytes 4096 / DL: 64"),
                QStringLiteral("Recovered! Using maximal blocksize now!"),
                QStringLiteral("Block 2 / Bytes 4160 / DL: 4096") } },
        { "time-out on the last block", 10000,
            [](BlockExchange &x) { x.drop = [](int k, std::size_t n) { return k == 3 && n == 1808; }; }, 0, true,
            QString(),
            { QStringLiteral("Block 2 / Bytes 8192 / DL: 1808"),
                QStringLiteral("Timeout! Using smallest blocksize now!"),
                QStringLiteral("Block 2 / Bytes 8192 / DL: 64"), QStringLiteral("Block 3 / Bytes 8256 / DL: 1744") } },
        { "verdict 0", 5000, [](BlockExchange &x) { x.verdict = 0; }, 0, false, QString(),
            { QStringLiteral("Area not confirmed") } },
        { "odd end replies", 100, [](BlockExchange &x) { x.oddEnds = 2; }, 0, true, QString(),
            { QStringLiteral("Päng??"), QStringLiteral("Päng??"), QStringLiteral("Area confirmed") } },
        { "odd end replies without end", 100, [](BlockExchange &x) { x.oddEnds = 9; }, 1008, false,
            QStringLiteral("Download: T3"), {} },
        { "confirmations", 5000, [](BlockExchange &x) { x.replyType = [](int) { return uint8_t(0x63); }; }, 0, true,
            QString(), { QStringLiteral("BlockConfirm"), QStringLiteral("FlashOK") } },
        { "a mismatch, then a match", 5000,
            [](BlockExchange &x) {
                x.replyType = [](int) { return uint8_t(0x63); };
                // The refused block is not stored. It has to be sent again, and the comparison
                // with the image shows it was stored exactly once.
                x.mismatches = 1;
            },
            0, true, QString(), { QStringLiteral("FlashError! PC: 00 PABX: 55"), QStringLiteral("FlashOK") } },
        { "confirmations that never match", 5000,
            [](BlockExchange &x) {
                x.replyType = [](int) { return uint8_t(0x63); };
                // Far more mismatches than the flasher has tries, so it is the flasher that gives
                // up.
                x.mismatches = 99;
            },
            1008, false, QStringLiteral("SendBuffer: T3"), {} },
        { "time-outs in a row", 10000, [](BlockExchange &x) { x.drop = [](int k, std::size_t) { return k == 2; }; },
            1008, false, QStringLiteral("SendBuffer: T3"), {} },
        { "interrupted", 10000, [](BlockExchange &x) { x.replyType = [](int k) { return uint8_t(k == 2 ? 3 : 1); }; },
            1008, false, QStringLiteral("Update interrupted by pbx: T2"), {} },
        { "error reply", 10000, [](BlockExchange &x) { x.replyType = [](int k) { return uint8_t(k == 2 ? 4 : 1); }; },
            1011, false, QStringLiteral("SendBuffer: T5"), {} },
        { "other reply", 10000,
            [](BlockExchange &x) { x.replyType = [](int k) { return uint8_t(k == 2 ? 0x77 : 1); }; }, 1008, false,
            QStringLiteral("SendBuffer: T5"), {} },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Line line;
        BlockExchange exchange;
        // Rows without a change pass nullptr, which is an empty function and must not be called.
        if (row.knobs)
            row.knobs(exchange);
        line.peer.answer = [&](const Bytes &f) { return exchange(f); };
        const QByteArray image = denseImage(row.size);
        QFile file(line.dir.filePath(QStringLiteral("area.bin")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(image);
        file.close();
        line.transfer->Open();
        line.transfer->OpenImage(file.fileName());
        bool result = false;
        if (row.code) {
            const TXErr e = errorOf([&] { line.transfer->Download(true); });
            EXPECT_EQ(e.code(), row.code);
            EXPECT_EQ(e.detail(), row.detail);
            // Two rows share this detail. Calling replyType for block 2 picks the one with the
            // unknown type 77, and there the flasher must have sent 0x04 as its last frame.
            if (row.detail == QStringLiteral("SendBuffer: T5") && exchange.replyType && exchange.replyType(2) == 0x77) {
                EXPECT_EQ(line.peer.seen.back().frame, frameOf(0x04, { kEmpty }));
            }
            continue;
        }
        result = line.transfer->Download(true);
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(
            QByteArray(reinterpret_cast<const char *>(exchange.stored.data()), int(exchange.stored.size())), image);
        // Searching on from behind the last hit checks the order, and a line listed twice has to
        // be logged twice.
        int at = 0;
        for (const QString &l : row.logs) {
            const int found = line.log.lines.indexOf(l, at);
            EXPECT_GE(found, 0) << l.toStdString();
            at = found < 0 ? at : found + 1;
        }
        EXPECT_EQ(line.peer.seen.back().frame, frameOf(0x64, { kEmpty }));
        // An empty image has no blocks, so no final progress is asked for, and back() must not be
        // called on an empty list.
        if (row.size) {
            EXPECT_EQ(line.status.progress.back(), 100);
        }
    }
}

TEST(SerialDownload, BlockSizesAndShortImages)
{
    // 8335 is one more than the largest size allowed, 8334. The size is refused before an image is
    // needed, so none is opened, and nothing goes out on the line.
    for (const int size : { 0, -5, 8335, 9000 }) {
        Line line;
        line.transfer->Open();
        line.transfer->currentBlockSize = size;
        const TXErr e = errorOf([&] { line.transfer->Download(false); });
        EXPECT_EQ(e.code(), 1004);
        EXPECT_TRUE(e.detail().contains(QString::number(size))) << e.detail().toStdString();
        EXPECT_TRUE(line.peer.seen.empty());
    }
    // The largest block fits the wire buffer.
    {
        Line line;
        BlockExchange exchange;
        line.peer.answer = [&](const Bytes &f) { return exchange(f); };
        QFile file(line.dir.filePath(QStringLiteral("big.bin")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(denseImage(8334));
        file.close();
        line.transfer->Open();
        line.transfer->OpenImage(file.fileName());
        // Both sizes are raised, since a download works with the current size and returns to the
        // maximal one after a time-out.
        line.transfer->currentBlockSize = line.transfer->maxBlockSize = 8334;
        EXPECT_TRUE(line.transfer->Download(false));
        EXPECT_EQ(exchange.stored.size(), 8334u);
        EXPECT_EQ(line.peer.seen.back().frame, frameOf(0x67, { kEmpty }));
    }
    // A descriptor asking for 0 is refused by the speed switch, before the area.
    {
        Line line;
        Profile descriptor(line.dir.filePath(QStringLiteral("d.fwd")));
        descriptor.SetString("INFO", "blocksize", "0");
        line.transfer->setDescriptor(&descriptor);
        line.transfer->Open();
        const TXErr e = errorOf([&] { line.transfer->SetSpeed(QStringLiteral("9600"), 1); });
        EXPECT_EQ(e.code(), 1004);
        // Not even the speed announcement went out, so the exchange has not left its old speed.
        EXPECT_TRUE(line.peer.seen.empty());
    }
    // The image shrinks under the download: 1004, no stale bytes go out.
    {
        Line line;
        BlockExchange exchange;
        line.peer.answer = [&](const Bytes &f) { return exchange(f); };
        QFile file(line.dir.filePath(QStringLiteral("shrinks.bin")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(denseImage(10000));
        file.close();
        line.transfer->Open();
        line.transfer->OpenImage(file.fileName());
        // Cut after the image was opened with 10000 bytes. The first block of 4096 is still whole;
        // the second wants another 4096, but only 904 are left, so it fails and 4096 bytes stay
        // stored.
        ASSERT_TRUE(file.resize(5000));
        const TXErr e = errorOf([&] { line.transfer->Download(true); });
        EXPECT_EQ(e.code(), 1004);
        EXPECT_EQ(e.detail(), QStringLiteral("Cannot read ") + file.fileName());
        EXPECT_EQ(exchange.stored.size(), 4096u);
    }
}

TEST(SerialLine, CodeDialog)
{
    int asked = 0;
    // Builds a callback that counts its calls and gives a fixed reply. The reply is copied into
    // the callback, while the counter is shared by all of them.
    const auto answer = [&](std::optional<QString> a) {
        return [&asked, a] {
            ++asked;
            return a;
        };
    };
    EXPECT_TRUE(CodeDialog(QString(), answer(QStringLiteral("1")), texts()));
    EXPECT_TRUE(CodeDialog(QStringLiteral("   "), answer(QStringLiteral("1")), texts()));
    // With an empty or blank code the dialog agrees without asking.
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(CodeDialog(QStringLiteral("4711"), answer(QStringLiteral("4711")), texts()));
    // No reply gives false, while a wrong code throws 1019.
    EXPECT_FALSE(CodeDialog(QStringLiteral("4711"), answer(std::nullopt), texts()));
    const TXErr e = errorOf([&] { CodeDialog(QStringLiteral("4711"), answer(QStringLiteral("4712")), texts()); });
    EXPECT_EQ(e.code(), 1019);
    EXPECT_TRUE(e.detail().isEmpty());
    EXPECT_EQ(asked, 3);
}

namespace {

// A line of the ISDN kind: only its type and settings matter to SetSpeed.
class IsdnKindDevice : public TCommDevice
{
public:
    using TCommDevice::TCommDevice;
    void Open() override { }
    void Close() override { ++closes; }
    bool WriteData(const uint8_t *, int) override
    {
        ++writes;
        return true;
    }
    bool WriteByte(uint8_t) override { return true; }
    bool ReceiveData(std::vector<uint8_t> *) override { return false; }
    void Poll() override { }
    int Type() const override { return kIsdn; }
    bool IsOpen() const override { return true; }
    void StepBack(int) override { }
    void ResetSequence(int) override { }
    void Abort() override { }
    QString Name() const override { return QStringLiteral("0301234"); }
    // Together with writes this shows whether SetSpeed touched the line. WriteByte is not counted.
    int closes = 0;
    int writes = 0;
};

} // namespace

TEST(SerialDownload, IsdnBlockSizesFromTheSettings)
{
    struct Row
    {
        QByteArray port, info; // empty: not set
        int code, size;
    };
    // The descriptor's size wins over the port's, and with neither set 4096 is used. The limit is
    // the same as on the serial line: 8334 passes and 9000 is refused. A 0 in the descriptor is an
    // error too, and the valid 2048 of the port does not step in for it.
    const Row rows[] = {
        { "", "", 0, 4096 },
        { "2048", "", 0, 2048 },
        { "2048", "1024", 0, 1024 },
        { "", "8334", 0, 8334 },
        { "9000", "", 1004, 0 },
        { "2048", "0", 1004, 0 },
    };
    for (const Row &row : rows) {
        // New files for each row, so a size written for one row cannot be read by the next.
        QTemporaryDir dir;
        Profile settings(dir.filePath(QStringLiteral("zqflash.ini")));
        Profile descriptor(dir.filePath(QStringLiteral("d.fwd")));
        if (!row.port.isEmpty())
            settings.SetString("Port", "blocksize", row.port);
        if (!row.info.isEmpty())
            descriptor.SetString("INFO", "blocksize", row.info);
        zq::test::FakeWaitContext wait;
        auto device = std::make_unique<IsdnKindDevice>(&settings, QString(), &wait, texts());
        // Kept for the counters; after the move below the transfer owns the device.
        IsdnKindDevice *isdn = device.get();
        TFlashTransfer transfer(std::move(device), nullptr, texts(), nullptr);
        transfer.setDescriptor(&descriptor);
        if (row.code) {
            EXPECT_EQ(errorOf([&] { transfer.SetSpeed(QStringLiteral("38400"), 3); }).code(), row.code);
            continue;
        }
        transfer.SetSpeed(QStringLiteral("38400"), 3);
        EXPECT_EQ(transfer.maxBlockSize, row.size);
        EXPECT_EQ(transfer.currentBlockSize, row.size);
        // No speed frame and no reopening on ISDN.
        EXPECT_EQ(isdn->writes, 0);
        EXPECT_EQ(isdn->closes, 0);
    }
}
