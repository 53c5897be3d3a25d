// The exchange as a model: link packets in, link packets out, with a clock
// given by the caller. No I/O of its own besides the area files, so that the
// pty server (exchange_sim) and the fake CAPI library's B channel can both
// carry it. Knobs and answers: see README.md beside this file.
#pragma once

#include "exchange_codec.h"

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace exsim {

// "name=value;name;..." as in the zqsock simulator's knobs.
class Knobs
{
public:
    void parse(const std::string &text);
    bool has(const std::string &name) const { return m_values.count(name) != 0; }
    std::string text(const std::string &name, const std::string &fallback = std::string()) const;
    long number(const std::string &name, long fallback = 0) const;
    bool on(const std::string &name) const;
    // Names starting with prefix (e.g. "rec1."), with their values.
    std::map<std::string, std::string> withPrefix(const std::string &prefix) const;

private:
    std::map<std::string, std::string> m_values;
};

// "<n>[x<c>]": from n, c times (default once); absent: never.
struct Fault
{
    long first = 0;
    long count = 0;
    static Fault parse(const std::string &text);
};

// Text knobs: \t, \\ and \xHH.
std::string unescape(const std::string &text);

class ExchangeModel
{
public:
    enum class Line { Serial, Isdn };

    struct Output
    {
        long long atMs = 0; // not before
        Bytes bytes; // one write
        bool bytewise = false;
    };
    using Recorder = std::function<void(const std::string &line)>;

    ExchangeModel(const Knobs &knobs, Line line, std::string areaDir, Recorder record);
    ~ExchangeModel();
    ExchangeModel(const ExchangeModel &) = delete;
    ExchangeModel &operator=(const ExchangeModel &) = delete;

    // Bytes from the PC at time nowMs; on ISDN one call is one B-channel data
    // block, whose repeat-mode copies of a packet are dropped.
    void receive(const uint8_t *data, size_t n, long long nowMs);
    // Writes due at nowMs, in order; removed from the queue.
    std::vector<Output> takeDue(long long nowMs);
    // Time of the next queued write; -1 when none.
    long long nextDueMs() const;
    // The line went down (slave closed): a half packet is dropped.
    void lineDropped() { m_scanner.clear(); }
    // A new ISDN call: its link starts afresh on both sides, so the
    // sequence numbers begin again (the relogin after the loader switch).
    void callConnected();

    // Rate the line is paced at, and the rate announced by 0x45 (0: none).
    long paceRate() const;
    long announcedRate() const { return m_announced; }
    // Bytes of the area files so far (area k from 1); empty when none.
    const std::vector<long long> &areaSizes() const { return m_areaSizes; }

private:
    void handlePacket(const PacketScanner::Packet &p, long long now);
    void handleFrame(const Frame &f, long long now);
    void handleLogin(const Bytes &item, long long now);
    void handleBlock(const Frame &f, long long now);
    void reply(uint8_t type, const std::vector<Bytes> &items, long long now);
    void sendLast(bool repeat, long long now);
    void storeBlock(const Bytes &data);
    void closeArea(const char *how);
    bool faultHits(const Fault &f, long n) const { return f.count > 0 && n >= f.first && n < f.first + f.count; }
    void note(const std::string &text) { m_record("-- " + text); }
    static std::string describe(const Frame &f);

    Knobs m_knobs;
    Line m_line;
    std::string m_areaDir;
    Recorder m_record;
    PacketScanner m_scanner;
    std::vector<Output> m_queue;

    // Sequence numbers and the last reply.
    uint8_t m_txSeq = 20;
    int m_lastAccepted = -1;
    int m_copiesOf = -1; // ISDN: number whose further copies in this data block are dropped
    Bytes m_lastFrame; // correct frame of the last reply
    uint8_t m_lastSeq = 0;
    Bytes m_lastPacket; // as last put on the line, for join
    long m_replyNo = 0; // new replies so far
    long m_sendsOfReply = 0; // sends of the current reply
    long m_packetNo = 0;
    long m_nakLeft = 0;
    long long m_silenceUntil = -1; // -2: for ever

    // Faults.
    Fault m_losePacket, m_loseReply, m_badSum, m_nak;
    long m_silenceAfter = 0;

    // Exchange state.
    long m_rate = 9600;
    long m_announced = 0;
    long m_logins = 0;
    Bytes m_records[3];
    int m_recordIndex = 0;
    long m_areas = 0; // area begins seen
    long m_blocks = 0; // new blocks seen
    long m_ends = 0; // end frames seen
    std::FILE *m_areaFile = nullptr;
    bool m_skipped = false; // the open area was answered 0x6C
    bool m_pendingBlock = false;
    Bytes m_pending; // block awaiting the PC's 0x01 / 0x00
    std::vector<long long> m_areaSizes;
};

} // namespace exsim
