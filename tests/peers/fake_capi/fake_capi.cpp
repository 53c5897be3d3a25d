// The fake CAPI library: controllers with B-channel counts, calls keyed by
// PLCI, B channels paced at the configured rate, messages due at clock times,
// one lock around it all. The codec here is written apart from the product's
// on purpose.
#include "fake_capi.h"

#include <fcntl.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

// Plays the part of a CAPI 2.0 library in a test: the capi20_ functions are what an application
// calls, the fake_capi_ functions let the test steer the network and read what happened. A message
// put in is logged and passed to handle(), which changes the state of its Call and posts the
// answers to a queue; capi20_get_message hands out the first posted entry that is due. All state
// sits in the one Net behind net(), and the helpers in the anonymous namespace expect the exported
// function to hold its lock already. Knobs, read from text as NAME=value pairs, bend single steps,
// for example to refuse, delay, lose or damage something. An application registers first, and its
// id is checked on each put, get, wait and release.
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
    // The length goes into one byte, so the content must stay below 255 bytes: In::str() takes a
    // first byte of 0xFF as the mark of a 16-bit length.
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
        // Once set, bad stays set, so a caller can read a whole run of fields and check once at
        // the end. Reaching the end exactly does not set it.
        if (i >= n) {
            bad = true;
            return 0;
        }
        return p[i++];
    }
    unsigned u16()
    {
        // The low half is read in a statement of its own because C++ does not fix the order in
        // which the two operands of | are evaluated; two reads in one expression could swap the
        // bytes.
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
        // Stopping at bad keeps a false length from filling the result with up to 65535 zeros. One
        // zero still gets in: length 5 with 2 bytes left gives those 2 bytes and a 0.
        for (unsigned k = 0; k < len && !bad; ++k)
            s.push_back(static_cast<unsigned char>(u8()));
        return s;
    }
    bool atEnd() const { return i >= n; }
};

// Two number spaces share this enum: kFacility and kReq are both 0x80, kConnectB3 and kInd both
// 0x82. A command must therefore never be compared with a subcommand; byte 4 of a message holds
// the first, byte 5 the second.
enum : unsigned {
    kAlert = 0x01,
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

// These names are more than log text: the knobs conf_info, late_conf and hold_conf are matched
// against them, and decode() recognises a foreign command by the name UNKNOWN.
const char *commandName(unsigned c)
{
    switch (c) {
    case kAlert:
        return "ALERT";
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

// Gives names such as DATA_B3_REQ, the form in which the knobs put_error and ignore name a
// message.
std::string messageName(unsigned cmd, unsigned sub) { return std::string(commandName(cmd)) + "_" + subName(sub); }

std::string hex(const Bytes &b)
{
    std::string s;
    // Room for two digits, the space and the terminating zero.
    char t[4];
    for (unsigned char c : b) {
        std::snprintf(t, sizeof t, "%02X ", c);
        s += t;
    }
    if (!s.empty())
        s.pop_back();
    return s;
}

// White space is dropped first, so "0A 1b" and "0A1B" both give the bytes 0A 1B. An odd number of
// digits or a pair such as "1G" gives false; empty text is valid and gives no bytes.
bool parseHex(const std::string &text, Bytes &out)
{
    out.clear();
    std::string digits;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c)))
            digits += c;
    if (digits.size() % 2)
        return false;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        char *end = nullptr;
        const std::string pair = digits.substr(i, 2);
        const long v = std::strtol(pair.c_str(), &end, 16);
        if (*end)
            return false;
        out.push_back(static_cast<unsigned char>(v));
    }
    return true;
}

// Used whenever the test has set no far end of its own; each block comes back as one reply with
// the same bytes.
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
    // In milliseconds on the scale of now(), so on the test's clock when one is set.
    long long due;
    Bytes msg; // without the data of a DATA_B3_IND
    Bytes data; // the data of a DATA_B3_IND
    // A held entry is passed over however long it has been due, until the action release_held
    // frees it.
    bool held = false;
    // A DATA_B3_CONF reads its block when handed out.
    const unsigned char *readFrom = nullptr;
    // The block stays in the application's memory until blockSent() copies it, so the application
    // must keep it in place until it has fetched the confirmation.
    unsigned readLength = 0;
};

struct Knobs
{
    std::map<std::string, std::string> v;
    // The default applies only when the knob is absent; a knob with text that is no number counts
    // as 0. Base 0 lets a value be written in hex: "0x34A1" gives 13473.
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
    // "NAME:X" knobs: X when the knob names this message, else -1.
    long long named(const char *k, const std::string &name) const
    {
        // With conf_info=DATA_B3:0x2001, the name DATA_B3 gives 0x2001 and each other name gives
        // -1. The -1 keeps a knob that names the message with value 0 apart from one that does not
        // name it.
        const std::string t = text(k);
        const std::size_t colon = t.find(':');
        if (colon == std::string::npos || t.substr(0, colon) != name)
            return -1;
        return std::strtoll(t.c_str() + colon + 1, nullptr, 0);
    }
};

// Adds to what the knobs already hold and replaces those of the same name. "a=1;b;c=" sets a to
// "1", passes over b for want of an equals sign, and sets c to an empty text, for which has() is
// true. Spaces are kept as part of names and values, and a value may hold '=' but not ';'.
void parseKnobs(Knobs &into, const char *text)
{
    std::string s = text ? text : "";
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t end = s.find(';', i);
        if (end == std::string::npos)
            end = s.size();
        const std::string pair = s.substr(i, end - i);
        const std::size_t eq = pair.find('=');
        if (eq != std::string::npos)
            into.v[pair.substr(0, eq)] = pair.substr(eq + 1);
        i = end + 1;
    }
}

// Exists from newCall() until the application answers the DISCONNECT_IND, and takes up a B channel
// for all that time, even when callUp is false. data flows only while b3Up is true.
struct Call
{
    // ncci stays 0 until a B3 connection is made; its low 16 bits are then the PLCI.
    std::uint32_t plci = 0, ncci = 0;
    unsigned controller = 1;
    bool callUp = false, b3Up = false, extrasSent = false;
    long long lineFree = 0; // when the B channel has sent what it holds (towards the far end)
    long long lineOutFree = 0; // the same towards the PC
};

struct Net
{
    std::mutex lock;
    // Signalled on new messages, decoded lines, changed knobs and release, so each waiter has to
    // test its own condition again after waking.
    std::condition_variable changed;
    Knobs knobs;
    long long (*clock)(void *) = nullptr;
    void *clockContext = nullptr;
    FakeCapiFarEnd *farEnd = nullptr;
    EchoFarEnd echo;
    std::string transcript, decoded, breaches;

    // Only one application can be registered at a time, and put, get, wait and release accept only
    // this id.
    unsigned appl = 0; // 0: none registered
    unsigned nextAppl = 1;
    // Keeps ids that were given back, so that checkAppl() can tell a use after release from an id
    // that was never valid.
    std::set<unsigned> released;
    // Starting values, replaced by what the application asks for in capi20_register.
    unsigned blockLen = 2048, blocks = 7;
    unsigned msgNum = 0;
    std::deque<Pending> queue;
    // The application gets a pointer into current, and Data64 points into currentData. Both
    // therefore stay untouched until a later get hands out the next message.
    Bytes current, currentData; // the message handed out last
    int pipeFd[2] = { -1, -1 };
    // Mirrors whether the pipe holds its one byte; syncPipe() relies on it to write or read only
    // on a change.
    bool pipeFull = false;
    // Results forced by a test, each given out once and then set back to 0.
    unsigned waitResult = 0, getError = 0;
    // Indications handed out and not yet answered: (command, number) -> name.
    std::map<std::pair<unsigned, unsigned>, std::string> unanswered;
    std::map<std::thread::id, std::string> copies; // handed out by copyOut

    std::vector<std::unique_ptr<Call>> calls;
    unsigned nextCall = 1;
    bool listening = false, incomingOffered = false;
    // farBlocks numbers the blocks towards the PC from 1, across all calls; its low 16 bits serve
    // as the handle of each DATA_B3_IND.
    long long bytesIn = 0, bytesOut = 0, farBlocks = 0, callCount = 0, releases = 0;
    long long unconfirmed = 0, maxUnconfirmed = 0;
    // Make the knobs clear_b3_after and clear_call_after fire once between two resets, not again
    // on the next block.
    bool clearedB3 = false, clearedCall = false;
};

// Built on first use, so that the loadKnobs object can already fill the knobs while the library is
// being loaded.
Net &net()
{
    static Net n;
    return n;
}

// Milliseconds from the test's clock or the monotonic one. The test's callback runs with the
// network's lock held and must not call back into the exported functions that take it, or it would
// lock itself out.
long long now()
{
    Net &n = net();
    if (n.clock)
        return n.clock(n.clockContext);
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

void note(const std::string &line)
{
    Net &n = net();
    n.transcript += line;
    n.transcript += '\n';
    const std::string path = n.knobs.text("transcript");
    if (!path.empty()) {
        // Opened and closed for each line, so that the file is up to date after every step even if
        // the process ends abruptly. If it cannot be opened, the line is still in memory.
        if (FILE *f = std::fopen(path.c_str(), "a")) {
            std::fprintf(f, "%s\n", line.c_str());
            std::fclose(f);
        }
    }
}

// The decoded log is what fake_capi_wait_count searches, so each new line wakes its waiters.
void noteDecoded(const std::string &line)
{
    net().decoded += line;
    net().decoded += '\n';
    net().changed.notify_all();
}

void breach(const std::string &what)
{
    net().breaches += what;
    net().breaches += '\n';
}

// Only the low 16 bits count, so an NCCI finds its call too: 0x20101 is looked up as PLCI 0x0101.
Call *callByPlci(std::uint32_t plci)
{
    for (auto &c : net().calls)
        if (c->plci == (plci & 0xFFFF))
            return c.get();
    return nullptr;
}

Call *callByNcci(std::uint32_t ncci)
{
    // The test for 0 keeps a request with NCCI 0 from matching a call that has no B3 connection
    // yet.
    for (auto &c : net().calls)
        if (c->ncci && c->ncci == ncci)
            return c.get();
    return nullptr;
}

// Destroys the Call, so pointers to it are dead afterwards. Pointers to the other calls stay good,
// since the vector holds unique_ptrs and moves only those.
void dropCall(Call *call)
{
    auto &v = net().calls;
    v.erase(std::remove_if(v.begin(), v.end(), [call](const auto &c) { return c.get() == call; }), v.end());
}

// Only capi20_get_profile uses it, and that function can be compiled out, hence the attribute
// against an unused warning.
[[maybe_unused]] unsigned controllers() { return static_cast<unsigned>(net().knobs.num("controllers", 1)); }

// Walks the comma list with k counting from 1: with b_channels=2,30 controller 2 gets 30, and
// controller 3, which has no entry, falls through to the default of 2.
unsigned bChannels(unsigned controller)
{
    const std::string list = net().knobs.text("b_channels");
    std::size_t at = 0;
    for (unsigned k = 1; !list.empty(); ++k) {
        const std::size_t comma = list.find(',', at);
        const std::string item = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (k == controller)
            return static_cast<unsigned>(std::strtoul(item.c_str(), nullptr, 0));
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    return 2;
}

unsigned callsOn(unsigned controller)
{
    unsigned k = 0;
    for (auto &c : net().calls)
        if (c->controller == controller)
            ++k;
    return k;
}

// The decoded form of one message: its fields by the layout of its kind.
// Layout letters: p PLCI/NCCI (hex), l 32-bit decimal, w 16-bit decimal,
// x 16-bit hex, s struct, b B protocol, a additional info, d 64-bit data
// pointer (set or null), t the rest as a struct list.
const char *layoutOf(unsigned cmd, unsigned sub)
{
    // Command and subcommand form one key, so CONNECT_REQ is 0x0280. An item without a name before
    // the colon, such as ":b", is one whose case in decode() prints several fields under names of
    // its own.
    switch ((cmd << 8) | sub) {
    case (kConnect << 8) | kReq:
        return "controller:l cip:w called:s calling:s calledsub:s callingsub:s :b bc:s llc:s hlc:s :a";
    case (kConnect << 8) | kInd:
        return "plci:p cip:w called:s calling:s calledsub:s callingsub:s bc:s llc:s hlc:s :a";
    case (kConnect << 8) | kResp:
        return "plci:p reject:w :b connected:s connectedsub:s llc:s :a";
    case (kConnectActive << 8) | kInd:
        return "plci:p connected:s connectedsub:s llc:s";
    case (kConnectB3 << 8) | kReq:
    case (kConnectB3 << 8) | kInd:
    case (kConnectB3Active << 8) | kInd:
    case (kDisconnectB3 << 8) | kReq:
        return "id:p ncpi:s";
    case (kConnectB3 << 8) | kResp:
        return "ncci:p reject:w ncpi:s";
    case (kDisconnectB3 << 8) | kInd:
        return "ncci:p reason:x ncpi:s";
    case (kDisconnect << 8) | kReq:
    case (kAlert << 8) | kReq:
        return "plci:p :a";
    case (kDisconnect << 8) | kInd:
        return "plci:p reason:x";
    case (kListen << 8) | kReq:
        return "controller:l infomask:l cipmask:l cipmask2:l calling:s callingsub:s";
    case (kInfo << 8) | kInd:
        return "plci:p number:x element:s";
    case (kFacility << 8) | kInd:
        return "plci:p selector:w parameter:s";
    case (kDataB3 << 8) | kReq:
    case (kDataB3 << 8) | kInd:
        return "ncci:p data32:l length:w handle:w flags:w data64:d";
    case (kDataB3 << 8) | kConf:
        return "ncci:p handle:w info:x";
    case (kDataB3 << 8) | kResp:
        return "ncci:p handle:w";
    default:
        if (sub == kConf)
            return "id:p info:x";
        return "id:p rest:t";
    }
}

std::string structText(const Bytes &s)
{
    // The length byte is put back in front, so that the text shows the struct as it stands in the
    // message: content 80 33 30 prints as [03 80 33 30], an empty struct as [00].
    Bytes whole;
    whole.push_back(static_cast<unsigned char>(s.size()));
    whole.insert(whole.end(), s.begin(), s.end());
    return "[" + hex(whole) + "]";
}

std::string decode(const Bytes &m)
{
    // A message too short for its header is read as zeros here, so that it can still be logged.
    const unsigned cmd = m.size() > 4 ? m[4] : 0, sub = m.size() > 5 ? m[5] : 0;
    const unsigned number = m.size() > 7 ? (m[6] | (m[7] << 8)) : 0;
    char head[96];
    std::snprintf(head, sizeof head, "%s #%u len=%zu", messageName(cmd, sub).c_str(), number, m.size());
    std::string line = head;
    if (std::string(commandName(cmd)) == "UNKNOWN" || sub < kReq || sub > kResp) {
        char raw[16];
        std::snprintf(raw, sizeof raw, " (%02X %02X)", cmd, sub);
        return line + raw;
    }
    if (m.size() < 8)
        return line + " truncated";
    // The fields start after the 8 bytes of the header: length, application id, command,
    // subcommand and number.
    In in { m.data() + 8, m.size() - 8 };
    const std::string layout = layoutOf(cmd, sub);
    std::size_t at = 0;
    while (at < layout.size()) {
        std::size_t end = layout.find(' ', at);
        if (end == std::string::npos)
            end = layout.size();
        const std::string item = layout.substr(at, end - at);
        at = end + 1;
        const std::size_t colon = item.find(':');
        const std::string name = item.substr(0, colon);
        const char kind = item[colon + 1];
        // A message that ends between two fields just shows fewer of them: a DATA_B3_REQ of 22
        // bytes prints no data64. Only one that ends inside a field is marked truncated below.
        if (in.atEnd() && kind != 'd')
            break;
        char v[32];
        switch (kind) {
        case 'p':
            std::snprintf(v, sizeof v, "0x%X", in.u32());
            line += " " + name + "=" + v;
            break;
        case 'l':
            line += " " + name + "=" + std::to_string(in.u32());
            break;
        case 'w':
            line += " " + name + "=" + std::to_string(in.u16());
            break;
        case 'x':
            std::snprintf(v, sizeof v, "0x%04X", in.u16());
            line += " " + name + "=" + v;
            break;
        case 's':
            line += " " + name + "=" + structText(in.str());
            break;
        case 'b': {
            const Bytes b = in.str();
            if (b.empty()) {
                line += " bprotocol=[00]";
                break;
            }
            // A reader of its own confines the nested fields to this struct; whatever its content,
            // the outer reader already stands at the next field.
            In bp { b.data(), b.size() };
            line += " b1=" + std::to_string(bp.u16());
            line += " b2=" + std::to_string(bp.u16());
            line += " b3=" + std::to_string(bp.u16());
            line += " b1cfg=" + structText(bp.str());
            line += " b2cfg=" + structText(bp.str());
            line += " b3cfg=" + structText(bp.str());
            if (!bp.atEnd())
                line += " globalcfg=" + structText(bp.str());
            break;
        }
        case 'a': {
            const Bytes a = in.str();
            if (a.empty()) {
                line += " addinfo=[00]";
                break;
            }
            In ai { a.data(), a.size() };
            line += " bchannel=" + structText(ai.str());
            line += " keypad=" + structText(ai.str());
            line += " useruser=" + structText(ai.str());
            line += " facility=" + structText(ai.str());
            break;
        }
        case 'd':
            if (in.atEnd())
                break;
            // Only set or null is printed, since the address itself would differ from run to run
            // and make the log hard to compare.
            line += std::string(" data64=") + (in.u64() ? "set" : "null");
            break;
        default:
            // Each str() takes at least its length byte, so this loop reaches the end.
            while (!in.atEnd())
                line += " " + structText(in.str());
            break;
        }
        if (in.bad) {
            line += " truncated";
            break;
        }
    }
    return line;
}

// Writes one message to both logs: raw hex to the transcript, fields by name to the decoded log. A
// CONNECT_CONF of 14 bytes shows there as "GET CONNECT_CONF #1 len=14 id=0x101 info=0x0000".
void noteMessage(const char *dir, const Bytes &m)
{
    unsigned cmd = m.size() > 4 ? m[4] : 0, sub = m.size() > 5 ? m[5] : 0;
    char head[96];
    std::snprintf(head, sizeof head, "%s %s_%s len=%zu: ", dir, commandName(cmd), subName(sub), m.size());
    note(head + hex(m));
    noteDecoded(std::string(dir) + " " + decode(m));
}

// Header of a message from the network, length patched by post().
Out begin(unsigned cmd, unsigned sub)
{
    Net &n = net();
    Out o;
    o.u16(0);
    o.u16(n.appl);
    o.u8(cmd);
    o.u8(sub);
    // Numbers run from 0 to 0x7FFF and then start again. A confirmation uses one up too, although
    // conf() overwrites it with the number of the request.
    o.u16(n.msgNum++ & 0x7FFF);
    return o;
}

// The message must come from begin(), which leaves the first two bytes free for the length; the
// data of a block is not counted in it. Entries stay in the order of posting, not of due time. The
// reference returned is good until an entry is erased from the queue, so callers use it at once.
Pending &post(Out &o, long long due, Bytes data = Bytes())
{
    Net &n = net();
    o.b[0] = static_cast<unsigned char>(o.b.size() & 0xFF);
    o.b[1] = static_cast<unsigned char>(o.b.size() >> 8);
    n.queue.push_back({ due, o.b, std::move(data) });
    n.changed.notify_all();
    return n.queue.back();
}

// A confirmation: knobs may change its info, hold it or make it late.
Pending *conf(unsigned cmd, std::uint32_t id, unsigned info, unsigned number, const Bytes &tail = Bytes())
{
    Net &n = net();
    const std::string name = commandName(cmd);
    const long long forced = n.knobs.named("conf_info", name);
    // Only a success is replaced: a request that is refused anyway keeps its real code.
    if (forced >= 0 && info == 0)
        info = static_cast<unsigned>(forced);
    Out o = begin(cmd, kConf);
    o.b[6] = static_cast<unsigned char>(number & 0xFF);
    o.b[7] = static_cast<unsigned char>(number >> 8);
    o.u32(id);
    // The tail stands between the id and the info word; DATA_B3_CONF needs its block handle there.
    o.b.insert(o.b.end(), tail.begin(), tail.end());
    o.u16(info);
    long long due = now();
    if (n.knobs.text("late_conf") == name)
        due += n.knobs.num("late_conf_ms", 1000);
    Pending &p = post(o, due);
    p.held = n.knobs.text("hold_conf") == name;
    return &p;
}

// Tells a caller beforehand whether conf() will turn this success into a failure, so that it
// leaves the call as it was when the application is about to be told the request failed.
unsigned confInfo(unsigned cmd)
{
    const long long forced = net().knobs.named("conf_info", commandName(cmd));
    return forced > 0 ? static_cast<unsigned>(forced) : 0;
}

// Only posts the message; clearing callUp and b3Up is left to the caller. The Call stays in the
// list until the application's DISCONNECT_RESP.
void disconnectInd(const Call &call, unsigned reason, long long due)
{
    Out o = begin(kDisconnect, kInd);
    o.u32(call.plci);
    o.u16(reason);
    post(o, due);
}

void disconnectB3Ind(const Call &call, unsigned reason, long long due)
{
    Out o = begin(kDisconnectB3, kInd);
    o.u32(call.ncci);
    o.u16(reason);
    o.empty(); // NCPI
    post(o, due);
}

void connectB3Ind(Call &call, long long due)
{
    // Puts a fresh number above the PLCI. The counter is shared with newCall(): a first call gets
    // PLCI 0x0101 from number 1 and NCCI 0x20101 from number 2. An older NCCI of the call is no
    // longer found, so a DISCONNECT_B3_IND for it has to be posted before this.
    call.ncci = call.plci | (net().nextCall++ << 16);
    Out o = begin(kConnectB3, kInd);
    o.u32(call.ncci);
    o.empty();
    post(o, due);
}

void connectActiveInd(const Call &call, long long due)
{
    Out o = begin(kConnectActive, kInd);
    o.u32(call.plci);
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

Call &newCall(unsigned controller)
{
    Net &n = net();
    auto call = std::make_unique<Call>();
    call->controller = controller;
    // Controller in the low 7 bits, counter in the high byte: controller 1 with number 3 gives
    // PLCI 0x0301.
    call->plci = (controller & 0x7F) | ((n.nextCall++ & 0xFF) << 8);
    n.calls.push_back(std::move(call));
    return *n.calls.back();
}

// Offers a call without marking it up; that happens in handle() when the application accepts with
// CONNECT_RESP. The caller's digits follow two fixed lead bytes.
void incomingCall(const std::string &caller, unsigned controller)
{
    Call &call = newCall(controller);
    Out o = begin(kConnect, kInd);
    o.u32(call.plci);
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
    post(o, now());
}

void sendExtras(Call &call)
{
    Net &n = net();
    // CONNECT_ACTIVE_RESP triggers this, and the flag keeps a second response from sending the
    // extras again.
    if (call.extrasSent)
        return;
    call.extrasSent = true;
    const long long t = now();
    if (n.knobs.has("charge")) {
        std::string units = std::to_string(n.knobs.num("charge"));
        // Two zero bytes, then the units as decimal digits: charge=12 gives 00 00 31 32.
        Bytes e = { 0, 0 };
        e.insert(e.end(), units.begin(), units.end());
        infoInd(call.plci, 0x4000, e, t);
    }
    if (n.knobs.has("cause"))
        infoInd(call.plci, 0x0008, { 0x80, static_cast<unsigned char>(n.knobs.num("cause")) }, t);
    if (n.knobs.has("datetime")) {
        std::string d = n.knobs.text("datetime");
        infoInd(call.plci, 0x0029, Bytes(d.begin(), d.end()), t);
    }
    // A PLCI one counter step above that of this call, to see whether the application keeps
    // messages for different calls apart.
    if (n.knobs.num("other_plci"))
        infoInd(call.plci + 0x100, 0x0008, { 0x80, 0x90 }, t);
    // 0x77 is none of the commands above, so the logs show it as UNKNOWN; as an indication it
    // still counts as unanswered until a response with its command and number comes.
    if (n.knobs.num("unknown_command")) {
        Out o = begin(0x77, kInd);
        o.u32(call.plci);
        post(o, t);
    }
}

// Posts one block with its bytes kept beside the message. Block size goes into a 16-bit field, and
// bytesOut counts at posting, not when the application fetches the block.
void dataInd(Call &call, const Bytes &block, long long due)
{
    Net &n = net();
    ++n.farBlocks;
    Out o = begin(kDataB3, kInd);
    o.u32(call.ncci);
    o.u32(0); // Data32: unused in the 64-bit form
    o.u16(static_cast<unsigned>(block.size()));
    o.u16(static_cast<unsigned>(n.farBlocks & 0xFFFF));
    o.u16(0);
    o.u64(0); // Data64: patched when handed out
    n.bytesOut += static_cast<long long>(block.size());
    post(o, due, block);
}

// Far-end output towards the PC, paced on the line.
void deliver(Call &call, const std::vector<Bytes> &reply, long long start)
{
    Net &n = net();
    // The rate is in bytes per millisecond; 8 matches a 64 kbit/s channel, so a block of 2048
    // bytes takes 256 ms. Zero or less falls back to 8, which also keeps the division below valid.
    const long long rate = n.knobs.num("rate", 8) > 0 ? n.knobs.num("rate", 8) : 8;
    const int repeats = static_cast<int>(n.knobs.num("repeat_reply"));
    Bytes junk;
    parseHex(n.knobs.text("junk"), junk);
    // split can only make the pieces smaller, since the loop below takes the lesser of it and the
    // registered block length: split=100 cuts a reply of 250 bytes into 100, 100 and 50.
    const std::size_t split = n.knobs.num("split") > 0 ? static_cast<std::size_t>(n.knobs.num("split")) : n.blockLen;
    for (int r = 0; r <= repeats; ++r) {
        for (const Bytes &reply1 : reply) {
            Bytes whole = junk;
            whole.insert(whole.end(), reply1.begin(), reply1.end());
            for (std::size_t off = 0; off < whole.size(); off += std::min<std::size_t>(split, n.blockLen)) {
                const std::size_t len = std::min<std::size_t>(split, n.blockLen);
                Bytes block(whole.begin() + off, whole.begin() + std::min(whole.size(), off + len));
                // A block cannot start before the reply is ready nor before the line is free of
                // earlier blocks.
                long long t = std::max(start, call.lineOutFree);
                // Only the first round takes line time. Repeats fall due together at the moment
                // the line becomes free, as a burst.
                if (r == 0) {
                    t += static_cast<long long>(block.size()) / rate;
                    call.lineOutFree = t;
                }
                const long long index = n.farBlocks + 1;
                if (index == n.knobs.num("lose_block")) {
                    // The lost block still uses its number and its time on the line, so the
                    // application sees a gap in the handles, and later blocks come no sooner.
                    ++n.farBlocks;
                    continue;
                }
                if (index == n.knobs.num("corrupt_block") && !block.empty())
                    block[block.size() / 2] ^= 0x5A;
                // Only this block is delayed, the line is not, so blocks after it can be handed
                // out first.
                if (index == n.knobs.num("late_block"))
                    t += n.knobs.num("late_ms", 10000);
                dataInd(call, block, t);
            }
        }
    }
}

// The block of a DATA_B3_REQ reaches the far end as its confirmation is
// handed out: only then is it read.
void blockSent(Pending &p)
{
    Net &n = net();
    // p.msg is the confirmation itself, whose fields begin with NCCI and handle after the 8-byte
    // header.
    In in { p.msg.data() + 8, p.msg.size() - 8 };
    const std::uint32_t ncci = in.u32();
    const unsigned handle = in.u16();
    Call *call = callByNcci(ncci);
    // Here the application's memory is read, so a buffer reused before the confirmation was
    // fetched shows up as wrong data in the logs and at the far end.
    Bytes data(p.readFrom, p.readFrom + p.readLength);
    note("  data: " + hex(data));
    noteDecoded("DATA ncci=" +
        [&] {
            char v[16];
            std::snprintf(v, sizeof v, "0x%X", ncci);
            return std::string(v);
        }()
        + " handle=" + std::to_string(handle) + " bytes=[" + hex(data) + "]");
    // A block whose connection went down in the meantime is logged, but is neither counted nor
    // passed to the far end.
    if (!call || !call->b3Up)
        return;
    n.bytesIn += p.readLength;
    const long long t = now();
    // The limit applies to the bytes of all calls together. With clear_b3_after=1000 and blocks of
    // 400 the third one, at 1200, brings the connection down, and that block no longer reaches the
    // far end.
    if (n.knobs.has("clear_b3_after") && !n.clearedB3 && n.bytesIn >= n.knobs.num("clear_b3_after")) {
        n.clearedB3 = true;
        call->b3Up = false;
        // Cleared 50 ms after the block left, so that its confirmation comes first.
        disconnectB3Ind(*call, 0x3301, t + 50);
        return;
    }
    if (n.knobs.has("clear_call_after") && !n.clearedCall && n.bytesIn >= n.knobs.num("clear_call_after")) {
        n.clearedCall = true;
        call->b3Up = false;
        call->callUp = false;
        disconnectB3Ind(*call, 0x3301, t + 50);
        disconnectInd(*call, 0x3301, t + 50);
        return;
    }
    FakeCapiFarEnd *far = n.farEnd ? n.farEnd : &n.echo;
    // The far end runs with the network's lock held, so it must return its reply and not call the
    // exported functions that take the lock.
    const std::vector<Bytes> reply = far->onData(data.data(), data.size());
    if (!reply.empty())
        deliver(*call, reply, t + n.knobs.num("rtt_ms"));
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
    // 30 bytes are the 22 of the short form and 8 for the data pointer.
    if (m.size() >= 30)
        data64 = in.u64();
    Bytes handleBytes = { static_cast<unsigned char>(handle & 0xFF), static_cast<unsigned char>(handle >> 8) };
    if (m.size() < 30)
        breach("22-byte DATA_B3_REQ (no 64-bit data pointer)");
    if (length > n.blockLen)
        breach(
            "DATA_B3_REQ of " + std::to_string(length) + " bytes, over the block length " + std::to_string(n.blockLen));
    Call *call = callByNcci(ncci);
    // Data is taken only between CONNECT_B3_ACTIVE_RESP and the clearing of the connection. The
    // breaches above are noted before this, so they are recorded for refused blocks too.
    if (!call || !call->b3Up) {
        note("  refused: no such NCCI");
        conf(kDataB3, ncci, 0x2002, number, handleBytes);
        return;
    }
    if (m.size() < 30 || !data64 || length > n.blockLen) {
        note("  refused: no 64-bit data pointer or block too long");
        conf(kDataB3, ncci, 0x1007, number, handleBytes);
        return;
    }
    // Going over the window is only recorded; the block is still taken. With blocks=7 the eighth
    // one on its way is a breach.
    if (n.unconfirmed >= static_cast<long long>(n.blocks))
        breach("DATA_B3_REQ over " + std::to_string(n.blocks) + " unconfirmed");
    const long long rate = n.knobs.num("rate", 8) > 0 ? n.knobs.num("rate", 8) : 8;
    // The confirmation falls due when the line has sent this block after all earlier ones: two
    // blocks of 160 bytes put at time 0 at rate 8 are confirmed at 20 and 40 ms.
    const long long sent = std::max(now(), call->lineFree) + static_cast<long long>(length) / rate;
    call->lineFree = sent;
    Pending *p = conf(kDataB3, ncci, 0, number, handleBytes);
    // The later time wins, so that a delay from late_conf is kept when it goes beyond the line
    // time.
    p->due = std::max(p->due, sent);
    // A block whose confirmation is forced to fail is not counted and keeps readFrom null, which
    // tells capi20_get_message not to read or forward it.
    if (confInfo(kDataB3) == 0) {
        ++n.unconfirmed;
        n.maxUnconfirmed = std::max(n.maxUnconfirmed, n.unconfirmed);
        p->readFrom = reinterpret_cast<const unsigned char *>(static_cast<std::uintptr_t>(data64));
        p->readLength = length;
    }
}

bool hlcAccepted(const Bytes &hlc)
{
    const std::string want = net().knobs.text("accept_hlc");
    // Without the knob each HLC is accepted. Otherwise spaces and letter case in the knob do not
    // matter, and the length byte of the struct is not part of the comparison: accept_hlc=91 81
    // matches the content 91 81.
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

void connectReq(In &in, unsigned number)
{
    Net &n = net();
    const long long t = now();
    const unsigned controller = in.u32();
    const unsigned cip = in.u16();
    const Bytes called = in.str();
    const Bytes calling = in.str();
    // Unused fields are read all the same, because the reader finds the next field only by passing
    // over the one before it.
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
    ++n.callCount;
    // Only the low 7 bits name the controller; 0 there is taken as controller 1.
    const unsigned ctrl = (controller & 0x7F) ? (controller & 0x7F) : 1;
    const unsigned info = static_cast<unsigned>(n.knobs.num("connect_conf_info"));
    // A request cut short is refused like one that finds no free B channel. Calls that ended but
    // whose DISCONNECT_IND is not yet answered still take up a channel.
    if (info || in.bad || callsOn(ctrl) >= bChannels(ctrl)) {
        // No PLCI exists for a refused call, so the confirmation carries the controller instead.
        conf(kConnect, controller, info ? info : 0x2001, number);
        return;
    }
    Call &call = newCall(ctrl);
    conf(kConnect, call.plci, 0, number);
    // The call stays in the list without coming up, so it holds its B channel until the
    // application disconnects it.
    if (n.knobs.num("no_answer"))
        return;
    if (n.knobs.has("disconnect_reason")) {
        disconnectInd(call, static_cast<unsigned>(n.knobs.num("disconnect_reason")), t);
        return;
    }
    const std::string busy = n.knobs.text("busy_number");
    // The first byte of the called number is passed over as no digit: content 80 33 30 is compared
    // as "30".
    if (!busy.empty() && called.size() > 1 && std::string(called.begin() + 1, called.end()) == busy) {
        disconnectInd(call, static_cast<unsigned>(n.knobs.num("busy_reason", 0x34A1)), t);
        return;
    }
    if (!hlcAccepted(hlc)) {
        disconnectInd(call, 0x34D8, t);
        return;
    }
    // An outgoing call gets no B3 connection by itself; the application has to ask for it with
    // CONNECT_B3_REQ. An accepted incoming call gets CONNECT_B3_IND from the network.
    call.callUp = true;
    connectActiveInd(call, t);
}

// Takes one message of the application, at least the 8 bytes of a header, which capi20_put_message
// has checked. Requests are answered through conf(), with any indications posted after it;
// responses move the call on to its next state.
void handle(const Bytes &m)
{
    Net &n = net();
    In in { m.data() + 8, m.size() - 8 };
    const unsigned cmd = m[4], sub = m[5];
    const unsigned number = m[6] | (m[7] << 8);
    const long long t = now();
    if (sub == kResp) {
        // A response has to carry the command and number of an indication that was handed out. One
        // that does not is recorded, but is still acted on below.
        auto it = n.unanswered.find({ cmd, number });
        if (it != n.unanswered.end())
            n.unanswered.erase(it);
        else
            breach("response without its indication: " + messageName(cmd, sub) + " #" + std::to_string(number));
    }
    if (sub == kReq && n.knobs.text("ignore") == messageName(cmd, sub)) {
        note("  ignored");
    } else if (sub == kReq && cmd == kConnect) {
        connectReq(in, number);
    } else if (sub == kReq && cmd == kListen) {
        const unsigned controller = in.u32();
        const std::uint32_t infoMask = in.u32();
        const std::uint32_t cipMask = in.u32();
        char line[96];
        std::snprintf(line, sizeof line, "  listen: controller %u, info mask 0x%08X, CIP mask 0x%08X", controller,
            infoMask, cipMask);
        note(line);
        // Posted before the incoming call, so the application sees its LISTEN confirmed before the
        // CONNECT_IND.
        conf(kListen, controller, 0, number);
        n.listening = true;
        // Offered once between two resets, and only while there is no call, so a repeated LISTEN
        // does not ring again.
        if (n.knobs.has("incoming") && !n.incomingOffered && n.calls.empty()) {
            n.incomingOffered = true;
            incomingCall(n.knobs.text("incoming"), (controller & 0x7F) ? (controller & 0x7F) : 1);
        }
    } else if (sub == kReq && cmd == kAlert) {
        const std::uint32_t plci = in.u32();
        conf(kAlert, plci, callByPlci(plci) ? 0 : 0x2002, number);
    } else if (sub == kResp && cmd == kConnect) {
        const std::uint32_t plci = in.u32();
        const unsigned reject = in.u16();
        Call *call = callByPlci(plci);
        if (!call) {
            note("  refused: no such PLCI");
            return;
        }
        // The reason works out to 0x3495. The call never comes up, but stays listed until the
        // DISCONNECT_IND is answered.
        if (reject) {
            // The network ends a rejected call with its DISCONNECT_IND.
            disconnectInd(*call, 0x3400 | 0x80 | 0x15, t);
            return;
        }
        call->callUp = true;
        // Both indications are due at the same time and leave in the order of posting, so the call
        // becomes active before its B3 connection is offered.
        connectActiveInd(*call, t);
        connectB3Ind(*call, t);
    } else if (sub == kResp && cmd == kConnectActive) {
        Call *call = callByPlci(in.u32());
        if (call && call->callUp)
            sendExtras(*call);
    } else if (sub == kReq && cmd == kConnectB3) {
        const std::uint32_t plci = in.u32();
        Call *call = callByPlci(plci);
        if (!call || !call->callUp) {
            conf(kConnectB3, plci, 0x2002, number);
            return;
        }
        // conf() swaps the 0 for the forced code. Returning here leaves the call without an NCCI,
        // in line with the failure reported.
        if (confInfo(kConnectB3)) {
            conf(kConnectB3, plci, 0, number);
            return;
        }
        call->ncci = call->plci | (n.nextCall++ << 16);
        conf(kConnectB3, call->ncci, 0, number);
        Out o = begin(kConnectB3Active, kInd);
        o.u32(call->ncci);
        o.empty();
        post(o, t);
    } else if (sub == kResp && cmd == kConnectB3) {
        const std::uint32_t ncci = in.u32();
        Call *call = callByNcci(ncci);
        if (!call)
            return;
        Out o = begin(kConnectB3Active, kInd);
        o.u32(call->ncci);
        o.empty();
        post(o, t);
    } else if (sub == kResp && cmd == kConnectB3Active) {
        Call *call = callByNcci(in.u32());
        if (!call)
            return;
        // Data is accepted from here on, not already from CONNECT_B3_ACTIVE_IND. Both directions
        // start with a free line, so nothing is left over from an earlier connection of the same
        // call.
        call->b3Up = true;
        call->lineFree = call->lineOutFree = t;
        (n.farEnd ? n.farEnd : static_cast<FakeCapiFarEnd *>(&n.echo))->onConnected();
    } else if (sub == kReq && cmd == kDataB3) {
        dataB3Req(m, in);
    } else if (sub == kResp && cmd == kDataB3) {
        // the PC took the block
    } else if (sub == kReq && cmd == kDisconnectB3) {
        const std::uint32_t ncci = in.u32();
        Call *call = callByNcci(ncci);
        const bool up = call && call->b3Up && !confInfo(kDisconnectB3);
        conf(kDisconnectB3, ncci, up ? 0 : 0x2002, number);
        if (up) {
            call->b3Up = false;
            // Further data is refused at once, but the indication waits until the line has sent
            // the blocks already taken. With blocks sent up to 40 ms, it falls due at 40 ms,
            // behind their confirmations.
            disconnectB3Ind(*call, 0, std::max(t, call->lineFree));
        }
    } else if (sub == kReq && cmd == kDisconnect) {
        const std::uint32_t plci = in.u32();
        Call *call = callByPlci(plci);
        const bool known = call && !confInfo(kDisconnect);
        conf(kDisconnect, plci, known ? 0 : 0x2002, number);
        if (known) {
            call->callUp = false;
            // B3 goes down before the call, so DISCONNECT_B3_IND is posted ahead of
            // DISCONNECT_IND.
            if (call->b3Up) {
                call->b3Up = false;
                disconnectB3Ind(*call, 0x3301, t);
            }
            disconnectInd(*call, 0x3400, t);
        }
    } else if (sub == kResp && cmd == kDisconnect) {
        // Only this frees the B channel; an application that leaves DISCONNECT_IND unanswered
        // keeps it taken.
        if (Call *call = callByPlci(in.u32()))
            dropCall(call);
    } else if (sub == kResp) {
        // DISCONNECT_B3, INFO and others: nothing follows
    } else {
        note("  refused: unknown request");
        conf(cmd, 0, 0x1102, number);
    }
}

bool dueNow(const Pending &p, long long t) { return !p.held && p.due <= t; }

// Keeps the descriptor from capi20_fileno readable exactly when a message was due at the time of
// this call. Time passing does not run it, so functions that change the queue call it at their
// end, and capi20_fileno brings it up to date as well.
void syncPipe()
{
    Net &n = net();
    if (n.pipeFd[0] < 0)
        return;
    bool due = false;
    const long long t = now();
    for (const Pending &p : n.queue)
        if (dueNow(p, t)) {
            due = true;
            break;
        }
    if (due && !n.pipeFull) {
        const char c = 1;
        // The flag follows only a write or read that worked, so after a failure the next call
        // tries again.
        if (write(n.pipeFd[1], &c, 1) == 1)
            n.pipeFull = true;
    } else if (!due && n.pipeFull) {
        char c;
        if (read(n.pipeFd[0], &c, 1) == 1)
            n.pipeFull = false;
    }
}

// Clears logs, calls and counters, but leaves knobs, clock, far end, pipe and the id counters
// alone. Because ids go on counting, one from before the reset does not match a later
// registration.
void resetNet()
{
    Net &n = net();
    n.queue.clear();
    n.transcript.clear();
    n.decoded.clear();
    n.breaches.clear();
    n.unanswered.clear();
    n.released.clear();
    n.appl = 0;
    n.calls.clear();
    n.listening = n.incomingOffered = false;
    n.bytesIn = n.bytesOut = n.farBlocks = n.callCount = n.releases = 0;
    n.unconfirmed = n.maxUnconfirmed = 0;
    n.clearedB3 = n.clearedCall = false;
    n.waitResult = n.getError = 0;
    n.changed.notify_all();
}

// A call with an application id: breaches for ids already released.
bool checkAppl(unsigned applId, const char *function)
{
    Net &n = net();
    // Id 0 and ids never given out are refused without a breach; only those given back are
    // recorded.
    if (applId && n.released.count(applId))
        breach(std::string("use after release: ") + function + "(" + std::to_string(applId) + ")");
    return applId && applId == n.appl;
}

// Picks by position among the calls that are up, the oldest first: call=1 means the second of
// them, and no knob means the first.
Call *upCall(const Knobs &a)
{
    const long long k = a.num("call", 0);
    long long i = 0;
    for (auto &c : net().calls)
        if (c->callUp && i++ == k)
            return c.get();
    return nullptr;
}

// Carries out the named actions in the order of the code, not of the text. A failed one makes the
// result false but does not stop those after it.
bool act(const Knobs &a)
{
    Net &n = net();
    const long long t = now();
    bool ok = true;
    if (a.has("clear")) {
        Call *call = upCall(a);
        const std::string how = a.text("clear");
        const unsigned reason = static_cast<unsigned>(a.num("reason", 0x3490));
        const unsigned b3Reason = static_cast<unsigned>(a.num("b3_reason", 0x3301));
        if (!call) {
            ok = false;
        } else if (how == "b3d" || how == "b3again") {
            if (!call->b3Up) {
                ok = false;
            } else {
                call->b3Up = false;
                // Has to come before connectB3Ind(), which gives the call a new NCCI; this message
                // must still carry the old one.
                disconnectB3Ind(*call, b3Reason, t);
                if (how == "b3d") {
                    call->callUp = false;
                    disconnectInd(*call, reason, t);
                } else {
                    connectB3Ind(*call, t);
                }
            }
        } else if (how == "d") {
            call->callUp = call->b3Up = false;
            disconnectInd(*call, reason, t);
        } else {
            ok = false;
        }
    }
    if (a.has("send") || a.has("send_null")) {
        Call *call = upCall(a);
        Bytes bytes;
        if (!call || !call->b3Up || !parseHex(a.text("send"), bytes)) {
            ok = false;
        } else if (a.has("send_null")) {
            ++n.farBlocks;
            Out o = begin(kDataB3, kInd);
            o.u32(call->ncci);
            o.u32(0);
            // Announces a length although no data follows: that of the bytes in send, or 24 when
            // there are none.
            o.u16(static_cast<unsigned>(bytes.size() ? bytes.size() : 24));
            o.u16(static_cast<unsigned>(n.farBlocks & 0xFFFF));
            o.u16(0);
            o.u64(0); // stays null
            post(o, t);
        } else {
            // Due at once and as one block, unlike a far-end reply, which deliver() paces and
            // cuts.
            dataInd(*call, bytes, t);
        }
    }
    if (a.has("ring"))
        incomingCall(a.text("ring"), 1);
    if (a.has("wait_result"))
        n.waitResult = static_cast<unsigned>(a.num("wait_result"));
    if (a.has("get_error"))
        n.getError = static_cast<unsigned>(a.num("get_error"));
    if (a.num("unknown_pair")) {
        // CONNECT_ACTIVE with the subcommand of a request: both bytes are known, but the library
        // hands out no such pair otherwise.
        Out o = begin(0x03, 0x80);
        o.u32(n.calls.empty() ? 1 : n.calls.front()->plci);
        post(o, t);
    }
    if (a.num("facility")) {
        Out o = begin(kFacility, kInd);
        o.u32(n.calls.empty() ? 1 : n.calls.front()->plci);
        o.u16(1); // selector: DTMF
        o.empty();
        post(o, t);
    }
    if (a.num("stray_conf")) {
        Call *call = upCall(a);
        // Confirms a block that was never sent. Its readFrom is null, so the count of unconfirmed
        // blocks does not change when it is fetched.
        Out o = begin(kDataB3, kConf);
        o.u32(call ? call->ncci : 0x10001);
        o.u16(0xFFFF);
        o.u16(0);
        post(o, t);
    }
    if (a.num("release_held"))
        for (Pending &p : n.queue)
            p.held = false;
    n.changed.notify_all();
    return ok;
}

// Reads knobs from the environment while the library is loaded, for programs in which no test
// calls fake_capi_configure. An unset variable gives null, which parseKnobs() takes as empty.
struct LoadKnobs
{
    LoadKnobs() { parseKnobs(net().knobs, std::getenv("FAKE_CAPI_KNOBS")); }
} loadKnobs;

// A copy for the caller, so that another thread may go on writing: one per
// calling thread, kept in the network (no thread-local storage in a library
// that is opened at run time). The lock is held.
const char *copyOut(const std::string &text)
{
    // The transcript, the decoded log and the breaches share the slot of a thread, so a second
    // such call replaces the text of the first; the caller must copy what it wants to keep.
    std::string &copy = net().copies[std::this_thread::get_id()];
    copy = text;
    return copy.c_str();
}

} // namespace

// Starts a test afresh: the new knobs replace all earlier ones, including those from the
// environment. A clock or far end set before stays in use.
FAKE_EXPORT void fake_capi_configure(const char *knobs)
{
    std::lock_guard<std::mutex> g(net().lock);
    resetNet();
    net().knobs.v.clear();
    parseKnobs(net().knobs, knobs);
}

// Changes single knobs while calls go on. It cannot remove one: "name=" leaves an empty text for
// which has() is still true.
FAKE_EXPORT void fake_capi_set(const char *knobs)
{
    std::lock_guard<std::mutex> g(net().lock);
    parseKnobs(net().knobs, knobs);
    net().changed.notify_all();
}

FAKE_EXPORT int fake_capi_act(const char *actions)
{
    std::lock_guard<std::mutex> g(net().lock);
    Knobs a;
    parseKnobs(a, actions);
    const bool ok = act(a);
    syncPipe();
    return ok ? 1 : 0;
}

// The clock must count in milliseconds. Null goes back to the monotonic clock; due times already
// in the queue are not converted.
FAKE_EXPORT void fake_capi_set_clock(long long (*clock)(void *), void *context)
{
    std::lock_guard<std::mutex> g(net().lock);
    net().clock = clock;
    net().clockContext = context;
}

// Only the pointer is kept, so the object must live as long as it is set. Null brings back the
// echo.
FAKE_EXPORT void fake_capi_set_far_end(FakeCapiFarEnd *farEnd)
{
    std::lock_guard<std::mutex> g(net().lock);
    net().farEnd = farEnd;
}

FAKE_EXPORT const char *fake_capi_transcript()
{
    std::lock_guard<std::mutex> g(net().lock);
    return copyOut(net().transcript);
}

FAKE_EXPORT const char *fake_capi_decoded()
{
    std::lock_guard<std::mutex> g(net().lock);
    return copyOut(net().decoded);
}

FAKE_EXPORT const char *fake_capi_breaches()
{
    std::lock_guard<std::mutex> g(net().lock);
    // Works on a copy: indications still unanswered are listed at the moment of the call, but not
    // entered as breaches, so a response that comes later takes them off again.
    std::string all = net().breaches;
    for (const auto &u : net().unanswered)
        all += "unanswered indication: " + u.second + "\n";
    return copyOut(all);
}

FAKE_EXPORT int fake_capi_wait_count(const char *text, int count, int ms)
{
    Net &n = net();
    std::unique_lock<std::mutex> g(n.lock);
    const std::string needle = text ? text : "";
    const auto enough = [&] {
        int k = 0;
        // Counts from the beginning of the log, so lines written before the call count too, and
        // matches may overlap: "aa" is found twice in "aaa".
        for (std::size_t at = n.decoded.find(needle); at != std::string::npos; at = n.decoded.find(needle, at + 1))
            if (++k >= count)
                return true;
        return count <= 0;
    };
    // The limit runs in real time even when the test has set a clock. The lock is given up while
    // waiting, so other threads can go on.
    return n.changed.wait_for(g, std::chrono::milliseconds(ms), enough) ? 1 : 0;
}

FAKE_EXPORT int fake_capi_wait_for(const char *text, int ms) { return fake_capi_wait_count(text, 1, ms); }

FAKE_EXPORT long long fake_capi_stat(const char *name)
{
    Net &n = net();
    std::lock_guard<std::mutex> g(n.lock);
    const std::string k = name ? name : "";
    if (k == "max_unconfirmed")
        return n.maxUnconfirmed;
    if (k == "registered")
        return n.appl;
    if (k == "bytes_in")
        return n.bytesIn;
    if (k == "bytes_out")
        return n.bytesOut;
    // Counts every CONNECT_REQ handled, the refused ones too.
    if (k == "calls")
        return n.callCount;
    if (k == "releases")
        return n.releases;
    // Counts the calls in the list, which includes those still ringing and those whose
    // DISCONNECT_IND is not answered.
    if (k == "calls_up")
        return static_cast<long long>(n.calls.size());
    return -1;
}

FAKE_EXPORT unsigned capi20_isinstalled()
{
    std::lock_guard<std::mutex> g(net().lock);
    // Only a knob installed=0 makes the library report itself missing; without the knob it is
    // there.
    return net().knobs.has("installed") && !net().knobs.num("installed") ? 0x1009 : 0;
}

FAKE_EXPORT unsigned capi20_register(unsigned connections, unsigned blocks, unsigned blockLen, unsigned *applId)
{
    Net &n = net();
    std::lock_guard<std::mutex> g(n.lock);
    char line[128];
    const unsigned error = static_cast<unsigned>(n.knobs.num("register_error"));
    std::snprintf(line, sizeof line, "REGISTER connections=%u blocks=%u length=%u -> %s", connections, blocks, blockLen,
        error ? "refused" : "ok");
    note(line);
    noteDecoded(line);
    if (error)
        return error;
    if (n.appl)
        return 0x1001; // one application at a time
    n.appl = n.nextAppl++;
    n.blocks = blocks;
    n.blockLen = blockLen;
    n.msgNum = 0;
    n.unconfirmed = 0;
    n.waitResult = n.getError = 0;
    // The pipe is made once and kept for later registrations. Being non-blocking, it cannot stall
    // syncPipe() while the lock is held. If it cannot be made, both ends are -1 and syncPipe()
    // does nothing.
    if (n.pipeFd[0] < 0 && pipe2(n.pipeFd, O_CLOEXEC | O_NONBLOCK) != 0)
        n.pipeFd[0] = n.pipeFd[1] = -1;
    if (applId)
        *applId = n.appl;
    // Rings straight after registration, without waiting for a LISTEN as the knob incoming does.
    if (n.knobs.has("ring"))
        incomingCall(n.knobs.text("ring"), 1);
    syncPipe();
    return 0;
}

FAKE_EXPORT unsigned capi20_release(unsigned applId)
{
    Net &n = net();
    std::lock_guard<std::mutex> g(n.lock);
    note("RELEASE " + std::to_string(applId));
    noteDecoded("RELEASE " + std::to_string(applId));
    if (!checkAppl(applId, "capi20_release"))
        return 0x1101;
    n.released.insert(applId);
    ++n.releases;
    n.appl = 0;
    // Blocks whose confirmation is still in the queue are no longer read or sent on. Unanswered
    // indications are not cleared and so still show up among the breaches.
    n.queue.clear();
    n.calls.clear();
    n.unconfirmed = 0;
    syncPipe();
    // Wakes a thread inside capi20_waitformessage, which then sees that its id is gone and returns
    // 0x1101.
    n.changed.notify_all();
    return 0;
}

FAKE_EXPORT unsigned capi20_put_message(unsigned applId, unsigned char *message)
{
    Net &n = net();
    std::lock_guard<std::mutex> g(n.lock);
    if (!checkAppl(applId, "capi20_put_message"))
        return 0x1101;
    // The length comes from the message itself, so the caller's buffer must really hold that many
    // bytes. The message is copied, and the buffer is free again after the call; only the block of
    // a DATA_B3_REQ is needed for longer.
    const unsigned len = message[0] | (message[1] << 8);
    if (len < 8)
        return 0x1102;
    Bytes m(message, message + len);
    noteMessage("PUT", m);
    const long long forced = n.knobs.named("put_error", messageName(m[4], m[5]));
    // Refused after logging but before handle(), so the state of the calls does not change.
    if (forced > 0) {
        note("  put refused");
        return static_cast<unsigned>(forced);
    }
    if (m[4] == kDataB3 && m[5] == kConf)
        return 0x1102;
    handle(m);
    syncPipe();
    return 0;
}

FAKE_EXPORT unsigned capi20_get_message(unsigned applId, unsigned char **message)
{
    Net &n = net();
    {
        // A get that takes its time, so that a release can fall into it.
        std::unique_lock<std::mutex> g(n.lock);
        // The condition never holds, so a notification does not cut the delay short. Waiting gives
        // up the lock, and a release in that time makes the check below fail and record a breach.
        const long long delay = n.knobs.num("get_delay_ms");
        if (delay > 0)
            n.changed.wait_for(g, std::chrono::milliseconds(delay), [] { return false; });
    }
    std::lock_guard<std::mutex> g(n.lock);
    if (!checkAppl(applId, "capi20_get_message"))
        return 0x1101;
    if (n.getError) {
        const unsigned e = n.getError;
        n.getError = 0;
        return e;
    }
    const long long t = now();
    // Takes the first due entry in the order of posting, so messages due together keep their
    // order, and a held or late one does not block those behind it.
    for (auto it = n.queue.begin(); it != n.queue.end(); ++it) {
        if (!dueNow(*it, t))
            continue;
        // Moved out first, because erasing destroys the entry.
        Pending p = std::move(*it);
        n.queue.erase(it);
        n.current = std::move(p.msg);
        n.currentData = std::move(p.data);
        const unsigned cmd = n.current[4], sub = n.current[5];
        const unsigned number = n.current[6] | (n.current[7] << 8);
        if (cmd == kDataB3 && sub == kInd) {
            if (!n.currentData.empty()) {
                // The address is final only now that the bytes lie in currentData. Offset 22
                // follows the header of 8 and the fields of 4, 4, 2, 2 and 2 bytes. A block
                // without bytes keeps its null pointer.
                const std::uint64_t ptr = reinterpret_cast<std::uintptr_t>(n.currentData.data());
                for (int k = 0; k < 8; ++k)
                    n.current[22 + k] = static_cast<unsigned char>(ptr >> (8 * k));
            }
            // Leaves the pointer out of the log, as it differs from run to run.
            Bytes shown(n.current.begin(), n.current.begin() + 22);
            noteMessage("GET", shown);
            note("  data: " + hex(n.currentData));
            noteDecoded("DATA in bytes=[" + hex(n.currentData) + "]");
        } else {
            noteMessage("GET", n.current);
        }
        // Recorded when handed out, not when posted: the application owes no answer for a message
        // it has not seen.
        if (sub == kInd)
            n.unanswered[{ cmd, number }] = messageName(cmd, sub) + " #" + std::to_string(number);
        if (cmd == kDataB3 && sub == kConf) {
            if (p.readFrom) {
                if (n.unconfirmed > 0)
                    --n.unconfirmed;
                // The message was moved into current above, and blockSent() reads NCCI and handle
                // from it.
                p.msg = n.current;
                blockSent(p);
            }
        }
        if (message)
            *message = n.current.data();
        syncPipe();
        return 0;
    }
    syncPipe();
    return 0x1104;
}

FAKE_EXPORT unsigned capi20_waitformessage(unsigned applId, struct timeval *timeout)
{
    Net &n = net();
    std::unique_lock<std::mutex> g(n.lock);
    if (!checkAppl(applId, "capi20_waitformessage"))
        return 0x1101;
    // The timeout runs on the steady clock, not on that of the test. Null waits without limit.
    const auto until = timeout ? std::chrono::steady_clock::now() + std::chrono::seconds(timeout->tv_sec)
            + std::chrono::microseconds(timeout->tv_usec)
                               : std::chrono::steady_clock::time_point::max();
    for (;;) {
        if (n.appl != applId)
            return 0x1101; // released while waiting
        // A forced result goes ahead of messages that are due, and is used up by the first wait.
        if (n.waitResult) {
            const unsigned r = n.waitResult;
            n.waitResult = 0;
            return r;
        }
        const long long t = now();
        long long next = -1;
        for (const Pending &p : n.queue) {
            if (dueNow(p, t))
                return 0;
            // Finds the earliest due time among entries not held; a held one has no time at which
            // it frees itself.
            if (!p.held && (next < 0 || p.due < next))
                next = p.due;
        }
        if (std::chrono::steady_clock::now() >= until)
            return 0x1104;
        // Wait for a change, or until the next message falls due (on a
        // clock of the test's, look again soon).
        auto wake = until;
        // A step of the test's clock notifies nobody, so with one set the loop looks again every
        // millisecond.
        if (next >= 0)
            wake = std::min(wake,
                std::chrono::steady_clock::now() + std::chrono::milliseconds(n.clock ? 1 : std::max(0LL, next - t)));
        // With no timeout and nothing scheduled a plain wait is used, since the largest time point
        // may overflow when wait_until converts it to another clock.
        if (wake == std::chrono::steady_clock::time_point::max())
            n.changed.wait(g);
        else
            n.changed.wait_until(g, wake);
    }
}

// The descriptor is meant for polling only. Reading from it would take the byte away while
// pipeFull still says it is there.
FAKE_EXPORT int capi20_fileno(unsigned applId)
{
    std::lock_guard<std::mutex> g(net().lock);
    syncPipe();
    return applId == net().appl ? net().pipeFd[0] : -1;
}

FAKE_EXPORT unsigned char *capi20_get_manufacturer(unsigned, unsigned char *buffer)
{
    // Needs room for 13 bytes, the terminating zero included.
    std::strcpy(reinterpret_cast<char *>(buffer), "ZQ fake CAPI");
    return buffer;
}

FAKE_EXPORT unsigned char *capi20_get_version(unsigned, unsigned char *buffer)
{
    // Four numbers, each written as 32 bits in little-endian order, so the buffer needs 16 bytes.
    const unsigned v[4] = { 2, 0, 1, 0 };
    for (int i = 0; i < 4; ++i) {
        buffer[4 * i] = static_cast<unsigned char>(v[i]);
        buffer[4 * i + 1] = buffer[4 * i + 2] = buffer[4 * i + 3] = 0;
    }
    return buffer;
}

FAKE_EXPORT unsigned char *capi20_get_serial_number(unsigned, unsigned char *buffer)
{
    // Needs room for 8 bytes, the terminating zero included.
    std::strcpy(reinterpret_cast<char *>(buffer), "0000001");
    return buffer;
}

#ifndef FAKE_CAPI_WITHOUT_PROFILE
// Controller 0: the number of controllers; controller k: its B channels.
FAKE_EXPORT unsigned capi20_get_profile(unsigned controller, unsigned char *buffer)
{
    std::lock_guard<std::mutex> g(net().lock);
    // The caller's buffer must hold 64 bytes. Only the count in bytes 0 and 1 or the B channels in
    // bytes 2 and 3 are filled in; the rest stays zero.
    std::memset(buffer, 0, 64);
    const unsigned count = controllers();
    if (controller == 0) {
        buffer[0] = static_cast<unsigned char>(count & 0xFF);
        buffer[1] = static_cast<unsigned char>(count >> 8);
        return 0;
    }
    // With controllers=2, controller 2 is answered and controller 3 is refused.
    if (controller > count)
        return 0x2002;
    const unsigned b = bChannels(controller);
    buffer[2] = static_cast<unsigned char>(b & 0xFF);
    buffer[3] = static_cast<unsigned char>(b >> 8);
    return 0;
}
#endif
