/*
 * Runs ISDN calls over CAPI 2.0: builds the messages, sorts incoming ones to the link they belong
 * to and moves data over the B channel. GetAndDisp fetches messages and offers them to the links
 * of the same access in order of construction; ProcessMessage keeps the call state and passes B3
 * messages to ISDNLinkLevel3, around which ISDNLink queues data. A call passes through CONNECT,
 * CONNECT_ACTIVE, CONNECT_B3 and CONNECT_B3_ACTIVE before data flows. Messages are built in one
 * request buffer per access, so each must be put before the next is begun.
 */
#include "zqflash/zqisdn/isdn_link.h"

#include "zqflash/zqisdn/capi_access.h"
#include "zqflash/zqisdn/fehler_meldung.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace zq::flash {

using namespace CapiCommand;

namespace {

// Reads the parameters after the header; out of range reads give 0 and
// empty structs and mark the reader bad.
struct Reader
{
    const unsigned char *p;
    int n;
    // The 8 skipped bytes are the message header. n is the whole message length, header included,
    // so i and n count from the same start.
    int i = 8;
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
        // The low byte is read in its own statement because the operands of | have no fixed order
        // and both reads move i. Bytes 34 12 give 0x1234; u32 and u64 work the same way.
        const unsigned lo = u8();
        return lo | (u8() << 8);
    }
    std::uint32_t u32()
    {
        const std::uint32_t lo = u16();
        return lo | (std::uint32_t(u16()) << 16);
    }
    std::uint64_t u64()
    {
        const std::uint64_t lo = u32();
        return lo | (std::uint64_t(u32()) << 32);
    }
    QByteArray str()
    {
        unsigned len = u8();
        // A length byte of 0xFF announces a 16-bit length in the next two bytes.
        if (len == 0xFF)
            len = u16();
        if (bad || i + static_cast<int>(len) > n) {
            bad = true;
            // Moving to the end makes later reads fail too, so a damaged length does not lead to
            // fields taken from the wrong place.
            i = n;
            return QByteArray();
        }
        QByteArray s(reinterpret_cast<const char *>(p + i), static_cast<int>(len));
        i += static_cast<int>(len);
        return s;
    }
};

// Counterpart of Reader; it starts behind the header that BeginMessage fills in. p must have room
// for all that is written, as no call here checks it.
struct Writer
{
    unsigned char *p;
    int i = 8;
    void u8(unsigned v) { p[i++] = static_cast<unsigned char>(v); }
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
    void bytes(const QByteArray &b)
    {
        std::memcpy(p + i, b.constData(), static_cast<std::size_t>(b.size()));
        i += b.size();
    }
    void empty() { u8(0); }
    // B1 1 (64 kbit/s transparent... as the exchange expects), B2 1, B3 0.
    void bProtocol()
    {
        // Counts what follows it: three words and three empty structures, 6 + 3 = 9. The block
        // thus adds 10 bytes to a message.
        u8(9);
        u16(1);
        u16(1);
        u16(0);
        empty();
        empty();
        empty();
    }
};

// INFO travels as 0x08 and is named by its library code 7.
QByteArray wireCommandName(unsigned command) { return Klartexte::CommandName(command == 0x08 ? 0x07 : command); }

// Reads byte by byte, so neither alignment nor the host's byte order matters.
unsigned u16At(const unsigned char *m, int at) { return m[at] | (m[at + 1] << 8); }

// The chain of all links, in the order of construction.
ISDNLinkBase *g_first = nullptr;
// One flag for the process, not one per access: a hook that calls GetAndDisp or GetAndDispAll
// during dispatch returns at once, so messages are not handled nested.
bool g_dispatching = false;

} // namespace

// List threaded through m_next that owns nothing: links enter in their constructor and leave in
// their destructor.
class ISDNLinkChain
{
public:
    static void add(ISDNLinkBase *link)
    {
        // Walking the addresses of the pointers spares a special case for the empty chain.
        // Appending at the end makes the oldest link the first to be offered a message.
        ISDNLinkBase **at = &g_first;
        while (*at)
            at = &(*at)->m_next;
        *at = link;
    }
    static void remove(ISDNLinkBase *link)
    {
        for (ISDNLinkBase **at = &g_first; *at; at = &(*at)->m_next)
            if (*at == link) {
                *at = link->m_next;
                return;
            }
    }
    static ISDNLinkBase *next(ISDNLinkBase *link) { return link->m_next; }
};

// Copies the data in pieces of at most m_blockSize, so the caller may reuse its memory. With a
// block size of 2048, 5000 bytes become 2048, 2048 and 904, all with the same key; a length of 0
// adds nothing.
void DatablockList::Append(const unsigned char *data, int length, std::int32_t key)
{
    for (int off = 0; off < length; off += m_blockSize) {
        const int n = std::min(m_blockSize, length - off);
        m_blocks.push_back({ QByteArray(reinterpret_cast<const char *>(data + off), n), key });
    }
}

bool DatablockList::Take(Block *block)
{
    if (m_blocks.empty())
        return false;
    *block = std::move(m_blocks.front());
    m_blocks.pop_front();
    return true;
}

// Takes the oldest block with this key; others with the same key stay queued. *block is untouched
// when none matches.
bool DatablockList::TakeByKey(std::int32_t key, Block *block)
{
    for (auto it = m_blocks.begin(); it != m_blocks.end(); ++it)
        if (it->key == key) {
            *block = std::move(*it);
            m_blocks.erase(it);
            return true;
        }
    return false;
}

// controller counts from 0 here but from 1 in CAPI messages, hence the added 1.
ISDNLinkBase::ISDNLinkBase(CAPIAccess *access, int controller, int, int, FehlerMeldung *trace)
    : m_access(access)
    , m_trace(trace)
    , m_controller(static_cast<unsigned>(controller + 1))
{
    // After these two fallbacks m_trace and m_access are not null, which the other methods rely
    // on. The access may still be invalid.
    if (!m_trace) {
        m_ownTrace = std::make_unique<FehlerMeldung>();
        m_trace = m_ownTrace.get();
    }
    if (!m_access) {
        m_ownAccess = std::make_unique<CAPIAccess>();
        m_access = m_ownAccess.get();
    }
    m_accessValid = m_access->IsValid();
    // Comes last, so that a dispatcher walking the chain finds m_access set.
    ISDNLinkChain::add(this);
}

ISDNLinkBase::~ISDNLinkBase() { ISDNLinkChain::remove(this); }

void ISDNLinkBase::TraceLine(const char *format, ...)
{
    if (!m_trace->IsTracing())
        return;
    char line[600];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // The finished line passes through "%s", so percent signs in it are not read as conversions a
    // second time.
    m_trace->Trace("%s", line);
}

// length is the full message length including these 8 bytes; PutMessage copies that many.
// RequestBuffer hands out a cleared buffer, so bytes that a caller leaves unwritten go out as 0.
unsigned char *ISDNLinkBase::BeginMessage(unsigned command, unsigned sub, unsigned length, unsigned number)
{
    unsigned char *m = m_access->RequestBuffer();
    m[0] = static_cast<unsigned char>(length & 0xFF);
    m[1] = static_cast<unsigned char>(length >> 8);
    m[4] = static_cast<unsigned char>(command);
    m[5] = static_cast<unsigned char>(sub);
    m[6] = static_cast<unsigned char>(number & 0xFF);
    m[7] = static_cast<unsigned char>(number >> 8);
    return m;
}

// An awaitedConf of 0 leaves the current wait as it stands. Responses and data blocks pass 0, so
// they do not disturb a request that is still unconfirmed. Returns the CAPI info, 0 for success.
unsigned ISDNLinkBase::PutMessage(unsigned char *message, unsigned awaitedConf)
{
    const unsigned length = u16At(message, 0);
    // CAPI 2.0 subcommand bytes have 0x80 set; the low four bits give the index that
    // SubCommandName expects.
    const unsigned sub = message[5] & 0x0F;
    TraceLine("\n<<-%ld PutMessage( %s, %s )", static_cast<long>(m_plci), wireCommandName(message[4]).constData(),
        Klartexte::SubCommandName(sub == 0 ? 0 : sub).constData());
    m_lastMessage = QByteArray(reinterpret_cast<const char *>(message), static_cast<int>(length));
    if (awaitedConf != 0)
        m_awaitedConf = awaitedConf;
    const unsigned e = m_access->PutMessage(message);
    if (e != 0)
        TraceLine("\n\n==> PutMessage( %s, %s ): %s", wireCommandName(message[4]).constData(),
            Klartexte::SubCommandName(sub).constData(), m_trace->InfoText(e).constData());
    return e;
}

// A CAPI response carries the number of its indication, so m_indicationNumber must be set before
// the call. The 12 bytes are header and identifier.
void ISDNLinkBase::Respond(unsigned command, std::uint32_t id)
{
    unsigned char *m = BeginMessage(command, kResp, 12, m_indicationNumber);
    Writer w { m };
    w.u32(id);
    PutMessage(m, 0);
}

// The digits are checked before the request buffer is touched, as its size rests on these limits.
// True means that CAPI took the request; the outcome arrives later as CONNECT_CONF in
// ProcessMessage.
bool ISDNLinkBase::Dial(const QByteArray &number, unsigned service, unsigned, const QByteArray &ownNumber, int)
{
    if (number.size() > kMaxDialledDigits || ownNumber.size() > kMaxOwnDigits) {
        TraceLine("\n==> Anwahl: Rufnummer zu lang (%d, %d)\n", static_cast<int>(number.size()),
            static_cast<int>(ownNumber.size()));
        return false;
    }
    // CIP 0 names no predefined service, so the two bearer services describe themselves by the BC
    // and HLC written below. A service with 0x8000 set that no earlier case took carries the CIP
    // in its low 15 bits: 0x8010 would give 16.
    unsigned cip = 0;
    if (service == kServiceBearerHlc3 || service == kServiceBearerHlc2)
        cip = 0;
    else if (service == kServiceData)
        cip = 2;
    else if (service == 1)
        cip = 1;
    else if (service & 0x8000)
        cip = service & 0x7FFF;
    const bool hlc = service == kServiceBearerHlc3 || service == kServiceBearerHlc2;
    // The fixed part is 33 bytes: header 8, controller 4, CIP 2, called number 2, own number 1,
    // subaddresses 2, B protocol 10, and 1 each for BC, LLC, HLC and additional info. Ten digits
    // give 43.
    unsigned length = 23 + static_cast<unsigned>(number.size()) + 1 + 9;
    if (!ownNumber.isEmpty())
        length += static_cast<unsigned>(ownNumber.size()) + 2;
    // The 8 extra bytes are 2 for the BC, 3 for the HLC and the 3 zero bytes at the end; the
    // shorter HLC makes it 7.
    if (service == kServiceBearerHlc3)
        length += 8;
    else if (service == kServiceBearerHlc2)
        length += 7;
    unsigned char *m = BeginMessage(kConnect, kReq, length, m_access->NextMessageNumber());
    Writer w { m };
    w.u32(m_controller);
    w.u16(cip);
    w.u8(static_cast<unsigned>(number.size()) + 1);
    // The set top bit says that the digits follow directly. The own number below starts with 0x00
    // and so has a second byte, the rule that AuswertungConnectAdr applies when reading.
    w.u8(0x80);
    w.bytes(number);
    if (ownNumber.isEmpty()) {
        w.empty();
    } else {
        w.u8(static_cast<unsigned>(ownNumber.size()) + 2);
        w.u8(0x00);
        w.u8(0x80);
        w.bytes(ownNumber);
    }
    w.empty(); // called party subaddress
    w.empty(); // calling party subaddress
    w.bProtocol();
    if (hlc) {
        w.u8(2);
        w.u8(0x88);
        w.u8(0x90);
    } else {
        w.empty();
    }
    w.empty(); // LLC
    if (service == kServiceBearerHlc3) {
        w.u8(3);
        w.u8(0x91);
        w.u8(0x33);
        w.u8(0xB3);
    } else if (service == kServiceBearerHlc2) {
        w.u8(2);
        w.u8(0x91);
        w.u8(0xB3);
    } else {
        w.empty();
    }
    w.empty(); // additional info
    if (hlc) {
        w.u8(0);
        w.u8(0);
        w.u8(0);
    }
    // Without this flag ProcessMessage refuses the CONNECT_CONF; later it tells that this side
    // opens the B3 connection.
    m_outgoing = true;
    TraceLine("\n***  Anwahl: %s, CIP: %u\n", number.constData(), cip);
    return PutMessage(m, kConnect) == 0;
}

// Bit n of a CIP mask admits calls with CIP value n. A set top bit marks flags that already are
// such a mask. Otherwise 0x22, for example, gives bits 1, 4 and 16 for 0x02 and bit 2 for 0x20,
// together 0x10016.
std::uint32_t ISDNLinkBase::CipMask(std::uint32_t flags)
{
    if (flags & 0x80000000u)
        return flags & 0x7FFFFFFFu;
    std::uint32_t mask = 0;
    if (flags & 0x02)
        mask |= (1u << 1) | (1u << 4) | (1u << 16);
    if (flags & 0xA0)
        mask |= 1u << 2;
    if (flags & 0x10)
        mask |= (1u << 4) | (1u << 17);
    return mask;
}

// The message has 26 bytes without an own number; five digits add 5 + 2 and make 33. True means
// that CAPI took the message; a refusal in the confirmation reaches OnListenFailed.
bool ISDNLinkBase::ListenRequest(unsigned, std::uint32_t serviceFlags, std::uint32_t infoMask, const QByteArray &own)
{
    if (own.size() > kMaxOwnDigits)
        return false;
    const unsigned length = 8 + 4 + 4 + 4 + 4 + 1 + (own.isEmpty() ? 0 : static_cast<unsigned>(own.size()) + 2) + 1;
    unsigned char *m = BeginMessage(kListen, kReq, length, m_access->NextMessageNumber());
    Writer w { m };
    w.u32(m_controller);
    w.u32(infoMask);
    w.u32(CipMask(serviceFlags));
    w.u32(0);
    if (own.isEmpty()) {
        w.empty();
    } else {
        w.u8(static_cast<unsigned>(own.size()) + 2);
        w.u8(0x00);
        w.u8(0x80);
        w.bytes(own);
    }
    w.empty();
    return PutMessage(m, kListen) == 0;
}

// The 28 bytes are header 8, PLCI 4, reject 2, B protocol 10 and four empty structures. A reject
// of 0 accepts the call. m_indicationNumber must be that of the CONNECT_IND being answered.
void ISDNLinkBase::ConnectResp(unsigned reject)
{
    unsigned char *m = BeginMessage(kConnect, kResp, 28, m_indicationNumber);
    Writer w { m };
    w.u32(m_plci);
    w.u16(reject);
    w.bProtocol();
    w.empty();
    w.empty();
    w.empty();
    w.empty();
    m_responseSent = true;
    TraceLine("ConnectResp( %d ): CIP: %u\n", static_cast<int>(reject), m_cip);
    PutMessage(m, 0);
}

// Without a PLCI there is no call to clear. The PLCI stays valid after the request and is given up
// when DISCONNECT_IND arrives.
void ISDNLinkBase::DisconnectRequest(unsigned)
{
    if (!m_plciValid)
        return;
    unsigned char *m = BeginMessage(kDisconnect, kReq, 16, m_access->NextMessageNumber());
    Writer w { m };
    w.u32(m_plci);
    // an empty additional info and three zero bytes
    PutMessage(m, kDisconnect);
}

// The element is a type byte, a second byte if the top bit of the first is clear, and the digits.
// For 0x91 and "4930" the digits start at 1, (0x91 >> 4) & 7 = 1 is international and the low
// nibble 1 is the ISDN plan. An empty element counts as type 0 and gets a placeholder as number.
void ISDNLinkBase::AuswertungConnectAdr(const QByteArray &element, QByteArray *number, QByteArray *typeText)
{
    int start = 0;
    unsigned type = 0;
    if (!element.isEmpty()) {
        type = static_cast<unsigned char>(element[0]);
        start = (type & 0x80) ? 1 : 2;
    }
    *number = start < element.size() ? element.mid(start) : QByteArray();
    const unsigned kind = (type >> 4) & 0x07;
    if (kind == 0)
        *typeText = " unbek. Nr";
    else if (kind == 1)
        *typeText = " internat. Nr";
    else if (kind == 2)
        *typeText = " nationale Nr";
    else
        *typeText = " ??";
    const unsigned plan = type & 0x0F;
    *typeText += plan == 1 ? " ISDN Nr" : plan == 0 ? " unbek. Nr" : " (\?\?)";
    if (number->isEmpty())
        *number = kind == 1 ? "<internat.Nr>" : "<unbekannt>";
}

// Drains the queue of this link's access and serves all links on it, not just this one.
void ISDNLinkBase::GetAndDisp()
{
    if (g_dispatching)
        return;
    g_dispatching = true;
    unsigned char *message = nullptr;
    while (m_access->IsValid() && m_access->GetMessage(&message) == 0 && message) {
        const int length = static_cast<int>(u16At(message, 0));
        if (length < 8)
            break;
        bool accepted = false;
        for (ISDNLinkBase *link = g_first; link; link = ISDNLinkChain::next(link)) {
            // Identifiers belong to one CAPI registration, so a link on another access must not
            // see the message.
            if (link->m_access != m_access)
                continue;
            // The first taker ends the walk, so the chain is not followed further after that
            // link's hooks have run. An incoming call thus goes to the oldest link that is free
            // for it.
            if (link->ProcessMessage(message, length)) {
                link->OnMessageDone();
                accepted = true;
                break;
            }
        }
        if (!accepted)
            TraceLine("\n-->> GetAndDisp( %s, %s ) nobody accepted!", wireCommandName(message[4]).constData(),
                Klartexte::SubCommandName(message[5] & 0x0F).constData());
        message = nullptr;
    }
    g_dispatching = false;
}

void ISDNLinkBase::GetAndDispAll()
{
    if (g_dispatching)
        return;
    // One link per access; a link that a hook removed meanwhile is skipped.
    std::vector<ISDNLinkBase *> firsts;
    for (ISDNLinkBase *link = g_first; link; link = ISDNLinkChain::next(link)) {
        const bool seen = std::any_of(
            firsts.begin(), firsts.end(), [link](ISDNLinkBase *f) { return f->m_access == link->m_access; });
        if (!seen)
            firsts.push_back(link);
    }
    for (ISDNLinkBase *link : firsts) {
        // Compares addresses without following link, since a hook run in an earlier round may have
        // destroyed it.
        for (ISDNLinkBase *l = g_first; l; l = ISDNLinkChain::next(l))
            if (l == link) {
                link->GetAndDisp();
                break;
            }
    }
}

void ISDNLinkBase::Dump(const unsigned char *message, int length)
{
    if (!m_trace->IsTracing())
        return;
    QByteArray t = "\n\n-<Message Dump>--------------------------------\n"
                   "00 01 02 03 04 05 06 07 08 09 10 11 12 13 14 15\n";
    char b[4];
    for (int i = 0; i < length; ++i) {
        std::snprintf(b, sizeof b, "%02X ", message[i]);
        t += b;
        if (i % 16 == 15)
            t += '\n';
    }
    t += "\n-----------------------------------------------\n";
    // Raw mode keeps Trace from adding a header and moving the tick ring; the callers trace a
    // headed line right after the dump.
    m_trace->SetRaw(true);
    m_trace->Trace("%s", t.constData());
    m_trace->SetRaw(false);
}

// Returns true when this link has taken the message and false to have it offered to the next one.
// Each case checks the identifier before it changes state, so a refused message leaves the link as
// it was.
bool ISDNLinkBase::ProcessMessage(const unsigned char *message, int length)
{
    unsigned command = message[4];
    const unsigned sub = message[5] & 0x0F;
    if (command == kInfoWire)
        command = kInfo;
    const bool indication = sub == 2;
    const bool confirmation = sub == 1;
    // A link without a PLCI cannot be matched by identifier, so it takes just the confirmation it
    // waits for: after Dial, CONNECT_CONF passes and LISTEN_CONF does not. Waiting for none
    // (kAny), it refuses confirmations altogether.
    if (!indication && !m_plciValid) {
        if (m_awaitedConf == kAny ? confirmation : command != m_awaitedConf)
            return false;
    }
    Reader r { message, length };
    const std::uint32_t id = r.u32();
    bool accepted = false;
    bool known = true;
    // B3 messages carry an NCCI, whose low 16 bits are the PLCI, so one test serves both: NCCI
    // 0x00010101 belongs to PLCI 0x0101.
    auto own = [&]() { return m_plciValid && (id & 0xFFFF) == m_plci; };
    if (confirmation) {
        switch (command) {
        case kConnect: {
            if (m_plciValid || !m_outgoing)
                return false;
            const unsigned info = r.u16();
            m_lastInfo = info;
            if (info != 0) {
                TraceLine("\n\n==> HandleConnectConf(): %s", m_trace->InfoText(info).constData());
                m_awaitedConf = kAny;
                OnConnectFailed(info);
            } else {
                m_plci = id;
                m_plciValid = true;
            }
            accepted = true;
            break;
        }
        case kDisconnect:
            if (!own())
                return false;
            m_lastInfo = r.u16();
            if (m_lastInfo)
                TraceLine("\n\n==> HandleDisconnectConf(): %s", m_trace->InfoText(m_lastInfo).constData());
            accepted = true;
            break;
        case kListen:
            // LISTEN_CONF names a controller, in the low 7 bits, instead of a PLCI. A link with a
            // call has passed the filter above unchecked and is turned away here.
            if ((id & 0x7F) != m_controller || m_plciValid)
                return false;
            m_lastInfo = r.u16();
            if (m_lastInfo) {
                TraceLine("\n\n==> HandleListenConf(): %s", m_trace->InfoText(m_lastInfo).constData());
                OnListenFailed(m_lastInfo);
            }
            accepted = true;
            break;
        case kInfo:
            if (!own())
                return false;
            m_lastInfo = r.u16();
            if (m_lastInfo)
                TraceLine("\n\n==> HandleInfoConf(): %s", m_trace->InfoText(m_lastInfo).constData());
            accepted = true;
            break;
        case kFacility:
            if (!own())
                return false;
            // The 12 bytes are header and identifier; the handler gets what follows, beginning
            // with the selector.
            accepted = HandleFacConf(id, message + 12, length - 12);
            break;
        case kManufacturer:
            accepted = HandleManufacConf(message, length);
            break;
        case kConnectB3:
        case kDisconnectB3:
        case kDataB3:
            if (!own())
                return false;
            accepted = HandleB3(command, sub, message, length);
            break;
        default:
            known = false;
        }
    } else if (indication) {
        switch (command) {
        case kConnect:
            // A link that has a call or has dialled leaves this one to the next link in the chain.
            if (m_plciValid || m_outgoing)
                return false;
            accepted = HandleConnectInd(message, length);
            break;
        case kConnectActive: {
            if (!own())
                return false;
            // Must precede Respond, which takes the number from this member.
            m_indicationNumber = u16At(message, 6);
            Respond(kConnectActive, m_plci);
            // On the dialling side a non-zero result of OnConnectActive clears the call and 0 goes
            // on to B3. The called side sends neither and waits for CONNECT_B3_IND.
            int result = 0;
            if (m_outgoing) {
                QByteArray number, type;
                AuswertungConnectAdr(r.str(), &number, &type);
                result = OnConnectActive(number, type);
            }
            if (result != 0)
                DisconnectRequest(0);
            else if (m_outgoing)
                ConnectB3Request();
            accepted = true;
            break;
        }
        case kDisconnect: {
            if (!own())
                return false;
            m_indicationNumber = u16At(message, 6);
            const unsigned reason = r.u16();
            // The response goes out first. The PLCI is then given up before the hook runs, so a
            // DisconnectRequest from the hook does nothing.
            Respond(kDisconnect, m_plci);
            m_plciValid = false;
            m_awaitedConf = kAny;
            m_reasonText = reason ? m_trace->InfoText(reason) : QByteArray();
            VerbindungWurdeBeendet(reason);
            accepted = true;
            break;
        }
        case kInfo: {
            if (!own())
                return false;
            m_indicationNumber = u16At(message, 6);
            const unsigned number = r.u16();
            const QByteArray element = r.str();
            Respond(kInfoWire, m_plci);
            Info20Meldung(number, element);
            accepted = true;
            break;
        }
        case kFacility:
            if (!own())
                return false;
            m_indicationNumber = u16At(message, 6);
            accepted = HandleFacInd(id, message + 12, length - 12);
            break;
        case kConnectB3:
        case kConnectB3Active:
        case kDisconnectB3:
        case kDataB3:
        case kResetB3:
            if (!own())
                return false;
            m_indicationNumber = u16At(message, 6);
            accepted = HandleB3(command, sub, message, length);
            break;
        default:
            known = false;
        }
    } else {
        known = false;
    }
    if (!known) {
        // Someone must take it, or every link is offered it again.
        if (!own() && !indication)
            return false;
        // Reached by unknown messages of this link's own call and by unknown indications, which
        // the first link asked takes.
        Dump(message, length);
        TraceLine("\n\n===> Fehler: unbekannte Message( %s, %s )", wireCommandName(message[4]).constData(),
            Klartexte::SubCommandName(sub).constData());
        return true;
    }
    if (accepted) {
        Dump(message, length);
        TraceLine("\n%ld->> ProcessMessage( %s, %s )", static_cast<long>(m_plci),
            Klartexte::CommandName(command).constData(), Klartexte::SubCommandName(sub).constData());
        // The wait ends with the awaited confirmation, whether it reported success or not. Others,
        // such as DATA_B3_CONF during a pending request, leave it in place.
        if (confirmation && command == m_awaitedConf)
            m_awaitedConf = kAny;
    }
    return accepted;
}

// Reader moves forward alone, so the structures must be read in CAPI order, unused ones included.
// PLCI and message number are stored early because ConnectResp needs both.
bool ISDNLinkBase::HandleConnectInd(const unsigned char *message, int length)
{
    Reader r { message, length };
    m_plci = r.u32();
    m_plciValid = true;
    m_cip = r.u16();
    m_indicationNumber = u16At(message, 6);
    QByteArray called, type;
    AuswertungConnectAdr(r.str(), &called, &type);
    const QByteArray callingElement = r.str();
    // Two bytes, type and presentation, stand before the caller's digits, so an element of up to 2
    // bytes holds no number.
    QByteArray calling = callingElement.size() > 2 ? callingElement.mid(2) : QByteArray();
    if (calling.isEmpty())
        calling = m_cip == 4 ? "<unbekannt>" : "<unbek.ISDN>";
    TraceLine("CAPI2.0, Tel: %s\n", calling.constData());
    const QByteArray subaddress = r.str();
    r.str(); // calling party subaddress
    const QByteArray bc = r.str(), llc = r.str(), hlc = r.str(), add = r.str();
    auto dump = [&](const char *name, const QByteArray &e) {
        m_trace->HexDump(name, reinterpret_cast<const unsigned char *>(e.constData()), e.size());
    };
    dump("BC", bc);
    dump("LLC", llc);
    dump("HLC", hlc);
    dump("Add. Inf", add);
    const unsigned service = (m_cip == 2 || m_cip == 3 || m_cip == 7) ? 7 : 1;
    const int ret = OnIncomingCall(service, 0, called, calling, type, subaddress.size() > 1 ? subaddress.mid(1) : "");
    // 0 accepts the call. kNoResponse sends nothing and keeps the PLCI, so the call can still be
    // answered through ConnectResp. Other values go out as the reject, after which the link gives
    // up its PLCI.
    if (ret == 0) {
        m_outgoing = false;
        ConnectResp(0);
    } else if (ret != kNoResponse) {
        ConnectResp(static_cast<unsigned>(ret));
        m_plciValid = false;
    }
    TraceLine("HandleConnectInd, ret = %d, PLCI: %lu\n", ret, static_cast<unsigned long>(m_plci));
    return true;
}

// A link without a B3 layer leaves these messages to the next link.
bool ISDNLinkBase::HandleB3(unsigned, unsigned, const unsigned char *, int) { return false; }

void ISDNLinkBase::OnConnectFailed(unsigned) { }
void ISDNLinkBase::OnListenFailed(unsigned) { }

// Sorts an INFO element by its number; 0x4000 marks charges and is tested before the low byte. The
// early return for an empty element is what permits the access to its first and last byte further
// down.
void ISDNLinkBase::Info20Meldung(unsigned number, const QByteArray &element)
{
    if (element.isEmpty()) {
        TraceLine("\n\n==> Info20Meldung: Leer!");
        return;
    }
    if (number & 0x4000) {
        // Reads up to 20 characters after the first two bytes as a decimal number; other text
        // gives 0. The hook runs on a change, so a repeated count stays quiet.
        const QByteArray digits = element.mid(2, 20);
        const unsigned units = digits.toUInt();
        if (units != m_chargeUnits) {
            m_chargeUnits = units;
            OnChargeUnits(units);
        }
        return;
    }
    const unsigned low = number & 0xFF;
    if (low == 3) {
        OnDateTime(element.left(39));
        return;
    }
    if (low == 8) {
        // The cause is the last byte: an element 80 A1 passes on 0xA1, which CauseText knows as
        // busy.
        OnCause(static_cast<unsigned char>(element[element.size() - 1]));
        return;
    }
    if (low == 7) {
        OnCaller(static_cast<unsigned char>(element[0]));
        return;
    }
    const char *name = low == 0x18 ? "CallState" : low == 0x24 ? "Display" : low == 0x7E ? "UserUser" : "Other";
    QByteArray t = QByteArray("\n***  Info: ") + name + " = ";
    char b[8];
    for (char c : element) {
        std::snprintf(b, sizeof b, "%0X ", static_cast<unsigned char>(c));
        t += b;
    }
    TraceLine("%s", t.constData());
}

// Returning 0 accepts the call, so a class that wants to choose among callers overrides this.
int ISDNLinkBase::OnIncomingCall(unsigned service, unsigned, const QByteArray &called, const QByteArray &calling,
    const QByteArray &, const QByteArray &)
{
    TraceLine("\n***  Anruf: %s von %s, Dienst %u\n", called.constData(), calling.constData(), service);
    return 0;
}

// Returning 0 lets the B3 connection follow.
int ISDNLinkBase::OnConnectActive(const QByteArray &, const QByteArray &) { return 0; }

void ISDNLinkBase::VerbindungWurdeBeendet(unsigned reason)
{
    TraceLine("\n***  Verbindung beendet: %s\n", m_trace->InfoText(reason).constData());
}

void ISDNLinkBase::OnChargeUnits(unsigned units) { TraceLine("\n***  Info: Gebühren: %u\n", units); }

void ISDNLinkBase::OnCause(unsigned cause)
{
    TraceLine("\n***  Info: Grund: %s\n", Klartexte::CauseText(cause).constData());
}

void ISDNLinkBase::OnDateTime(const QByteArray &text) { TraceLine("\n***  Info: Datum: %s\n", text.constData()); }

void ISDNLinkBase::OnCaller(unsigned value) { TraceLine("\n***  Info: Anrufer: %u\n", value); }

ISDNLinkLevel2::ISDNLinkLevel2(CAPIAccess *access, int controller, int b3, int b2, FehlerMeldung *trace)
    : ISDNLinkBase(access, controller, b3, b2, trace)
    , m_b2Protocol(b2)
    , m_maxDataLength(Access()->BlockLength())
{
    (void)m_windowSize;
}

ISDNLinkLevel3::ISDNLinkLevel3(CAPIAccess *access, int controller, int b3, int b2, FehlerMeldung *trace)
    : ISDNLinkLevel2(access, controller, b3, b2, trace)
{
}

// The base part, and with it an access that the link owns itself, is destroyed after this body, so
// the buffers can still be returned here.
ISDNLinkLevel3::~ISDNLinkLevel3()
{
    for (auto &entry : m_unconfirmed)
        m_access->FreeB3Buffer(entry.second);
}

// Carries the PLCI, as the NCCI does not exist yet; the confirmation brings it.
void ISDNLinkLevel3::ConnectB3Request()
{
    unsigned char *m = BeginMessage(kConnectB3, kReq, 13, m_access->NextMessageNumber());
    Writer w { m };
    w.u32(Plci());
    w.empty();
    PutMessage(m, kConnectB3);
}

void ISDNLinkLevel3::DisconnectB3Request()
{
    unsigned char *m = BeginMessage(kDisconnectB3, kReq, 13, m_access->NextMessageNumber());
    Writer w { m };
    w.u32(m_ncci);
    w.empty();
    PutMessage(m, kDisconnectB3);
}

// B3 is taken down before the call. While it is up, flag and reason are kept until
// DISCONNECT_B3_IND arrives, and HandleB3 then sends the DISCONNECT_REQ.
void ISDNLinkLevel3::Disconnect(unsigned reason)
{
    m_disconnectRequested = true;
    m_disconnectReason = reason;
    if (m_b3Up)
        DisconnectB3Request();
    else
        DisconnectRequest(reason);
}

// Copies the block into a B3 buffer and sends its address, so the buffer must stay untouched until
// DATA_B3_CONF brings the handle back. False means that the block was not sent and the caller
// still has to keep it.
bool ISDNLinkLevel3::DataB3Request(const unsigned char *data, int length)
{
    unsigned char *buffer = m_access->AllocB3Buffer();
    if (!buffer || length > m_access->BlockLength())
        return false;
    std::memcpy(buffer, data, static_cast<std::size_t>(length));
    // The handle has 16 bits in the message, so it is masked before it becomes the map key; after
    // 0xFFFF it starts again at 0.
    const unsigned handle = m_dataHandle++ & 0xFFFF;
    unsigned char *m = BeginMessage(kDataB3, kReq, 30, m_access->NextMessageNumber());
    Writer w { m };
    w.u32(m_ncci);
    w.u32(0); // the 32-bit pointer stays 0 in the 64-bit form
    w.u16(static_cast<unsigned>(length));
    w.u16(handle);
    w.u16(0);
    w.u64(reinterpret_cast<std::uintptr_t>(buffer));
    // Entered before sending and taken out again on refusal, so the buffer can be found and
    // returned at each stage.
    m_unconfirmed[handle] = buffer;
    if (PutMessage(m, 0) != 0) {
        m_unconfirmed.erase(handle);
        m_access->FreeB3Buffer(buffer);
        return false;
    }
    return true;
}

void ISDNLinkLevel3::HandleDataB3Conf(unsigned, unsigned info)
{
    if (info != 0)
        TraceLine("\n\n==> HandleDataB3Conf(): %s", m_trace->InfoText(info).constData());
}

bool ISDNLinkLevel3::HandleB3(unsigned command, unsigned sub, const unsigned char *message, int length)
{
    Reader r { message, length };
    const std::uint32_t ncci = r.u32();
    // An m_ncci of 0 stands for no connection and matches nothing.
    const bool ownNcci = ncci == m_ncci && m_ncci != 0;
    if (sub == 1) {
        if (command == kConnectB3) {
            const unsigned info = r.u16();
            if (info == 0)
                m_ncci = ncci;
            else
                TraceLine("\n\n==> HandleConnectB3Conf(): %s", m_trace->InfoText(info).constData());
            return true;
        }
        if (!ownNcci)
            return false;
        if (command == kDisconnectB3) {
            const unsigned info = r.u16();
            if (info)
                TraceLine("\n\n==> HandleDisconnectB3Conf(): %s", m_trace->InfoText(info).constData());
            return true;
        }
        if (command == kDataB3) {
            const unsigned handle = r.u16();
            unsigned info = r.u16();
            auto it = m_unconfirmed.find(handle);
            if (it == m_unconfirmed.end()) {
                // Being non-zero, this value for an unknown handle keeps ISDNLink from sending
                // another block.
                info = 0xEEFF;
            } else {
                // The buffer goes back before HandleDataB3Conf runs, as ISDNLink sends the next
                // block from there and may need it.
                m_access->FreeB3Buffer(it->second);
                m_unconfirmed.erase(it);
            }
            HandleDataB3Conf(handle, info);
            return true;
        }
        return false;
    }
    switch (command) {
    case kConnectB3: {
        // The other side opens B3: its NCCI is taken over and accepted with 0. m_b3Up waits for
        // CONNECT_B3_ACTIVE_IND.
        m_ncci = ncci;
        unsigned char *m = BeginMessage(kConnectB3, kResp, 15, m_indicationNumber);
        Writer w { m };
        w.u32(m_ncci);
        w.u16(0);
        w.empty();
        PutMessage(m, 0);
        return true;
    }
    case kConnectB3Active:
        if (!ownNcci)
            return false;
        Respond(kConnectB3Active, m_ncci);
        m_b3Up = true;
        OnB3Up();
        return true;
    case kDisconnectB3: {
        if (!ownNcci)
            return false;
        const unsigned reason = r.u16();
        m_b3Up = false;
        if (reason) {
            TraceLine("\n\n==> HandleDisconnectB3Ind(): %s", m_trace->InfoText(reason).constData());
            // The call may stay up: the device still reports why data stopped.
            SetReasonText(m_trace->InfoText(reason));
        }
        Respond(kDisconnectB3, m_ncci);
        // With B3 gone, blocks still unconfirmed give their buffers back here; otherwise they
        // would stay in use until the link is destroyed.
        for (auto &entry : m_unconfirmed)
            m_access->FreeB3Buffer(entry.second);
        m_unconfirmed.clear();
        if (m_disconnectRequested)
            DisconnectRequest(m_disconnectReason);
        OnB3Down();
        return true;
    }
    case kDataB3: {
        if (!ownNcci)
            return false;
        r.u32(); // 32-bit pointer
        const unsigned dataLength = r.u16();
        const unsigned handle = r.u16();
        r.u16(); // flags
        // The 64-bit address ends at byte 30: header and NCCI 12, 32-bit pointer 4, length, handle
        // and flags 6, address 8. A shorter message counts as having no data pointer.
        const std::uint64_t data64 = length >= 30 ? r.u64() : 0;
        if (data64 && !r.bad)
            OnDataReceived(reinterpret_cast<const unsigned char *>(static_cast<std::uintptr_t>(data64)),
                static_cast<int>(dataLength));
        else
            TraceLine("\n\n==> HandleDataB3Ind(): no data pointer");
        // The response gives the data buffer back to CAPI, so OnDataReceived must have copied what
        // it needs. It is sent even without a pointer, as unanswered blocks would fill the receive
        // window.
        unsigned char *m = BeginMessage(kDataB3, kResp, 14, m_indicationNumber);
        Writer w { m };
        w.u32(m_ncci);
        w.u16(handle);
        PutMessage(m, 0);
        // Runs with the response already out, so the hook may build messages in the shared request
        // buffer.
        OnDataReceivedDone();
        return true;
    }
    case kResetB3:
        if (!ownNcci)
            return false;
        Respond(kResetB3, m_ncci);
        return true;
    default:
        return false;
    }
}

// Both queues cut at the access's block length, so a queued block fits one B3 buffer.
ISDNLink::ISDNLink(CAPIAccess *access, int controller, int b3, int b2, FehlerMeldung *trace)
    : ISDNLinkLevel3(access, controller, b3, b2, trace)
    , m_sendQueue(Access()->BlockLength())
    , m_receiveQueue(Access()->BlockLength())
{
}

void ISDNLink::ResetQueues()
{
    m_sendQueue.Clear();
    m_receiveQueue.Clear();
}

// Sends until the blocks under way reach BlockCount and leaves the rest queued; good confirmations
// fetch it one block at a time.
void ISDNLink::Send(const unsigned char *data, int length)
{
    m_sendQueue.Append(data, length);
    while (!m_sendQueue.IsEmpty() && Unconfirmed() < m_access->BlockCount()) {
        const int before = m_sendQueue.Count();
        SendNextBlock();
        // SendNextBlock puts back a block that it could not send, so an unchanged count means no
        // progress and the loop must end.
        if (m_sendQueue.Count() == before)
            break;
    }
}

void ISDNLink::SendNextBlock()
{
    DatablockList::Block block;
    if (!m_sendQueue.Take(&block)) {
        // Everything has been handed over and confirmed.
        if (Unconfirmed() == 0)
            OnAllSent();
        return;
    }
    if (!DataB3Request(reinterpret_cast<const unsigned char *>(block.data.constData()), block.data.size())) {
        // The refused block must stay first, but the list appends at the back, so a new list
        // starts with it and takes the others behind. No block exceeds the block size, so none is
        // split and the count stays the same.
        DatablockList rest(m_sendQueue.BlockSize());
        rest.Append(reinterpret_cast<const unsigned char *>(block.data.constData()), block.data.size());
        DatablockList::Block b;
        while (m_sendQueue.Take(&b))
            rest.Append(reinterpret_cast<const unsigned char *>(b.data.constData()), b.data.size());
        m_sendQueue = std::move(rest);
    }
}

void ISDNLink::HandleDataB3Conf(unsigned handle, unsigned info)
{
    ISDNLinkLevel3::HandleDataB3Conf(handle, info);
    // A good confirmation makes room for one more block or, with nothing queued or under way,
    // leads to OnAllSent.
    if (info == 0)
        SendNextBlock();
}

void ISDNLink::OnDataReceived(const unsigned char *data, int length) { m_receiveQueue.Append(data, length); }

// The fixed 22 bytes are header 8, PLCI 4, selector 2, structure length 1 and, inside the
// structure, three words and the digit count. Three digits give a message of 25 bytes and a
// structure length of 10.
void ISDNLink::SendDTMF(const QByteArray &digits)
{
    const unsigned length = 15 + 7 + static_cast<unsigned>(digits.size());
    unsigned char *m = BeginMessage(kFacility, kReq, length, m_access->NextMessageNumber());
    Writer w { m };
    w.u32(Plci());
    w.u16(1);
    w.u8(7 + static_cast<unsigned>(digits.size()));
    w.u16(3);
    w.u16(60);
    w.u16(60);
    w.u8(static_cast<unsigned>(digits.size()));
    w.bytes(digits);
    PutMessage(m, kFacility);
}

void ISDNLink::ListenDTMF(bool on)
{
    unsigned char *m = BeginMessage(kFacility, kReq, 15 + 7, m_access->NextMessageNumber());
    Writer w { m };
    w.u32(Plci());
    w.u16(1);
    w.u8(7);
    // 1 starts the listening and 2 ends it; SendDTMF puts 3 in the same place.
    w.u16(on ? 1 : 2);
    w.u16(40);
    w.u16(40);
    w.u8(0);
    PutMessage(m, kFacility);
}

bool ISDNLink::HandleFacInd(std::uint32_t plci, const unsigned char *parameters, int length)
{
    // selector (2 bytes) before the parameters: message + 12
    Respond(kFacility, plci);
    if (length >= 3 && (parameters[0] | (parameters[1] << 8)) == 1) {
        // The smaller of announced and received count keeps the read inside the message. For 01 00
        // 02 31 32 it is min(2, 5 - 3) = 2, the digits "12".
        const int n = std::min<int>(parameters[2], length - 3);
        VerarbeiteDTMF(QByteArray(reinterpret_cast<const char *>(parameters + 3), n));
    }
    return true;
}

void ISDNLink::VerarbeiteDTMF(const QByteArray &digits) { TraceLine("\n***  DTMF: %s\n", digits.constData()); }

} // namespace zq::flash
