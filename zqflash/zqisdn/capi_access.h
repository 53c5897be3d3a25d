// CAPIFunctions loads the CAPI 2.0 library and binds its entry points by
// name; CAPIAccess registers the flasher as a CAPI application, owns the
// request buffer and the B3 data buffers, and hands messages in and out.
// Every failure leaves the object invalid and writes one line to the error
// log; nothing here shows a box.
#pragma once

#include "platform/capi.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

namespace zq::flash {

class FehlerMeldung;

// The two library files: [interface] CapiLibrary and CapiUsbLibrary of
// zqsoft.ini, defaulting to this platform's names of "CAPI2032.DLL" and
// "ZQ2032.DLL".
struct CapiLibraryFiles
{
    QString standard;
    QString usb;
    static CapiLibraryFiles defaults();
    static CapiLibraryFiles fromSettings(const QString &zqsoftIni);
};

class CAPIFunctions
{
public:
    // The process-wide choice of library (the USB one when set) and files.
    static void SetLibraryFiles(const CapiLibraryFiles &files);
    static CapiLibraryFiles LibraryFiles();
    static void SetUseUsb(bool useUsb);
    static bool UseUsb();

    explicit CAPIFunctions(bool report, FehlerMeldung *trace = nullptr);

    bool IsValid() const { return m_valid; }
    bool IsCapi20() const { return m_capi20; }
    const QString &FileName() const { return m_fileName; }

    // messageBufferSize is kept for the trace: the system library sizes its
    // own buffers.
    unsigned Register(
        unsigned messageBufferSize, unsigned connections, unsigned blocks, unsigned blockLength, unsigned *applId);
    unsigned Release(unsigned applId);
    unsigned PutMessage(unsigned applId, unsigned char *message);
    unsigned GetMessage(unsigned applId, unsigned char **message);
    // 0 when CAPI is present.
    unsigned Installed();
    QByteArray GetManufacturer();
    // "CAPI: %d.%d  Manu: %d.%d"
    QByteArray GetVersion();
    QByteArray GetSerialNumber();
    unsigned GetProfile(unsigned controller, unsigned char *buffer);
    // The descriptor that turns readable when a message waits; -1 without.
    int Fileno(unsigned applId) const;

private:
    bool check(const char *operation);

    platform::CapiLibrary m_library;
    FehlerMeldung *m_trace;
    QString m_fileName;
    bool m_capi20 = false;
    bool m_valid = false;
};

class CAPIAccess
{
public:
    // Room for the longest CONNECT_REQ: 23 + a called number of 99 digits
    // (100) + an own number of 49 (51) + B protocol and the high-layer code.
    static constexpr int kRequestBufferSize = 191;
    static constexpr int kDefaultSlots = 3, kDefaultConnections = 2, kDefaultBlocks = 12, kDefaultBlockLength = 2048;

    CAPIAccess(int slots = kDefaultSlots, int connections = kDefaultConnections, int blocks = kDefaultBlocks,
        int blockLength = kDefaultBlockLength, FehlerMeldung *trace = nullptr);
    ~CAPIAccess();
    CAPIAccess(const CAPIAccess &) = delete;
    CAPIAccess &operator=(const CAPIAccess &) = delete;

    bool IsValid() const { return m_valid; }
    unsigned ApplId() const { return m_applId; }
    unsigned MessageBufferSize() const { return m_messageBufferSize; }
    FehlerMeldung *Trace() const { return m_trace; }

    unsigned PutMessage(unsigned char *message);
    // 0 and the message, or the CAPI info (0x1104: none waiting).
    unsigned GetMessage(unsigned char **message);
    // The counter modulo 0x8000, then incremented.
    unsigned NextMessageNumber();
    int BlockLength() const { return m_blockLength; }
    int BlockCount() const { return m_blocks; }
    // The cleared request buffer.
    unsigned char *RequestBuffer();
    // A B3 data buffer of the block length, or null when all are in use.
    unsigned char *AllocB3Buffer();
    void FreeB3Buffer(unsigned char *buffer);
    // The library's receive descriptor for waits; -1 without.
    int Fileno() const;

    // Releases the identifiers this process registered and still holds
    // without a live access (a registration whose release failed).
    static void CleanCapi();

private:
    std::unique_ptr<CAPIFunctions> m_functions;
    FehlerMeldung *m_trace;
    unsigned m_applId = 0;
    unsigned m_messageNumber = 0;
    unsigned m_messageBufferSize = 0;
    int m_blocks = 0;
    int m_blockLength = 0;
    bool m_valid = false;
    unsigned char m_request[kRequestBufferSize] = {};
    std::vector<unsigned char> m_data;
    std::vector<unsigned char *> m_freeBuffers;
};

} // namespace zq::flash
