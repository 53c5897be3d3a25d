// The ISDN link: one CAPI 2.0 connection seen as an object. It builds the
// requests and responses, takes the messages that belong to it, runs call
// set-up and clear-down both ways, carries data in B3 blocks with a window
// of unconfirmed blocks, and reports events to virtual hooks.
//
// The layers follow the protocol: ISDNLinkBase (messages, dispatch, call
// control, information reports), ISDNLinkLevel2 (B2 protocol),
// ISDNLinkLevel3 (B3 connection and data), ISDNLink (data queues, DTMF).
// Only the CAPI 2.0 forms are built; data pointers travel in the 64-bit
// field (DATA_B3 messages of 30 bytes).
#pragma once

#include <QByteArray>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>

namespace zq::flash {

class CAPIAccess;
class FehlerMeldung;

// Data cut into blocks of at most the block size (0xFFFF: not cut).
class DatablockList
{
public:
    struct Block
    {
        QByteArray data;
        std::int32_t key = -1; // the data handle, or -1
    };

    explicit DatablockList(int blockSize = 0xFFFF)
        : m_blockSize(blockSize < 1 ? 1 : blockSize)
    {
    }
    void SetBlockSize(int blockSize) { m_blockSize = blockSize < 1 ? 1 : blockSize; }
    int BlockSize() const { return m_blockSize; }
    void Append(const unsigned char *data, int length, std::int32_t key = -1);
    bool IsEmpty() const { return m_blocks.empty(); }
    int Count() const { return static_cast<int>(m_blocks.size()); }
    // The first block; false when empty.
    bool Take(Block *block);
    // The block with that key; false when none has it.
    bool TakeByKey(std::int32_t key, Block *block);
    void Clear() { m_blocks.clear(); }

private:
    std::deque<Block> m_blocks;
    int m_blockSize;
};

// The CAPI 2.0 commands and subcommands on the wire.
namespace CapiCommand {
inline constexpr unsigned kConnect = 0x02, kConnectActive = 0x03, kDisconnect = 0x04, kListen = 0x05, kInfo = 0x07,
                          kInfoWire = 0x08, kFacility = 0x80, kConnectB3 = 0x82, kConnectB3Active = 0x83,
                          kDisconnectB3 = 0x84, kDataB3 = 0x86, kResetB3 = 0x87, kManufacturer = 0xFF, kAny = 0x99;
inline constexpr unsigned kReq = 0x80, kConf = 0x81, kInd = 0x82, kResp = 0x83;
} // namespace CapiCommand

class ISDNLinkBase
{
public:
    static constexpr int kMaxDialledDigits = 99;
    static constexpr int kMaxOwnDigits = 49;
    static constexpr unsigned kServiceData = 7;
    static constexpr unsigned kServiceBearerHlc3 = 0x8099; // BC 88 90, HLC 91 33 B3
    static constexpr unsigned kServiceBearerHlc2 = 0x8098; // BC 88 90, HLC 91 B3
    static constexpr int kNoResponse = 0xEFFE; // from OnIncomingCall: answer later

    // access null: a library default access is created and owned.
    ISDNLinkBase(CAPIAccess *access, int controller, int b3Protocol, int b2Protocol, FehlerMeldung *trace = nullptr);
    virtual ~ISDNLinkBase();
    ISDNLinkBase(const ISDNLinkBase &) = delete;
    ISDNLinkBase &operator=(const ISDNLinkBase &) = delete;

    bool IsAccessValid() const { return m_accessValid; }
    CAPIAccess *Access() const { return m_access; }
    FehlerMeldung *Trace() const { return m_trace; }
    bool HasPlci() const { return m_plciValid; }
    std::uint32_t Plci() const { return m_plci; }
    bool IsOutgoing() const { return m_outgoing; }
    unsigned LastInfo() const { return m_lastInfo; }
    const QByteArray &ReasonText() const { return m_reasonText; }
    const QByteArray &LastMessage() const { return m_lastMessage; }

    // Handles every waiting CAPI message of this link's access (not
    // re-entered: a call from inside a hook does nothing).
    void GetAndDisp();
    // GetAndDisp for every access that a link is open on: the
    // application's idle hook, between jobs and while one waits.
    static void GetAndDispAll();

    // CONNECT_REQ. False (and a trace line) when a number is too long for
    // the request; nothing is sent then.
    bool Dial(const QByteArray &number, unsigned service, unsigned additionalService, const QByteArray &ownNumber,
        int controllerValue = 0);
    bool ListenRequest(
        unsigned serviceValue, std::uint32_t serviceFlags, std::uint32_t infoMask, const QByteArray &ownNumber);
    void ConnectResp(unsigned reject);
    void DisconnectRequest(unsigned reason = 0);

    // The number after its type octets ("<unbekannt>" when empty) and the
    // text of its type and plan.
    static void AuswertungConnectAdr(const QByteArray &element, QByteArray *number, QByteArray *typeText);
    static std::uint32_t CipMask(std::uint32_t serviceFlags);

    // Offered a message by GetAndDisp: true when it belongs to this link.
    virtual bool ProcessMessage(const unsigned char *message, int length);

protected:
    // Call control hooks.
    virtual void OnConnectFailed(unsigned info);
    virtual void OnListenFailed(unsigned info);
    virtual void Info20Meldung(unsigned number, const QByteArray &element);
    virtual int OnIncomingCall(unsigned service, unsigned additionalService, const QByteArray &called,
        const QByteArray &calling, const QByteArray &typeText, const QByteArray &subaddress);
    virtual int OnConnectActive(const QByteArray &number, const QByteArray &typeText);
    virtual void VerbindungWurdeBeendet(unsigned reason);
    virtual void OnChargeUnits(unsigned units);
    virtual void OnCause(unsigned cause);
    virtual void OnDateTime(const QByteArray &text);
    virtual void OnCaller(unsigned value);
    virtual void OnDChannelData(const QByteArray &) { }
    virtual void OnMessageDone() { }
    virtual bool HandleFacConf(std::uint32_t, const unsigned char *, int) { return true; }
    virtual bool HandleFacInd(std::uint32_t, const unsigned char *, int) { return true; }
    virtual bool HandleManufacConf(const unsigned char *, int) { return true; }
    // B3 messages: the level-3 link handles them; false refuses.
    virtual bool HandleB3(unsigned command, unsigned sub, const unsigned char *message, int length);
    virtual void ConnectB3Request() { }

    // Puts the message built in the request buffer (length from its header).
    unsigned PutMessage(unsigned char *message, unsigned awaitedConf);
    unsigned char *BeginMessage(unsigned command, unsigned sub, unsigned length, unsigned number);
    void Respond(unsigned command, std::uint32_t id);
    void TraceLine(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void SetReasonText(const QByteArray &text) { m_reasonText = text; }

    CAPIAccess *m_access;
    FehlerMeldung *m_trace;
    unsigned m_indicationNumber = 0;

private:
    bool HandleConnectInd(const unsigned char *message, int length);
    void Dump(const unsigned char *message, int length);

    std::unique_ptr<CAPIAccess> m_ownAccess;
    std::unique_ptr<FehlerMeldung> m_ownTrace;
    bool m_accessValid = false;
    unsigned m_controller;
    bool m_plciValid = false;
    std::uint32_t m_plci = 0;
    unsigned m_cip = 0;
    unsigned m_lastInfo = 0;
    bool m_outgoing = false;
    bool m_responseSent = false;
    unsigned m_awaitedConf = CapiCommand::kAny;
    unsigned m_chargeUnits = 0;
    QByteArray m_lastMessage;
    QByteArray m_reasonText;
    ISDNLinkBase *m_next = nullptr;

    friend class ISDNLinkChain;
};

class ISDNLinkLevel2 : public ISDNLinkBase
{
public:
    ISDNLinkLevel2(CAPIAccess *access, int controller, int b3Protocol, int b2Protocol, FehlerMeldung *trace);
    int B2Protocol() const { return m_b2Protocol; }
    int MaxDataLength() const { return m_maxDataLength; }

private:
    int m_b2Protocol;
    int m_maxDataLength;
    int m_windowSize = 7;
};

class ISDNLinkLevel3 : public ISDNLinkLevel2
{
public:
    ISDNLinkLevel3(CAPIAccess *access, int controller, int b3Protocol, int b2Protocol, FehlerMeldung *trace);
    ~ISDNLinkLevel3() override;

    bool IsB3Up() const { return m_b3Up; }
    std::uint32_t Ncci() const { return m_ncci; }
    int Unconfirmed() const { return static_cast<int>(m_unconfirmed.size()); }
    void DisconnectB3Request();
    // Remembers the reason and clears B3 first, then the call.
    void Disconnect(unsigned reason);

protected:
    bool HandleB3(unsigned command, unsigned sub, const unsigned char *message, int length) override;
    void ConnectB3Request() override;
    virtual void OnB3Up() { }
    virtual void OnB3Down() { }
    virtual void OnDataReceived(const unsigned char *data, int length) = 0;
    virtual void OnDataReceivedDone() { }
    virtual void SendNextBlock() = 0;
    // Puts one DATA_B3_REQ with a copy of data; false when no buffer or the
    // put failed.
    bool DataB3Request(const unsigned char *data, int length);
    virtual void HandleDataB3Conf(unsigned handle, unsigned info);

private:
    bool m_b3Up = false;
    std::uint32_t m_ncci = 0;
    bool m_disconnectRequested = false;
    unsigned m_disconnectReason = 0;
    unsigned m_dataHandle = 0;
    std::map<unsigned, unsigned char *> m_unconfirmed;
};

class ISDNLink : public ISDNLinkLevel3
{
public:
    ISDNLink(CAPIAccess *access, int controller, int b3Protocol, int b2Protocol, FehlerMeldung *trace);

    // Queues the data and sends blocks while the window allows.
    void Send(const unsigned char *data, int length);
    int SendQueueCount() const { return m_sendQueue.Count(); }
    DatablockList &ReceiveQueue() { return m_receiveQueue; }
    void SendDTMF(const QByteArray &digits);
    void ListenDTMF(bool on);

protected:
    virtual void ResetQueues();
    virtual void OnAllSent() { }
    void OnDataReceived(const unsigned char *data, int length) override;
    void SendNextBlock() override;
    void HandleDataB3Conf(unsigned handle, unsigned info) override;
    bool HandleFacInd(std::uint32_t plci, const unsigned char *parameters, int length) override;
    virtual void VerarbeiteDTMF(const QByteArray &digits);

private:
    DatablockList m_sendQueue;
    DatablockList m_receiveQueue;
};

} // namespace zq::flash
