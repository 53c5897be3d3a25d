// The fake CAPI library: one controller, one call at a time, a B channel
// paced at the configured rate, messages due at clock times. The codec here
// is written apart from the product's on purpose.
#include "fake_capi.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using Bytes = std::vector<unsigned char>;

// Little-endian writer of one message.
struct Out
{
    Bytes b;
    void u8(unsigned v) { b.push_back(static_cast<unsigned char>(v)); }
    void u16(unsigned v)
    {
        u8(v & 0xFF);
        u8((v >> 8) & 0xFF);
    }
    void u32(std::uint32_t v)
    {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    void u64(std::uint64_t v)
    {
        u32(static_cast<std::uint32_t>(v));
        u32(static_cast<std::uint32_t>(v >> 32));
    }
    void str(const Bytes &s)
    {
        u8(static_cast<unsigned>(s.size()));
        b.insert(b.end(), s.begin(), s.end());
    }
    void empty() { u8(0); }
};

// Little-endian reader; reads past the end give 0 and set bad.
struct In
{
    const unsigned char *p;
    std::size_t n, i = 0;
    bool bad = false;
    unsigned u8()
    {
        if (i >= n) {
            bad = true;
            return 0;
        }
        return p[i++];
    }
    unsigned u16()
    {
        unsigned lo = u8();
        return lo | (u8() << 8);
    }
    std::uint32_t u32()
    {
        std::uint32_t lo = u16();
        return lo | (std::uint32_t(u16()) << 16);
    }
    std::uint64_t u64()
    {
        std::uint64_t lo = u32();
        return lo | (std::uint64_t(u32()) << 32);
    }
    Bytes str()
    {
        unsigned len = u8();
        if (len == 0xFF) // a long struct: 16-bit length follows
            len = u16();
        Bytes s;
        for (unsigned k = 0; k < len && !bad; ++k)
            s.push_back(static_cast<unsigned char>(u8()));
        return s;
    }
};

enum : unsigned {
    kConnect = 0x02,
    kConnectActive = 0x03,
    kDisconnect = 0x04,
    kListen = 0x05,
    kInfo = 0x08,
    kFacility = 0x80,
    kConnectB3 = 0x82,
    kConnectB3Active = 0x83,
    kDisconnectB3 = 0x84,
    kDataB3 = 0x86,
    kReq = 0x80,
    kConf = 0x81,
    kInd = 0x82,
    kResp = 0x83,
};

const char *commandName(unsigned c)
{
    switch (c) {
    case kConnect:
        return "CONNECT";
    case kConnectActive:
        return "CONNECT_ACTIVE";
    case kDisconnect:
        return "DISCONNECT";
    case kListen:
        return "LISTEN";
    case kInfo:
        return "INFO";
    case kFacility:
        return "FACILITY";
    case kConnectB3:
        return "CONNECT_B3";
    case kConnectB3Active:
        return "CONNECT_B3_ACTIVE";
    case kDisconnectB3:
        return "DISCONNECT_B3";
    case kDataB3:
        return "DATA_B3";
    default:
        return "UNKNOWN";
    }
}

const char *subName(unsigned s)
{
    switch (s) {
    case kReq:
        return "REQ";
    case kConf:
        return "CONF";
    case kInd:
        return "IND";
    case kResp:
        return "RESP";
    default:
        return "SUB?";
    }
}

class EchoFarEnd : public FakeCapiFarEnd
{
public:
    std::vector<Bytes> onData(const unsigned char *data, std::size_t length) override
    {
        return { Bytes(data, data + length) };
    }
};

struct Pending
{
    long long due;
    Bytes msg; // without the data of a DATA_B3_IND
    Bytes data; // the data of a DATA_B3_IND
};

struct Knobs
{
    std::map<std::string, std::string> v;
    long long num(const char *k, long long def = 0) const
    {
        auto it = v.find(k);
        return it == v.end() ? def : std::strtoll(it->second.c_str(), nullptr, 0);
    }
    std::string text(const char *k) const
    {
        auto it = v.find(k);
        return it == v.end() ? std::string() : it->second;
    }
    bool has(const char *k) const { return v.count(k) != 0; }
};

struct Net
{
    Knobs knobs;
    long long (*clock)(void *) = nullptr;
    void *clockContext = nullptr;
    FakeCapiFarEnd *farEnd = nullptr;
    EchoFarEnd echo;
    std::string transcript;

    unsigned appl = 0; // 0: none registered
    unsigned nextAppl = 1;
    unsigned blockLen = 2048, blocks = 7;
    unsigned msgNum = 0;
    std::deque<Pending> queue;
    Bytes current, currentData; // the message handed out last
    int pipeFd[2] = { -1, -1 };
    bool pipeFull = false;

    // The call.
    std::uint32_t plci = 0, ncci = 0;
    bool callUp = false, b3Up = false, listening = false, incomingOffered = false;
    long long lineFree = 0; // when the B channel has sent what it holds (towards the far end)
    long long lineOutFree = 0; // the same towards the PC
    long long bytesIn = 0, bytesOut = 0, farBlocks = 0, calls = 0;
    long long unconfirmed = 0, maxUnconfirmed = 0;
    bool clearedB3 = false, clearedCall = false, extrasSent = false;
};

Net &net()
{
    static Net n;
    return n;
}

long long now()
{
    Net &n = net();
    if (n.clock)
        return n.clock(n.clockContext);
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

std::string hex(const Bytes &b)
{
    std::string s;
    char t[4];
    for (unsigned char c : b) {
        std::snprintf(t, sizeof t, "%02X ", c);
        s += t;
    }
    if (!s.empty())
        s.pop_back();
    return s;
}

void note(const std::string &line)
{
    Net &n = net();
    n.transcript += line;
    n.transcript += '\n';
    const std::string path = n.knobs.text("transcript");
    if (!path.empty()) {
        if (FILE *f = std::fopen(path.c_str(), "a")) {
            std::fprintf(f, "%s\n", line.c_str());
            std::fclose(f);
        }
    }
}

void noteMessage(const char *dir, const Bytes &m)
{
    unsigned cmd = m.size() > 4 ? m[4] : 0, sub = m.size() > 5 ? m[5] : 0;
    char head[96];
    std::snprintf(head, sizeof head, "%s %s_%s len=%zu: ", dir, commandName(cmd), subName(sub), m.size());
    note(head + hex(m));
}

// Header of a message from the network, length patched by finish().
Out begin(unsigned cmd, unsigned sub)
{
    Net &n = net();
    Out o;
    o.u16(0);
    o.u16(n.appl);
    o.u8(cmd);
    o.u8(sub);
    o.u16(n.msgNum++ & 0x7FFF);
    return o;
}

void post(Out &o, long long due, Bytes data = Bytes())
{
    o.b[0] = static_cast<unsigned char>(o.b.size() & 0xFF);
    o.b[1] = static_cast<unsigned char>(o.b.size() >> 8);
    net().queue.push_back({ due, o.b, std::move(data) });
}

void conf(unsigned cmd, std::uint32_t id, unsigned info, unsigned number)
{
    Out o = begin(cmd, kConf);
    o.b[6] = static_cast<unsigned char>(number & 0xFF);
    o.b[7] = static_cast<unsigned char>(number >> 8);
    o.u32(id);
    o.u16(info);
    post(o, now());
}

void disconnectInd(unsigned reason, long long due)
{
    Net &n = net();
    Out o = begin(kDisconnect, kInd);
    o.u32(n.plci);
    o.u16(reason);
    post(o, due);
}

void disconnectB3Ind(unsigned reason, long long due)
{
    Net &n = net();
    Out o = begin(kDisconnectB3, kInd);
    o.u32(n.ncci);
    o.u16(reason);
    o.empty(); // NCPI
    post(o, due);
}

void connectActiveInd(long long due)
{
    Net &n = net();
    Out o = begin(kConnectActive, kInd);
    o.u32(n.plci);
    o.str({ 0x01, 0x80, '9', '9', '9', '7' }); // connected number
    o.empty(); // connected subaddress
    o.empty(); // LLC
    post(o, due);
}

void infoInd(std::uint32_t plci, unsigned number, const Bytes &element, long long due)
{
    Out o = begin(kInfo, kInd);
    o.u32(plci);
    o.u16(number);
    o.str(element);
    post(o, due);
}

void sendExtras()
{
    Net &n = net();
    if (n.extrasSent)
        return;
    n.extrasSent = true;
    const long long t = now();
    if (n.knobs.has("charge")) {
        std::string units = std::to_string(n.knobs.num("charge"));
        Bytes e = { 0, 0 };
        e.insert(e.end(), units.begin(), units.end());
        infoInd(n.plci, 0x4000, e, t);
    }
    if (n.knobs.has("cause"))
        infoInd(n.plci, 0x0008, { 0x80, static_cast<unsigned char>(n.knobs.num("cause")) }, t);
    if (n.knobs.has("datetime")) {
        std::string d = n.knobs.text("datetime");
        infoInd(n.plci, 0x0029, Bytes(d.begin(), d.end()), t);
    }
    if (n.knobs.num("other_plci"))
        infoInd(n.plci + 0x100, 0x0008, { 0x80, 0x90 }, t);
    if (n.knobs.num("unknown_command")) {
        Out o = begin(0x77, kInd);
        o.u32(n.plci);
        post(o, t);
    }
}

// Far-end output towards the PC, paced on the line.
void deliver(const std::vector<Bytes> &reply, long long start)
{
    Net &n = net();
    const long long rate = n.knobs.num("rate", 8) > 0 ? n.knobs.num("rate", 8) : 8;
    const int repeats = static_cast<int>(n.knobs.num("repeat_reply"));
    for (int r = 0; r <= repeats; ++r) {
        for (const Bytes &whole : reply) {
            for (std::size_t off = 0; off < whole.size(); off += n.blockLen) {
                Bytes block(whole.begin() + off, whole.begin() + std::min(whole.size(), off + n.blockLen));
                ++n.farBlocks;
                long long t = std::max(start, n.lineOutFree);
                if (r == 0) {
                    t += static_cast<long long>(block.size()) / rate;
                    n.lineOutFree = t;
                }
                if (n.farBlocks == n.knobs.num("lose_block"))
                    continue;
                if (n.farBlocks == n.knobs.num("corrupt_block") && !block.empty())
                    block[block.size() / 2] ^= 0x5A;
                if (n.farBlocks == n.knobs.num("late_block"))
                    t += n.knobs.num("late_ms", 10000);
                Out o = begin(kDataB3, kInd);
                o.u32(n.ncci);
                o.u32(0); // Data32: unused in the 64-bit form
                o.u16(static_cast<unsigned>(block.size()));
                o.u16(static_cast<unsigned>(n.farBlocks & 0xFFFF));
                o.u16(0);
                o.u64(0); // Data64: patched when handed out
                n.bytesOut += static_cast<long long>(block.size());
                post(o, t, std::move(block));
            }
        }
    }
}

void dataB3Req(const Bytes &m, In &in)
{
    Net &n = net();
    const unsigned number = m[6] | (m[7] << 8);
    const std::uint32_t ncci = in.u32();
    in.u32(); // Data32
    const unsigned length = in.u16();
    const unsigned handle = in.u16();
    in.u16(); // flags
    std::uint64_t data64 = 0;
    if (m.size() >= 30)
        data64 = in.u64();
    if (!n.b3Up || ncci != n.ncci) {
        note("  refused: no such NCCI");
        Out o = begin(kDataB3, kConf);
        o.b[6] = m[6];
        o.b[7] = m[7];
        o.u32(ncci);
        o.u16(handle);
        o.u16(0x2002);
        post(o, now());
        return;
    }
    if (m.size() < 30 || !data64 || length > n.blockLen) {
        note("  refused: no 64-bit data pointer or block too long");
        Out o = begin(kDataB3, kConf);
        o.b[6] = m[6];
        o.b[7] = m[7];
        o.u32(ncci);
        o.u16(handle);
        o.u16(0x1007);
        post(o, now());
        return;
    }
    const unsigned char *p = reinterpret_cast<const unsigned char *>(static_cast<std::uintptr_t>(data64));
    Bytes data(p, p + length);
    note("  data: " + hex(data));
    ++n.unconfirmed;
    n.maxUnconfirmed = std::max(n.maxUnconfirmed, n.unconfirmed);
    const long long rate = n.knobs.num("rate", 8) > 0 ? n.knobs.num("rate", 8) : 8;
    const long long sent = std::max(now(), n.lineFree) + static_cast<long long>(length) / rate;
    n.lineFree = sent;
    Out o = begin(kDataB3, kConf);
    o.b[6] = static_cast<unsigned char>(number & 0xFF);
    o.b[7] = static_cast<unsigned char>(number >> 8);
    o.u32(ncci);
    o.u16(handle);
    o.u16(0);
    post(o, sent);
    n.bytesIn += length;
    if (n.knobs.has("clear_b3_after") && !n.clearedB3 && n.bytesIn >= n.knobs.num("clear_b3_after")) {
        n.clearedB3 = true;
        n.b3Up = false;
        // Cleared 50 ms after the block left, so that its confirmation comes first.
        disconnectB3Ind(0x3301, sent + 50);
        return;
    }
    if (n.knobs.has("clear_call_after") && !n.clearedCall && n.bytesIn >= n.knobs.num("clear_call_after")) {
        n.clearedCall = true;
        n.b3Up = false;
        n.callUp = false;
        disconnectB3Ind(0x3301, sent + 50);
        disconnectInd(0x3301, sent + 50);
        return;
    }
    FakeCapiFarEnd *far = n.farEnd ? n.farEnd : &n.echo;
    const std::vector<Bytes> reply = far->onData(data.data(), data.size());
    if (!reply.empty())
        deliver(reply, sent + n.knobs.num("rtt_ms"));
}

bool hlcAccepted(const Bytes &hlc)
{
    const std::string want = net().knobs.text("accept_hlc");
    if (want.empty())
        return true;
    std::string got;
    char t[4];
    for (unsigned char c : hlc) {
        std::snprintf(t, sizeof t, "%02X", c);
        got += t;
    }
    std::string w;
    for (char c : want)
        if (c != ' ')
            w += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return got == w;
}

void handle(const Bytes &m)
{
    Net &n = net();
    In in { m.data() + 8, m.size() - 8 };
    const unsigned cmd = m[4], sub = m[5];
    const unsigned number = m[6] | (m[7] << 8);
    const long long t = now();
    if (sub == kReq && cmd == kConnect) {
        const unsigned controller = in.u32();
        const unsigned cip = in.u16();
        const Bytes called = in.str();
        const Bytes calling = in.str();
        in.str();
        in.str();
        in.str(); // B protocol
        const Bytes bc = in.str();
        in.str(); // LLC
        const Bytes hlc = in.str();
        in.str(); // additional info
        char line[160];
        std::snprintf(line, sizeof line, "  connect: controller %u, CIP %u, called %s, calling %s, BC %s, HLC %s",
            controller, cip, hex(called).c_str(), hex(calling).c_str(), hex(bc).c_str(), hex(hlc).c_str());
        note(line);
        ++n.calls;
        const unsigned info = static_cast<unsigned>(n.knobs.num("connect_conf_info"));
        if (info || in.bad || n.plci) {
            conf(kConnect, controller, info ? info : 0x2001, number);
            return;
        }
        n.plci = (controller & 0x7F) | 0x100;
        conf(kConnect, n.plci, 0, number);
        if (n.knobs.num("no_answer"))
            return;
        if (n.knobs.has("disconnect_reason")) {
            disconnectInd(static_cast<unsigned>(n.knobs.num("disconnect_reason")), t);
            return;
        }
        if (!hlcAccepted(hlc)) {
            disconnectInd(0x34D8, t);
            return;
        }
        n.callUp = true;
        connectActiveInd(t);
    } else if (sub == kReq && cmd == kListen) {
        const unsigned controller = in.u32();
        const std::uint32_t infoMask = in.u32();
        const std::uint32_t cipMask = in.u32();
        char line[96];
        std::snprintf(line, sizeof line, "  listen: controller %u, info mask 0x%08X, CIP mask 0x%08X", controller,
            infoMask, cipMask);
        note(line);
        conf(kListen, controller, 0, number);
        n.listening = true;
        if (n.knobs.has("incoming") && !n.incomingOffered && !n.plci) {
            n.incomingOffered = true;
            n.plci = 0x201 | (controller & 0x7F);
            const std::string caller = n.knobs.text("incoming");
            Out o = begin(kConnect, kInd);
            o.u32(n.plci);
            o.u16(2); // CIP: unrestricted digital information
            o.str({ 0x80, '3', '0' }); // called
            Bytes c = { 0x21, 0x83 };
            c.insert(c.end(), caller.begin(), caller.end());
            o.str(c);
            o.empty();
            o.empty();
            o.str({ 0x88, 0x90 }); // BC
            o.empty(); // LLC
            o.empty(); // HLC
            o.empty(); // additional info
            post(o, t);
        }
    } else if (sub == kResp && cmd == kConnect) {
        const std::uint32_t plci = in.u32();
        const unsigned reject = in.u16();
        if (plci != n.plci) {
            note("  refused: no such PLCI");
            return;
        }
        if (reject) {
            n.plci = 0;
            return;
        }
        n.callUp = true;
        connectActiveInd(t);
        n.ncci = n.plci | 0x10000;
        Out o = begin(kConnectB3, kInd);
        o.u32(n.ncci);
        o.empty();
        post(o, t);
    } else if (sub == kResp && cmd == kConnectActive) {
        if (n.callUp)
            sendExtras();
    } else if (sub == kReq && cmd == kConnectB3) {
        const std::uint32_t plci = in.u32();
        if (plci != n.plci || !n.callUp) {
            conf(kConnectB3, plci, 0x2002, number);
            return;
        }
        n.ncci = n.plci | 0x10000;
        conf(kConnectB3, n.ncci, 0, number);
        Out o = begin(kConnectB3Active, kInd);
        o.u32(n.ncci);
        o.empty();
        post(o, t);
    } else if (sub == kResp && cmd == kConnectB3) {
        if (in.u32() != n.ncci)
            return;
        Out o = begin(kConnectB3Active, kInd);
        o.u32(n.ncci);
        o.empty();
        post(o, t);
    } else if (sub == kResp && cmd == kConnectB3Active) {
        n.b3Up = true;
        n.lineFree = n.lineOutFree = t;
        (n.farEnd ? n.farEnd : static_cast<FakeCapiFarEnd *>(&n.echo))->onConnected();
    } else if (sub == kReq && cmd == kDataB3) {
        dataB3Req(m, in);
    } else if (sub == kResp && cmd == kDataB3) {
        // the PC took the block
    } else if (sub == kReq && cmd == kDisconnectB3) {
        const std::uint32_t ncci = in.u32();
        conf(kDisconnectB3, ncci, ncci == n.ncci && n.b3Up ? 0 : 0x2002, number);
        if (ncci == n.ncci && n.b3Up) {
            n.b3Up = false;
            disconnectB3Ind(0, std::max(t, n.lineFree));
        }
    } else if (sub == kReq && cmd == kDisconnect) {
        const std::uint32_t plci = in.u32();
        conf(kDisconnect, plci, plci == n.plci ? 0 : 0x2002, number);
        if (plci == n.plci) {
            n.callUp = false;
            disconnectInd(0x3400, t);
        }
    } else if (sub == kResp && cmd == kDisconnect) {
        n.plci = n.ncci = 0;
        n.callUp = n.b3Up = false;
        n.extrasSent = false;
    } else if (sub == kResp) {
        // DISCONNECT_B3, INFO and others: nothing follows
    } else {
        note("  refused: unknown request");
        conf(cmd, 0, 0x1102, number);
    }
}

void syncPipe()
{
    Net &n = net();
    if (n.pipeFd[0] < 0)
        return;
    bool due = false;
    const long long t = now();
    for (const Pending &p : n.queue)
        if (p.due <= t) {
            due = true;
            break;
        }
    if (due && !n.pipeFull) {
        const char c = 1;
        if (write(n.pipeFd[1], &c, 1) == 1)
            n.pipeFull = true;
    } else if (!due && n.pipeFull) {
        char c;
        if (read(n.pipeFd[0], &c, 1) == 1)
            n.pipeFull = false;
    }
}

void resetNet()
{
    Net &n = net();
    n.queue.clear();
    n.transcript.clear();
    n.appl = 0;
    n.plci = n.ncci = 0;
    n.callUp = n.b3Up = n.listening = n.incomingOffered = false;
    n.bytesIn = n.bytesOut = n.farBlocks = n.calls = 0;
    n.unconfirmed = n.maxUnconfirmed = 0;
    n.clearedB3 = n.clearedCall = n.extrasSent = false;
}

void parseKnobs(const char *text)
{
    Net &n = net();
    n.knobs.v.clear();
    std::string s = text ? text : "";
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t end = s.find(';', i);
        if (end == std::string::npos)
            end = s.size();
        const std::string pair = s.substr(i, end - i);
        const std::size_t eq = pair.find('=');
        if (eq != std::string::npos)
            n.knobs.v[pair.substr(0, eq)] = pair.substr(eq + 1);
        i = end + 1;
    }
}

struct LoadKnobs
{
    LoadKnobs() { parseKnobs(std::getenv("FAKE_CAPI_KNOBS")); }
} loadKnobs;

} // namespace

FAKE_EXPORT void fake_capi_configure(const char *knobs)
{
    resetNet();
    parseKnobs(knobs);
}

FAKE_EXPORT void fake_capi_set_clock(long long (*clock)(void *), void *context)
{
    net().clock = clock;
    net().clockContext = context;
}

FAKE_EXPORT void fake_capi_set_far_end(FakeCapiFarEnd *farEnd) { net().farEnd = farEnd; }

FAKE_EXPORT const char *fake_capi_transcript() { return net().transcript.c_str(); }

FAKE_EXPORT long long fake_capi_stat(const char *name)
{
    Net &n = net();
    const std::string k = name ? name : "";
    if (k == "max_unconfirmed")
        return n.maxUnconfirmed;
    if (k == "registered")
        return n.appl;
    if (k == "bytes_in")
        return n.bytesIn;
    if (k == "bytes_out")
        return n.bytesOut;
    if (k == "calls")
        return n.calls;
    return -1;
}

FAKE_EXPORT unsigned capi20_isinstalled()
{
    return net().knobs.has("installed") && !net().knobs.num("installed") ? 0x1009 : 0;
}

FAKE_EXPORT unsigned capi20_register(unsigned connections, unsigned blocks, unsigned blockLen, unsigned *applId)
{
    Net &n = net();
    char line[128];
    const unsigned error = static_cast<unsigned>(n.knobs.num("register_error"));
    std::snprintf(line, sizeof line, "REGISTER connections=%u blocks=%u length=%u -> %s", connections, blocks, blockLen,
        error ? "refused" : "ok");
    note(line);
    if (error)
        return error;
    if (n.appl)
        return 0x1001; // one application at a time
    n.appl = n.nextAppl++;
    n.blocks = blocks;
    n.blockLen = blockLen;
    n.msgNum = 0;
    if (n.pipeFd[0] < 0 && pipe2(n.pipeFd, O_CLOEXEC | O_NONBLOCK) != 0)
        n.pipeFd[0] = n.pipeFd[1] = -1;
    if (applId)
        *applId = n.appl;
    return 0;
}

FAKE_EXPORT unsigned capi20_release(unsigned applId)
{
    Net &n = net();
    note("RELEASE " + std::to_string(applId));
    if (!applId || applId != n.appl)
        return 0x1101;
    n.appl = 0;
    n.queue.clear();
    n.plci = n.ncci = 0;
    n.callUp = n.b3Up = false;
    syncPipe();
    return 0;
}

FAKE_EXPORT unsigned capi20_put_message(unsigned applId, unsigned char *message)
{
    Net &n = net();
    if (!applId || applId != n.appl)
        return 0x1101;
    const unsigned len = message[0] | (message[1] << 8);
    if (len < 8)
        return 0x1102;
    Bytes m(message, message + len);
    noteMessage("PUT", m);
    if (m[4] == kDataB3 && m[5] == kConf)
        return 0x1102;
    handle(m);
    syncPipe();
    return 0;
}

FAKE_EXPORT unsigned capi20_get_message(unsigned applId, unsigned char **message)
{
    Net &n = net();
    if (!applId || applId != n.appl)
        return 0x1101;
    const long long t = now();
    for (auto it = n.queue.begin(); it != n.queue.end(); ++it) {
        if (it->due > t)
            continue;
        n.current = std::move(it->msg);
        n.currentData = std::move(it->data);
        n.queue.erase(it);
        if (n.current[4] == kDataB3 && n.current[5] == kInd) {
            const std::uint64_t p = reinterpret_cast<std::uintptr_t>(n.currentData.data());
            for (int k = 0; k < 8; ++k)
                n.current[22 + k] = static_cast<unsigned char>(p >> (8 * k));
            Bytes shown(n.current.begin(), n.current.begin() + 22);
            noteMessage("GET", shown);
            note("  data: " + hex(n.currentData));
        } else {
            noteMessage("GET", n.current);
        }
        if (n.current[4] == kDataB3 && n.current[5] == kConf && n.unconfirmed > 0)
            --n.unconfirmed;
        if (message)
            *message = n.current.data();
        syncPipe();
        return 0;
    }
    syncPipe();
    return 0x1104;
}

FAKE_EXPORT unsigned capi20_waitformessage(unsigned applId, struct timeval *)
{
    return applId == net().appl ? 0 : 0x1101;
}

FAKE_EXPORT int capi20_fileno(unsigned applId)
{
    syncPipe();
    return applId == net().appl ? net().pipeFd[0] : -1;
}

FAKE_EXPORT unsigned char *capi20_get_manufacturer(unsigned, unsigned char *buffer)
{
    std::strcpy(reinterpret_cast<char *>(buffer), "ZQ fake CAPI");
    return buffer;
}

FAKE_EXPORT unsigned char *capi20_get_version(unsigned, unsigned char *buffer)
{
    const unsigned v[4] = { 2, 0, 1, 0 };
    for (int i = 0; i < 4; ++i) {
        buffer[4 * i] = static_cast<unsigned char>(v[i]);
        buffer[4 * i + 1] = buffer[4 * i + 2] = buffer[4 * i + 3] = 0;
    }
    return buffer;
}

FAKE_EXPORT unsigned char *capi20_get_serial_number(unsigned, unsigned char *buffer)
{
    std::strcpy(reinterpret_cast<char *>(buffer), "0000001");
    return buffer;
}

#ifndef FAKE_CAPI_WITHOUT_PROFILE
FAKE_EXPORT unsigned capi20_get_profile(unsigned controller, unsigned char *buffer)
{
    std::memset(buffer, 0, 64);
    buffer[0] = controller == 0 ? 1 : 0; // controllers
    if (controller == 0)
        return 0;
    buffer[2] = 2; // B channels
    return controller == 1 ? 0 : 0x2002;
}
#endif
