/*
 * Loads a CAPI 2.0 library at run time, registers an application with it and passes messages to
 * and from the ISDN driver. CAPIFunctions chooses the library and guards its entry points with a
 * validity check; CAPIAccess builds on one such object and adds a registration, a request buffer
 * and a pool of data buffers. A process-wide record holds the library names, the USB choice and
 * the application numbers in use. Names and choice must be set before an object is built, because
 * the constructor reads them once. CleanCapi() uses the record to release numbers that no access
 * owns any more.
 */
#include "zqflash/zqisdn/capi_access.h"

#include "platform/private_profile.h"
#include "platform/program_file.h"
#include "zqflash/zqisdn/fehler_meldung.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>

namespace zq::flash {

namespace {

// The lock guards files, held and live. A number enters both sets together; one whose release
// failed stays in held alone, which is how CleanCapi() finds it.
struct Process
{
    std::mutex lock;
    CapiLibraryFiles files = CapiLibraryFiles::defaults();
    bool useUsb = false;
    std::set<unsigned> held; // registered, not yet released
    std::set<unsigned> live; // owned by a live access
};

Process &process()
{
    // A local static is built on first use, so code running during static initialisation can call
    // this too.
    static Process p;
    return p;
}

} // namespace

CapiLibraryFiles CapiLibraryFiles::defaults()
{
    return { platform::libraryFileName(QStringLiteral("CAPI2032.DLL")),
        platform::libraryFileName(QStringLiteral("ZQ2032.DLL")) };
}

CapiLibraryFiles CapiLibraryFiles::fromSettings(const QString &zqsoftIni)
{
    const platform::PrivateProfile ini(zqsoftIni);
    const CapiLibraryFiles d = defaults();
    return { QString::fromLocal8Bit(ini.readString("interface", "CapiLibrary", d.standard.toLocal8Bit())),
        QString::fromLocal8Bit(ini.readString("interface", "CapiUsbLibrary", d.usb.toLocal8Bit())) };
}

// Objects already built keep the library they loaded.
void CAPIFunctions::SetLibraryFiles(const CapiLibraryFiles &files)
{
    std::lock_guard<std::mutex> g(process().lock);
    process().files = files;
}

CapiLibraryFiles CAPIFunctions::LibraryFiles()
{
    std::lock_guard<std::mutex> g(process().lock);
    // The copy is made under the lock, so the caller can use it while another thread sets new
    // names.
    return process().files;
}

void CAPIFunctions::SetUseUsb(bool useUsb) { process().useUsb = useUsb; }

bool CAPIFunctions::UseUsb() { return process().useUsb; }

CAPIFunctions::CAPIFunctions(bool report, FehlerMeldung *trace)
    : m_trace(trace)
{
    const CapiLibraryFiles files = LibraryFiles();
    using Status = platform::CapiLibrary::Status;
    // Starting as NotLoaded makes the standard library the first attempt when USB is off, and the
    // fallback when the USB file does not load. A USB file that loads with some other status is
    // not replaced by the standard one.
    Status status = Status::NotLoaded;
    if (UseUsb()) {
        m_fileName = files.usb;
        status = m_library.load(files.usb.toStdString());
    }
    if (status == Status::NotLoaded) {
        m_fileName = files.standard;
        status = m_library.load(files.standard.toStdString());
    }
    if (status == Status::NotLoaded) {
        if (report) {
            char line[512];
            std::snprintf(line, sizeof line, "%s not loaded. Code %d: ", m_fileName.toLocal8Bit().constData(), 0);
            FehlerMeldung::ErrorLog("Velinx: Fatal Error",
                QByteArray(line) + "Kein Speicher mehr oder ungültige Datei (" + m_library.errorString().c_str() + ")");
        }
        return;
    }
    // From here a library file was found; m_valid follows only when its status is Loaded too.
    m_capi20 = true;
    if (status != Status::Loaded) {
        if (report)
            FehlerMeldung::ErrorLog("Velinx Library: Fataler Fehler",
                QByteArray("Dynalink-Fehler: ungültige CAPI2032.DLL (") + m_library.errorString().c_str() + ")");
        return;
    }
    m_valid = true;
}

bool CAPIFunctions::check(const char *operation)
{
    // Each wrapper asks this before it touches entry(), and a refused call is logged under its
    // operation name every time.
    if (m_valid)
        return true;
    FehlerMeldung::ErrorLog("Fataler Fehler", QByteArray(operation) + ": CAPIFunctions-Objekt ist nicht gültig!");
    return false;
}

// An invalid object answers with an illegal application rather than the 0 of
// success, so that no caller takes a missing message for one.
unsigned CAPIFunctions::Register(
    unsigned messageBufferSize, unsigned connections, unsigned blocks, unsigned blockLength, unsigned *applId)
{
    if (!check("Velinx Register()"))
        return 0x1101;
    if (m_trace)
        m_trace->Trace("\nRegister( %u, %u, %u, %u )", messageBufferSize, connections, blocks, blockLength);
    // messageBufferSize appears in the trace only; this entry point has no parameter for it.
    return m_library.entry().capi20_register(connections, blocks, blockLength, applId);
}

unsigned CAPIFunctions::Release(unsigned applId)
{
    if (!check("Release()"))
        return 0x1101;
    return m_library.entry().capi20_release(applId);
}

unsigned CAPIFunctions::PutMessage(unsigned applId, unsigned char *message)
{
    if (!check("PutMessage()"))
        return 0x1101;
    return m_library.entry().capi20_put_message(applId, message);
}

unsigned CAPIFunctions::GetMessage(unsigned applId, unsigned char **message)
{
    if (!check("GetMessage()"))
        return 0x1101;
    return m_library.entry().capi20_get_message(applId, message);
}

unsigned CAPIFunctions::Installed()
{
    // Here 0 means installed, so an invalid object must answer with something else, or the
    // constructor of CAPIAccess would go on to register.
    if (!check("Installed()"))
        return 0x1009;
    return m_library.entry().capi20_isinstalled();
}

QByteArray CAPIFunctions::GetManufacturer()
{
    if (!check("GetManufacturer()"))
        return QByteArray();
    // Zeroed, so a call that writes nothing yields an empty text. The last byte is set to zero
    // again after the call, which ends the string after 63 characters at most.
    unsigned char buffer[64] = {};
    m_library.entry().capi20_get_manufacturer(0, buffer);
    buffer[63] = 0;
    return QByteArray(reinterpret_cast<const char *>(buffer));
}

QByteArray CAPIFunctions::GetVersion()
{
    if (!check("GetVersion()"))
        return QByteArray();
    unsigned char b[16] = {};
    m_library.entry().capi20_get_version(0, b);
    // The buffer holds four 32-bit values, low byte first, of which the low 16 bits are used.
    // Bytes 02 00 00 00 at the start make word(0) 2.
    auto word = [&](int i) { return int(b[4 * i] | (b[4 * i + 1] << 8)); };
    char text[64];
    std::snprintf(text, sizeof text, "CAPI: %d.%d  Manu: %d.%d", word(0), word(1), word(2), word(3));
    return QByteArray(text);
}

QByteArray CAPIFunctions::GetSerialNumber()
{
    if (!check("GetSerialNo()"))
        return QByteArray();
    unsigned char buffer[64] = {};
    m_library.entry().capi20_get_serial_number(0, buffer);
    buffer[63] = 0;
    return QByteArray(reinterpret_cast<const char *>(buffer));
}

unsigned CAPIFunctions::GetProfile(unsigned controller, unsigned char *buffer)
{
    // The buffer's size is not passed on, so the caller must supply room for the whole profile.
    if (!check("GetProfile()"))
        return 0x1101;
    return m_library.entry().capi20_get_profile(controller, buffer);
}

// Makes no validity check of its own; CAPIAccess::Fileno() does that first.
int CAPIFunctions::Fileno(unsigned applId) const { return m_library.fileno(applId); }

CAPIAccess::CAPIAccess(int slots, int connections, int blocks, int blockLength, FehlerMeldung *trace)
    : m_trace(trace)
{
    // A block length of 0 would split data for ever.
    if (slots < 1 || connections < 1 || blocks < 1 || blockLength < 1) {
        char line[160];
        std::snprintf(
            line, sizeof line, "CAPI-Parameter ungültig (%d, %d, %d, %d)", slots, connections, blocks, blockLength);
        FehlerMeldung::ErrorLog("Velinx: Fataler Fehler", line);
        return;
    }
    m_functions = std::make_unique<CAPIFunctions>(true, trace);
    // The reason was already logged, as the object was built with report set.
    if (!m_functions->IsValid())
        return;
    if (m_functions->Installed() != 0) {
        FehlerMeldung::ErrorLog("Fataler Fehler", "Die ISDN-CAPI-Schnittstelle ist nicht installiert");
        return;
    }
    // A base of 1024 bytes plus 1024 for each connection: two connections give 3072.
    m_messageBufferSize = 1024 + 1024 * static_cast<unsigned>(connections);
    const unsigned e = m_functions->Register(m_messageBufferSize, static_cast<unsigned>(connections),
        static_cast<unsigned>(blocks), static_cast<unsigned>(blockLength), &m_applId);
    if (e != 0) {
        char line[96];
        std::snprintf(line, sizeof line, "CAPI-Registrierung ist gescheitert (%d)\n", static_cast<int>(e));
        FehlerMeldung::ErrorLog("Velinx: Fataler Fehler", line);
        // Clears whatever the failed call may have left in the number.
        m_applId = 0;
        return;
    }
    {
        std::lock_guard<std::mutex> g(process().lock);
        process().held.insert(m_applId);
        process().live.insert(m_applId);
    }
    m_blocks = blocks;
    m_blockLength = blockLength;
    const int count = blocks * connections;
    // One allocation serves as the pool: 2 connections with 7 blocks of 2048 bytes make 14 buffers
    // in 28672 bytes. The free list points into it, so m_data must not be resized later.
    m_data.assign(static_cast<std::size_t>(count) * static_cast<std::size_t>(blockLength), 0);
    // Filled from the last buffer down, so that AllocB3Buffer(), which takes from the back, hands
    // out the lowest address first.
    for (int i = count - 1; i >= 0; --i)
        m_freeBuffers.push_back(m_data.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(blockLength));
    m_messageNumber = 0;
    // Set last: after an early return above, the message calls answer with an error and the
    // destructor releases nothing.
    m_valid = true;
}

CAPIAccess::~CAPIAccess()
{
    if (m_valid && m_functions && m_functions->Installed() == 0) {
        const unsigned e = m_functions->Release(m_applId);
        std::lock_guard<std::mutex> g(process().lock);
        process().live.erase(m_applId);
        // If the release failed, the number stays in held for CleanCapi() to try again.
        if (e == 0)
            process().held.erase(m_applId);
    }
}

unsigned CAPIAccess::PutMessage(unsigned char *message)
{
    if (!m_valid)
        return 0x1101;
    // Bytes 2 and 3 of a CAPI message carry the application number, low byte first, so callers
    // need not fill them: 0x0102 is written as 02 01.
    message[2] = static_cast<unsigned char>(m_applId & 0xFF);
    message[3] = static_cast<unsigned char>(m_applId >> 8);
    return m_functions->PutMessage(m_applId, message);
}

unsigned CAPIAccess::GetMessage(unsigned char **message)
{
    if (!m_valid)
        return 0x1101;
    return m_functions->GetMessage(m_applId, message);
}

unsigned CAPIAccess::NextMessageNumber()
{
    // Numbers run 0..0x7FFF: after 0x7FFF the member holds 0x8000, which the modulo turns into 0.
    // CAPI uses the upper half for messages it starts itself.
    const unsigned n = m_messageNumber % 0x8000;
    m_messageNumber = n + 1;
    return n;
}

unsigned char *CAPIAccess::RequestBuffer()
{
    // There is one buffer per access, so a request must be sent before the next is begun. Zeroing
    // keeps fields of the previous request out of the new one.
    std::fill(std::begin(m_request), std::end(m_request), 0);
    return m_request;
}

unsigned char *CAPIAccess::AllocB3Buffer()
{
    // Null means that all buffers are out; the caller has to wait until one comes back through
    // FreeB3Buffer().
    if (m_freeBuffers.empty())
        return nullptr;
    unsigned char *b = m_freeBuffers.back();
    m_freeBuffers.pop_back();
    return b;
}

void CAPIAccess::FreeB3Buffer(unsigned char *buffer)
{
    // The pointer must come from AllocB3Buffer() and be returned once; given back twice, it would
    // be handed to two users.
    if (buffer)
        m_freeBuffers.push_back(buffer);
}

// The check also protects m_functions, which is null when the constructor refused its parameters.
int CAPIAccess::Fileno() const { return m_valid ? m_functions->Fileno(m_applId) : -1; }

void CAPIAccess::CleanCapi()
{
    // Collected under the lock and released after it, so no driver call runs while the lock is
    // held. With held 3 and 5 and live 5, only 3 is stale.
    std::set<unsigned> stale;
    {
        std::lock_guard<std::mutex> g(process().lock);
        for (unsigned id : process().held)
            if (!process().live.count(id))
                stale.insert(id);
    }
    // Leaves before a library is loaded for nothing.
    if (stale.empty())
        return;
    CAPIFunctions functions(true);
    if (!functions.IsValid())
        return;
    for (unsigned id : stale) {
        functions.Release(id);
        std::lock_guard<std::mutex> g(process().lock);
        // Forgotten whatever Release() answered, so each stale number gets one attempt here.
        process().held.erase(id);
    }
}

} // namespace zq::flash
