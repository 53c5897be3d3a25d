// The exchange model (see exchange_model.h and README.md).
#include "exchange_model.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace exsim {

// Plays the exchange's side of the link, steered by named text knobs. receive cuts bytes into
// packets, handlePacket applies faults and sorts out copies, repeats and damaged frames, and
// handleFrame acts on the rest by type. Answers go through reply, which numbers and keeps the
// frame, and sendLast, which queues its bytes for takeDue; a repeat request sends the kept frame
// again. Area data is written to numbered files between a begin and an end frame. Packet, reply,
// block and area counters decide when a numbered knob applies.
void Knobs::parse(const std::string &text)
{
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ';')) {
        const auto first = item.find_first_not_of(' ');
        if (first == std::string::npos)
            continue;
        item.erase(0, first);
        const auto eq = item.find('=');
        if (eq == std::string::npos)
            m_values[item] = "1";
        else
            m_values[item.substr(0, eq)] = item.substr(eq + 1);
    }
}

std::string Knobs::text(const std::string &name, const std::string &fallback) const
{
    const auto it = m_values.find(name);
    return it == m_values.end() ? fallback : it->second;
}

// The whole value must be a decimal number: "12x" or an empty value gives the fallback, not 12.
long Knobs::number(const std::string &name, long fallback) const
{
    const auto it = m_values.find(name);
    if (it == m_values.end() || it->second.empty())
        return fallback;
    char *end = nullptr;
    const long v = std::strtol(it->second.c_str(), &end, 10);
    return *end ? fallback : v;
}

// A knob that is present counts as on unless it is 0, off or false, so even "name=" switches it
// on.
bool Knobs::on(const std::string &name) const
{
    const auto it = m_values.find(name);
    return it != m_values.end() && it->second != "0" && it->second != "off" && it->second != "false";
}

std::map<std::string, std::string> Knobs::withPrefix(const std::string &prefix) const
{
    std::map<std::string, std::string> out;
    // The prefix is cut from the keys: with prefix "rec1.", the knob rec1.5=0A comes back as 5 ->
    // 0A.
    for (const auto &[k, v] : m_values)
        if (k.compare(0, prefix.size(), prefix) == 0)
            out[k.substr(prefix.size())] = v;
    return out;
}

// "3" means number 3 once and "3x2" means starting at 3 with a count of 2. Empty text leaves the
// defaults.
Fault Fault::parse(const std::string &text)
{
    Fault f;
    if (text.empty())
        return f;
    char *end = nullptr;
    f.first = std::strtol(text.c_str(), &end, 10);
    f.count = 1;
    if (*end == 'x')
        f.count = std::strtol(end + 1, nullptr, 10);
    return f;
}

std::string unescape(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash standing last has nothing to escape and is kept as it is.
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out.push_back(text[i]);
            continue;
        }
        const char c = text[++i];
        // Tab and two-digit hex are the special forms; other escaped characters just lose the
        // backslash. Since Knobs::parse splits at semicolons, a value needs \x3B to contain one.
        if (c == 't')
            out.push_back('\t');
        else if (c == 'x' && i + 2 < text.size()) {
            out.push_back(char(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16)));
            i += 2;
        } else
            out.push_back(c);
    }
    return out;
}

namespace {

Bytes bytesOf(const std::string &s) { return Bytes(s.begin(), s.end()); }

// Writes value at a position counted from 1 and grows the record with zeros if needed: 2 bytes at
// position 10 need 11 bytes. Position 0 is ignored, which also covers knob names whose position is
// not a number.
void put(Bytes &record, size_t pos, const Bytes &value)
{
    if (pos == 0)
        return;
    if (record.size() < pos - 1 + value.size())
        record.resize(pos - 1 + value.size());
    std::copy(value.begin(), value.end(), record.begin() + long(pos) - 1);
}

void putText(Bytes &record, size_t pos, const std::string &text)
{
    Bytes v = bytesOf(text);
    // The closing zero takes a byte too: the ten-character text at position 50 of the first record
    // ends exactly at its last byte, 60.
    v.push_back(0);
    put(record, pos, v);
}

// Records as the exchange answers 0x68: data bytes, position p at index p - 1.
Bytes defaultRecord(int k)
{
    Bytes r;
    if (k == 0) {
        r.assign(60, 0);
        r[0] = 2; // layout
        putText(r, 11, "UM1.00");
        putText(r, 19, "MP7.10");
        r[27] = 3; // updates done
        putText(r, 50, "2024-03-05");
    } else if (k == 1) {
        r.assign(75, 0);
        r[0] = 3;
        put(r, 52, { 0x34, 0x12, 0x78, 0x56 });
    } else {
        r.assign(48, 0);
        r[0] = 6;
        r[1] = 0x01; // hardware
        // Each slot holds four bytes. The gap between 19 and 27 leaves positions 23 to 26 free,
        // and the module count goes to position 25.
        static const size_t slots[] = { 3, 7, 11, 15, 19, 27, 31, 35, 39, 43 };
        for (size_t i = 0; i < 10; ++i)
            put(r, slots[i], { 0x01, 0x02, 0x03, uint8_t(i + 1) });
        r[24] = 5; // module count
    }
    return r;
}

// Speed index 1 to 5 selects an entry, so 3 means 38400.
const long kRates[] = { 9600, 19200, 38400, 57600, 115200 };

std::string itemsText(const std::vector<Bytes> &items)
{
    std::string s;
    // An empty item shows as "-", which tells a frame with one empty item from a frame with none.
    for (const Bytes &item : items)
        s += ' ' + (item.empty() ? std::string("-") : hex(item));
    return s;
}

std::string typeText(uint8_t t) { return hex(&t, 1); }

} // namespace

ExchangeModel::ExchangeModel(const Knobs &knobs, Line line, std::string areaDir, Recorder record)
    : m_knobs(knobs)
    , m_line(line)
    , m_areaDir(std::move(areaDir))
    , m_record(std::move(record))
{
    // With an empty recorder in place, the other methods can call m_record without testing it.
    if (!m_record)
        m_record = [](const std::string &) {};
    m_txSeq = uint8_t(m_knobs.number("seq", 20));
    m_rate = m_knobs.number("rate", 9600);
    m_losePacket = Fault::parse(m_knobs.text("lose_packet"));
    m_loseReply = Fault::parse(m_knobs.text("lose_reply"));
    m_badSum = Fault::parse(m_knobs.text("bad_sum"));
    m_nak = Fault::parse(m_knobs.text("nak"));
    m_silenceAfter = m_knobs.number("silence_after", 0);
    for (int k = 0; k < 3; ++k) {
        const std::string name = "rec" + std::to_string(k + 1);
        // Bad hex falls back to the whole default record. Single positions are patched afterwards,
        // so rec1.5 works on a given record as well as on the default.
        if (!m_knobs.has(name) || !fromHex(m_knobs.text(name), &m_records[k]))
            m_records[k] = defaultRecord(k);
        for (const auto &[pos, value] : m_knobs.withPrefix(name + ".")) {
            Bytes v;
            if (fromHex(value, &v))
                put(m_records[k], size_t(std::strtoul(pos.c_str(), nullptr, 10)), v);
        }
    }
}

// Closes the file directly, so an area still open here gets no end note as closeArea would write.
ExchangeModel::~ExchangeModel()
{
    if (m_areaFile)
        std::fclose(m_areaFile);
}

// Follows the rate set by a speed frame unless pace_rate fixes it.
long ExchangeModel::paceRate() const { return m_knobs.number("pace_rate", m_rate); }

void ExchangeModel::receive(const uint8_t *data, size_t n, long long nowMs)
{
    m_scanner.feed(data, n);
    PacketScanner::Packet p;
    // Copies are recognised only within one call. The same sequence number in a later call is a
    // repeat and gets the last reply again.
    m_copiesOf = -1;
    size_t skipped = m_scanner.skipped();
    while (m_scanner.next(&p)) {
        if (m_scanner.skipped() > skipped)
            note("noise " + std::to_string(m_scanner.skipped() - skipped) + " bytes skipped");
        skipped = m_scanner.skipped();
        handlePacket(p, nowMs);
    }
}

std::vector<ExchangeModel::Output> ExchangeModel::takeDue(long long nowMs)
{
    std::vector<Output> due;
    auto it = m_queue.begin();
    // Stopping at the first entry not yet due is enough, because sendLast keeps the queue in time
    // order.
    while (it != m_queue.end() && it->atMs <= nowMs)
        due.push_back(std::move(*it++));
    m_queue.erase(m_queue.begin(), it);
    return due;
}

// -1 means that nothing is queued.
long long ExchangeModel::nextDueMs() const { return m_queue.empty() ? -1 : m_queue.front().atMs; }

std::string ExchangeModel::describe(const Frame &f)
{
    if (f.type == 0x62)
        return "62 n=" + std::to_string(f.blockData.size())
            + " sum=" + hex(Bytes { uint8_t(f.blockSum >> 8), uint8_t(f.blockSum) });
    return typeText(f.type) + itemsText(f.items);
}

void ExchangeModel::handlePacket(const PacketScanner::Packet &p, long long now)
{
    // Counts before any test, so lost, damaged and repeated packets also advance the numbers used
    // by the fault knobs.
    ++m_packetNo;
    const std::string seqText = std::to_string(p.seq);
    // -2 is silence without end; a value from 0 up is the time at which packets are heard again.
    if (m_silenceUntil == -2 || (m_silenceUntil >= 0 && now < m_silenceUntil)) {
        m_record("<< " + seqText + " lost (silence)");
        return;
    }
    if (faultHits(m_losePacket, m_packetNo)) {
        m_record("<< " + seqText + " lost");
        return;
    }
    // The packet that starts the silence is itself still handled. With silence_after=3 and
    // silence_ms=500, packet 3 is processed and packets in the next 500 ms are dropped.
    if (m_silenceAfter > 0 && m_packetNo == m_silenceAfter) {
        const long ms = m_knobs.number("silence_ms", -1);
        m_silenceUntil = ms < 0 ? -2 : now + ms;
    }
    if (m_knobs.on("transcript_raw"))
        m_record("<<raw " + hex(p.stuffed));
    // Gets no reply, unlike a damaged frame below, which is answered with 0x02.
    if (!p.seqMatch) {
        m_record("<< " + seqText + " bad (sequence bytes differ)");
        return;
    }
    Bytes raw;
    Frame f;
    const bool stuffedOk = unstuff(p.stuffed.data(), p.stuffed.size(), &raw);
    const ParseResult r = stuffedOk ? decodeFrame(raw, &f) : ParseResult::BadLayout;
    // Must come before the repeat test, or every ISDN copy would make the last reply go out again.
    if (int(p.seq) == m_copiesOf) {
        m_record("<< " + seqText + " copy");
        return;
    }
    // A repeated number means the PC missed our reply, so the reply is resent and the command is
    // not run twice; a block would otherwise be stored again. This holds even if the repeat is
    // damaged. A good 0x02 passes on, since handleFrame answers it.
    if (int(p.seq) == m_lastAccepted && !(r == ParseResult::Ok && f.type == 0x02)) {
        m_record("<< " + seqText + ' ' + (r == ParseResult::Ok ? describe(f) : std::string("??")) + " repeat");
        if (!m_lastFrame.empty())
            sendLast(true, now);
        return;
    }
    if (r != ParseResult::Ok) {
        // Indexed by ParseResult, so the texts must follow the order of that enum.
        static const char *why[] = { "", "checksum", "layout", "block sum" };
        m_record("<< " + seqText + " bad (" + why[int(r)] + ") " + hex(raw));
        reply(0x02, { {} }, now);
        return;
    }
    // With nak=4x2, packet 4 and the next good new packet are refused. m_lastAccepted stays
    // unchanged, so a retry with the same number is treated as new, not as a repeat.
    if (m_nak.count > 0 && m_packetNo == m_nak.first)
        m_nakLeft = m_nak.count;
    if (m_nakLeft > 0) {
        --m_nakLeft;
        m_record("<< " + seqText + ' ' + describe(f) + " nak");
        reply(0x02, { {} }, now);
        return;
    }
    m_record("<< " + seqText + ' ' + describe(f));
    m_lastAccepted = p.seq;
    if (m_line == Line::Isdn)
        m_copiesOf = p.seq; // repeat mode: copies follow in the same block
    handleFrame(f, now);
}

void ExchangeModel::handleFrame(const Frame &f, long long now)
{
    const Bytes first = f.items.empty() ? Bytes() : f.items.front();
    // Any other type makes the next 0x68 start again at the first record.
    if (f.type != 0x68)
        m_recordIndex = 0;
    switch (f.type) {
    case 0x02: // the PC asks for our last reply again
        if (!m_lastFrame.empty())
            sendLast(true, now);
        return;
    case 0x20:
        handleLogin(first, now);
        return;
    case 0x23:
    case 0x27:
    case 0x65:
    case 0x6A:
    case 0x6B:
        reply(0x01, { {} }, now);
        return;
    case 0x69:
        // The first byte is printed as a number and the rest as text.
        note("software list " + (first.empty() ? std::string() : std::to_string(first[0])) + ' '
            + std::string(first.begin() + (first.empty() ? 0 : 1), first.end()));
        reply(0x01, { {} }, now);
        return;
    case 0x66:
        note("main program -> loader");
        if (!m_knobs.number("loader_stays", 0)) {
            // A record given by knob may be shorter than ten bytes. The default record already
            // holds 0 at position 10, so this matters only when a knob has set it.
            m_records[0].resize(std::max<size_t>(m_records[0].size(), 10));
            m_records[0][9] = 0;
        }
        reply(0x01, { {} }, now);
        return;
    case 0x42: {
        Bytes v;
        fromHex(m_knobs.text("reply42", "0102"), &v);
        reply(0x42, { v }, now);
        return;
    }
    case 0x68:
        reply(0x61, { m_records[m_recordIndex] }, now);
        // Successive requests walk through the three records and wrap around; a repeated packet
        // never gets here and so does not advance them.
        m_recordIndex = (m_recordIndex + 1) % 3;
        return;
    case 0x45: {
        const int index = first.empty() ? 0 : first[0];
        // Speed frames get no reply, whether the index is known or not.
        if (index < 1 || index > 5) {
            note("speed index " + std::to_string(index) + " unknown");
            return;
        }
        m_rate = m_announced = kRates[index - 1];
        note("speed " + std::to_string(m_rate));
        return;
    }
    case 0x60:
    case 0x6D: {
        // Must run before the counter moves on, because closeArea names the area and finds its
        // size by m_areas.
        closeArea("left open");
        ++m_areas;
        note("area " + std::to_string(m_areas) + " begin " + typeText(f.type) + ' ' + hex(first));
        std::stringstream skip(m_knobs.text("skip"));
        // skip is a comma-separated list of area numbers, so "2,4" refuses the second and fourth
        // area with 0x6C and opens no file for them.
        for (std::string k; std::getline(skip, k, ',');)
            if (std::strtol(k.c_str(), nullptr, 10) == m_areas) {
                m_skipped = true;
                reply(0x6C, { {} }, now);
                return;
            }
        const std::string path = m_areaDir + "/area" + std::to_string(m_areas) + ".bin";
        m_areaFile = std::fopen(path.c_str(), "wb");
        if (!m_areaFile)
            note("cannot write " + path);
        // Sizes are indexed by area number - 1. Areas that were skipped before this one are filled
        // in as -1, which differs from an opened area with 0 bytes.
        if (m_areaSizes.size() < size_t(m_areas))
            m_areaSizes.resize(size_t(m_areas), -1);
        m_areaSizes[size_t(m_areas) - 1] = 0;
        reply(0x01, { {} }, now);
        return;
    }
    case 0x62:
        handleBlock(f, now);
        return;
    case 0x00:
    case 0x01:
        // This is the PC's decision on a block answered with 0x63: 0x01 stores it, 0x00 drops it,
        // and both are acknowledged. With no block waiting the frame is ignored.
        if (m_pendingBlock) {
            if (f.type == 0x01)
                storeBlock(m_pending);
            else
                note("block dropped");
            m_pendingBlock = false;
            reply(0x01, { {} }, now);
        }
        return;
    case 0x64:
    case 0x67: {
        // A skipped area has no file and no verdict; its end is just acknowledged and is not
        // counted in m_ends.
        if (m_skipped) {
            m_skipped = false;
            note("area " + std::to_string(m_areas) + " skipped");
            reply(0x01, { {} }, now);
            return;
        }
        ++m_ends;
        // With end_odd=2 the first two ends get 0x77 and leave the area open; the third closes it.
        // Ends are counted across areas.
        if (m_ends <= m_knobs.number("end_odd", 0)) {
            reply(0x77, { {} }, now);
            return;
        }
        // A verdict for this area number goes before the general one, and without either it is 1.
        const long verdict = m_knobs.number("verdict." + std::to_string(m_areas), m_knobs.number("verdict", 1));
        closeArea(("verdict " + std::to_string(verdict)).c_str());
        reply(0x01, { { uint8_t(verdict) } }, now);
        return;
    }
    case 0x03:
        note("the PC ends the procedure");
        closeArea("interrupted");
        // ack_abort=0 leaves the PC without an answer.
        if (m_knobs.number("ack_abort", 1))
            reply(0x01, { {} }, now);
        return;
    case 0x04:
        note("the PC aborts");
        return;
    default:
        note("unknown type " + typeText(f.type));
        reply(0x04, { {} }, now);
    }
}

void ExchangeModel::handleLogin(const Bytes &item, long long now)
{
    ++m_logins;
    std::string sent;
    std::string line = "login";
    if (item.size() >= 4) {
        char buf[64];
        std::snprintf(buf, sizeof buf, " command=%02X", item[0]);
        line += buf;
        // The code bytes are printed as hex digits, so 0x12 0x34 becomes "1234", the form of the
        // stored code below. Without the marker, sent stays empty.
        if (item[1] == 0xCB) {
            std::snprintf(buf, sizeof buf, "%02X%02X", item[2], item[3]);
            sent = buf;
            line += " code=" + sent;
        } else {
            line += " code=none";
        }
        if (item.size() >= 11) {
            std::snprintf(buf, sizeof buf, " date=%02u-%02u-%02u %02u:%02u:%02u dow=%u", item[4], item[5], item[6],
                item[7], item[8], item[9], item[10]);
            line += buf;
        }
    } else {
        line += " short item " + hex(item);
    }
    note(line);

    const long only = m_knobs.number("refuse_login", 0);
    // The form is type:reason:text, with a hex type and a decimal reason. "18:5:Busy" gives type
    // 0x18 and the item 05 00 00 00 followed by "Busy". refuse_login limits this to one login by
    // number, and 0 means all of them.
    const std::string refuse = m_knobs.text("refuse");
    if (!refuse.empty() && (only == 0 || only == m_logins)) {
        const long type = std::strtol(refuse.c_str(), nullptr, 16);
        const auto colon = refuse.find(':');
        const uint8_t reason
            = colon == std::string::npos ? 0 : uint8_t(std::strtol(refuse.c_str() + colon + 1, nullptr, 10));
        if (type == 0x16) {
            reply(0x16, { { reason } }, now);
        } else if (type == 0x18) {
            Bytes v { reason, 0, 0, 0 };
            const auto second = colon == std::string::npos ? std::string::npos : refuse.find(':', colon + 1);
            if (second != std::string::npos) {
                const Bytes t = bytesOf(unescape(refuse.substr(second + 1)));
                v.insert(v.end(), t.begin(), t.end());
            }
            reply(0x18, { v }, now);
        } else {
            // Types other than 0x16 and 0x18 end up as 0x17 with an empty item.
            reply(0x17, { {} }, now);
        }
        return;
    }
    if (m_knobs.has("code")) {
        char stored[8];
        // Pads to four digits, so code=7 is matched by the bytes 00 07. The remainder also keeps
        // the text within the buffer.
        std::snprintf(stored, sizeof stored, "%04ld", m_knobs.number("code", 0) % 10000);
        // A login without a code fails here too, as its empty text never equals the stored one.
        // The refusal carries both codes, separated by a tab.
        if (sent != stored) {
            note("wrong code");
            Bytes v { 1, 0, 0, 0 };
            const Bytes t = bytesOf(sent + '\t' + stored);
            v.insert(v.end(), t.begin(), t.end());
            reply(0x18, { v }, now);
            return;
        }
    }
    Bytes v;
    if (!fromHex(m_knobs.text("version_head", "00000000"), &v))
        v.assign(4, 0);
    // The default text holds backslash-t pairs, which unescape turns into real tabs.
    const Bytes t = bytesOf(unescape(m_knobs.text("version", "M640\\t21\\t10\\tInfo1\\tInfo2")));
    v.insert(v.end(), t.begin(), t.end());
    reply(0x20, { v }, now);
}

void ExchangeModel::handleBlock(const Frame &f, long long now)
{
    ++m_blocks;
    // block.3=04 answers the third block with type 0x04 and does not store it. This is tested
    // first, so it works outside an area as well.
    const std::string forced = m_knobs.text("block." + std::to_string(m_blocks));
    if (!forced.empty()) {
        reply(uint8_t(std::strtol(forced.c_str(), nullptr, 16)), { {} }, now);
        return;
    }
    if (!m_areaFile) {
        note("block outside an area");
        reply(0x04, { {} }, now);
        return;
    }
    // The data is held back until the PC answers with 0x00 or 0x01; the value to confirm goes low
    // byte first.
    if (m_knobs.text("block_reply", "01") == "63") {
        m_pending = f.blockData;
        m_pendingBlock = true;
        const long v = m_knobs.number("confirm_value", 0);
        reply(0x63, { { uint8_t(v), uint8_t(v >> 8) } }, now);
        return;
    }
    storeBlock(f.blockData);
    reply(0x01, { {} }, now);
}

void ExchangeModel::storeBlock(const Bytes &data)
{
    if (!m_areaFile)
        return;
    std::fwrite(data.data(), 1, data.size(), m_areaFile);
    // Flushing after each block lets the file be read while the area is still open.
    std::fflush(m_areaFile);
    m_areaSizes[size_t(m_areas) - 1] += static_cast<long long>(data.size());
}

void ExchangeModel::closeArea(const char *how)
{
    // A block still waiting for confirmation is dropped even when no file is open, so it cannot
    // end up in the next area.
    m_pendingBlock = false;
    if (!m_areaFile)
        return;
    std::fclose(m_areaFile);
    m_areaFile = nullptr;
    note("area " + std::to_string(m_areas) + " end " + std::to_string(m_areaSizes[size_t(m_areas) - 1]) + " bytes "
        + how);
}

// Resets only the state of the link. Packet, reply and area counters run on, so numbered knobs
// count over all calls.
void ExchangeModel::callConnected()
{
    m_scanner.clear();
    m_txSeq = uint8_t(m_knobs.number("seq", 20));
    // -1 matches no sequence byte, so the first packet of the new call cannot pass for a repeat of
    // the last one.
    m_lastAccepted = -1;
    m_copiesOf = -1;
}

void ExchangeModel::reply(uint8_t type, const std::vector<Bytes> &items, long long now)
{
    ++m_replyNo;
    const std::string forced = m_knobs.text("reply." + std::to_string(m_replyNo));
    // reply.N replaces the Nth reply with the given hex type and one empty item. Refusals count as
    // replies, resends do not.
    if (!forced.empty())
        m_lastFrame = encodeFrame(uint8_t(std::strtol(forced.c_str(), nullptr, 16)), { {} });
    else
        m_lastFrame = encodeFrame(type, items);
    // The number is fixed here, so every resend of this reply carries the same one.
    m_lastSeq = m_txSeq;
    // Runs from 200 back to 20. This range avoids 02, 03, 0C and 0D, which matters because
    // sequence bytes are not stuffed.
    m_txSeq = m_txSeq >= 200 ? 20 : uint8_t(m_txSeq + 1);
    m_sendsOfReply = 0;
    sendLast(false, now);
}

void ExchangeModel::sendLast(bool repeat, long long now)
{
    ++m_sendsOfReply;
    Frame f;
    // Decoded only to describe the reply in the record line.
    decodeFrame(m_lastFrame, &f);
    std::string line = ">> " + std::to_string(m_lastSeq) + ' ' + describe(f);
    if (repeat)
        line += " repeat";
    // Counts sends of one reply: with lose_reply=3x2 the first two sends of reply 3 vanish and the
    // next one gets through.
    const bool lost = m_loseReply.first > 0 && m_replyNo == m_loseReply.first && m_sendsOfReply <= m_loseReply.count;
    const bool bad = m_badSum.first > 0 && m_replyNo == m_badSum.first && m_sendsOfReply <= m_badSum.count;
    Bytes frame = m_lastFrame;
    if (bad) {
        // Changing some bits of the checksum is sure to make it wrong. Only the copy is touched,
        // so a later resend can go out intact.
        frame[0] ^= 0x5A;
        line += " bad-sum";
    }
    Output out;
    out.bytes = encodePacket(m_lastSeq, frame, m_line == Line::Serial);
    // m_lastPacket still holds an earlier reply here, so the PC gets two packets in one output.
    if (!repeat && m_knobs.has("join") && m_knobs.number("join", 0) == m_replyNo && !m_lastPacket.empty()) {
        out.bytes.insert(out.bytes.begin(), m_lastPacket.begin(), m_lastPacket.end());
        line += " join";
    }
    Bytes noise;
    // Noise for this reply number goes before the general setting and lands ahead of a joined
    // packet too. Bad hex adds nothing.
    if (fromHex(m_knobs.text("noise." + std::to_string(m_replyNo), m_knobs.text("noise")), &noise) && !noise.empty())
        out.bytes.insert(out.bytes.begin(), noise.begin(), noise.end());
    if (lost) {
        m_record(line + " lost");
        return;
    }
    m_record(line);
    if (m_knobs.on("transcript_raw"))
        m_record(">>raw " + hex(out.bytes));
    // Built again from the kept frame, so a later join gets the packet without noise or a damaged
    // checksum.
    m_lastPacket = encodePacket(m_lastSeq, m_lastFrame, m_line == Line::Serial);
    const long delay = m_knobs.number("delay." + std::to_string(m_replyNo), m_knobs.number("delay", 0));
    // Never earlier than the entry before it: if one reply is due at 600, another made at 200
    // without delay also waits until 600. takeDue depends on this order.
    out.atMs = std::max(now + delay, m_queue.empty() ? 0 : m_queue.back().atMs);
    out.bytewise = m_knobs.on("bytewise");
    m_queue.push_back(std::move(out));
}

} // namespace exsim
