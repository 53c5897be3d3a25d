/*
 * Turns CAPI codes into texts and writes CAPI traffic and errors to a trace file and an error log.
 * The methods that return a QByteArray search constant tables and fall back to a text with the
 * code in hexadecimal, so an unlisted value still prints. Trace and HexDump share the trace file
 * opened by the constructor and return at once without one. Trace also keeps a ring of five tick
 * stamps, from which a header shows how long ago the previous four headed lines were written.
 * ErrorLog needs no object: it opens, writes and closes its own file on each call.
 */
#include "zqflash/zqisdn/fehler_meldung.h"

#include "zqflash/core/job_interfaces.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace zq::flash {

namespace {

// Its member names differ from what lookup reads, so BuiltInInfoText walks this table itself.
struct InfoEntry
{
    unsigned info;
    const char *text;
};

// CAPI 2.0 info values; the vendor values get neutral texts.
const InfoEntry kInfoTexts[] = {
    { 0x0000, "No error" },
    { 0x1001, "Registration: too many applications" },
    { 0x1002, "Registration: logical block size too small" },
    { 0x1003, "Registration: buffer exceeds 64 KB" },
    { 0x1004, "Registration: message buffer size too small" },
    { 0x1005, "Registration: number of logical connections not supported" },
    { 0x1006, "Registration: reserved" },
    { 0x1007, "Registration: message not accepted, CAPI busy" },
    { 0x1008, "Registration: operating system resources exhausted" },
    { 0x1101, "Message: illegal application identifier" },
    { 0x1102, "Message: illegal command, subcommand or message length" },
    { 0x1103, "Message: queue full, the message was not accepted" },
    { 0x1104, "Message: queue empty" },
    { 0x1105, "Message: queue overflow, a message was lost" },
    { 0x2001, "Message not supported in the current state" },
    { 0x2002, "Illegal controller, PLCI or NCCI" },
    { 0x2003, "No PLCI left" },
    { 0x2007, "Illegal message parameter coding" },
    { 0x3005, "B2 protocol parameter not supported" },
    { 0x3006, "B3 protocol parameter not supported" },
    { 0x3101, "Protocol error: B1 protocol not supported" },
    { 0x3102, "Protocol error: B2 protocol not supported" },
    { 0x3103, "Protocol error: B3 protocol not supported" },
    { 0x3104, "Protocol error: B1 protocol parameter not supported" },
    { 0x3105, "Protocol error: B2 protocol parameter not supported" },
    { 0x3106, "Protocol error: B3 protocol parameter not supported" },
    { 0x3107, "Protocol error: B protocol combination not supported" },
    { 0x3108, "Protocol error: NCPI not supported" },
    { 0x3109, "Protocol error: CIP value unknown" },
    { 0x310A, "Protocol error: flags not supported" },
    { 0x3201, "Parameter error: illegal controller" },
    { 0x3202, "Parameter error: illegal connection identifier" },
    { 0x3203, "Parameter error: illegal service" },
    { 0x3204, "Parameter error: illegal number" },
    { 0x3205, "Parameter error: illegal subaddress" },
    { 0x3206, "Parameter error: illegal bearer capability" },
    { 0x3207, "Parameter error: illegal low-layer compatibility" },
    { 0x3208, "Parameter error: illegal high-layer compatibility" },
    { 0x3209, "Parameter error: illegal additional information" },
    { 0x320A, "Parameter error: illegal data length" },
    { 0x320B, "Parameter error: illegal data handle" },
    { 0x320C, "Parameter error: illegal flags" },
    { 0x320D, "Parameter error: illegal facility" },
    { 0x3301, "Disconnected: protocol error on layer 1 (line broken)" },
    { 0x3302, "Disconnected: protocol error on layer 2" },
    { 0x3303, "Disconnected: protocol error on layer 3" },
    { 0x3304, "Disconnected: another application got the call" },
    { 0x3305, "Disconnected: cleared by call supervision" },
    { 0x3306, "Disconnected: no answer from the remote station" },
    { 0x3307, "Disconnected: remote station is not a data station" },
    { 0x3308, "Disconnected: negotiation of the data protocol failed" },
    { 0x3309, "Disconnected: remote procedure error" },
    { 0x330A, "Disconnected: local procedure error" },
    { 0x330B, "Disconnected: transmission time-out" },
    { 0x330C, "Disconnected: connection lost" },
    { 0x3400, "Network: normal clearing, no cause" },
    { 0x3480, "Network: normal clearing" },
    { 0x3481, "Network: invalid call reference value" },
    { 0x3483, "Network: bearer service not available" },
    { 0x3487, "Network: call identity unknown" },
    { 0x3488, "Network: call identity already in use" },
    { 0x3489, "Network: no channel available on the access" },
    { 0x348A, "Network: no channel available" },
    { 0x3490, "Network: facility not available" },
    { 0x3491, "Network: facility not subscribed" },
    { 0x34A0, "Network: outgoing calls barred" },
    { 0x34A1, "Network: called party busy" },
    { 0x34A2, "Network: closed user group check failed" },
    { 0x34A3, "Network: closed user group unknown" },
    { 0x34A5, "Network: reverse charging not allowed" },
    { 0x34B5, "Network: destination not reachable" },
    { 0x34B8, "Network: number changed" },
    { 0x34B9, "Network: destination out of order" },
    { 0x34BA, "Network: no answer within the maximum ringing time" },
    { 0x34BB, "Network: destination busy" },
    { 0x34BD, "Network: incoming calls barred" },
    { 0x34BE, "Network: call rejected" },
    { 0x34D8, "Network: incompatible destination" },
    { 0x34D9, "Network: congestion" },
    { 0x34DA, "Network: cleared or rejected by the called party" },
    { 0x34F0, "Network: local procedure error" },
    { 0x34F1, "Network: remote procedure error" },
    { 0x34F2, "Network: remote user suspended" },
    { 0x34F3, "Network: remote user resumed" },
    { 0x34FF, "Network: user information discarded locally" },
    { 0x4001, "Controller: vendor error 1" },
    { 0x4002, "Controller: vendor error 2" },
    { 0x4003, "Controller: vendor error 3" },
    { 0x4004, "Controller: vendor error 4" },
    { 0x40FF, "Controller: vendor error, unspecified" },
    { 0x4101, "Controller: vendor line error" },
    { 0x4201, "Controller: frame synchronisation lost" },
    { 0x4202, "Controller: frame synchronisation failed" },
};

// Element of the tables that lookup searches; the first entry with a matching code wins.
struct NameEntry
{
    unsigned code;
    const char *name;
};

// INFO is 0x07 in this table and 0x08 is DATA. A CAPI 2.0 message carries INFO as 0x08, so its
// command byte must be translated before it is looked up here.
const NameEntry kCommandNames[] = {
    { 0x01, "CAPI_RESET_B3" },
    { 0x02, "CAPI_CONNECT" },
    { 0x03, "CAPI_CONNECT_ACTIVE" },
    { 0x04, "CAPI_DISCONNECT" },
    { 0x05, "CAPI_LISTEN" },
    { 0x06, "CAPI_GET_PARAMS" },
    { 0x07, "CAPI_INFO" },
    { 0x08, "CAPI_DATA" },
    { 0x09, "CAPI_CONNECT_INFO" },
    { 0x40, "CAPI_SELECT_B2_PROTOCOL" },
    { 0x80, "CAPI20_FACILITY" },
    { 0x81, "CAPI_LISTEN_B3" },
    { 0x82, "CAPI_CONNECT_B3" },
    { 0x83, "CAPI_CONNECT_B3_ACTIVE" },
    { 0x84, "CAPI_DISCONNECT_B3" },
    { 0x85, "CAPI_GET_B3_PARAMS" },
    { 0x86, "CAPI_DATA_B3" },
    { 0x87, "CAPI_HANDSET" },
    { 0xFF, "CAPI_MANUFACTURER" },
};

// Keyed by the cause byte with its top bit set. The values are the low bytes of 0x34xx entries in
// kInfoTexts: cause 0xA1 and info 0x34A1 both mean a busy called party.
const NameEntry kCauseTexts[] = {
    { 0x81, "Wert der Transaktionsnummer nicht zulässig" },
    { 0x83, "Dienst nicht verfügbar" },
    { 0x87, "Verbindungskennzeichen unbekannt" },
    { 0x88, "Verbindungskennzeichen bereits verwendet" },
    { 0x8A, "Kein Kanal frei" },
    { 0x90, "Dienstmerkmal nicht verfügbar" },
    { 0x91, "Dienstmerkmal nicht beantragt" },
    { 0xA0, "Sperre für abgehende Rufe" },
    { 0xA1, "B-Teilnehmeranschluß belegt" },
    { 0xB5, "B-Teilnehmer nicht erreichbar" },
    { 0xB8, "Rufnummer wurde geändert" },
    { 0xB9, "B-Endsystem nicht betriebsbereit" },
    { 0xBA, "Maximale Rufzeit überschritten" },
    { 0xBB, "B-Endsystem belegt" },
    { 0xBD, "Ankommende Rufe gesperrt" },
    { 0xBE, "Ankommender Ruf zurückgewiesen" },
    { 0xD9, "Engpaß im Netz" },
    { 0xDA, "B-seitiger Abbau oder Zurückweisung" },
    { 0xF0, "A-seitiger Protokollfehler" },
    { 0xF1, "B-seitiger Protokollfehler" },
    { 0xF2, "Transaktion beim Verbindungspartner unterbrochen" },
    { 0xF3, "Transaktion beim Verbindungspartner wieder aufgenommen" },
    { 0xFF, "Datenblock vom Netz zurückgewiesen" },
};

// Taking the array by reference lets the compiler supply N, so a table can grow without a count to
// maintain. The element type needs the members code and name. Returns null when no entry fits.
template <typename T, std::size_t N> const char *lookup(const T (&table)[N], unsigned code)
{
    for (const T &e : table)
        if (e.code == code)
            return e.name;
    return nullptr;
}

// format must hold one conversion for an unsigned, as value is the one argument passed. The
// longest text used here has 28 characters before the digits, which leaves ample room in 64 bytes.
QByteArray hexText(const char *format, unsigned value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return QByteArray(buffer);
}

} // namespace

// Gives null instead of a fallback text, so that a caller can tell a known value from an unknown
// one; InfoText adds the fallback.
const char *Klartexte::BuiltInInfoText(unsigned info)
{
    for (const InfoEntry &e : kInfoTexts)
        if (e.info == info)
            return e.text;
    return nullptr;
}

// A module string that is empty but not null counts as an answer, because isNull decides. Without
// a module 0x3302 gives the layer 2 text, and 0x9999 gives "unbekannter Code: 9999".
QByteArray Klartexte::InfoText(unsigned info) const
{
    if (m_module) {
        const QString text = m_module->text(static_cast<int>(info));
        if (!text.isNull())
            return text.toUtf8();
    }
    // A module without the value falls back to the built-in table.
    if (const char *text = BuiltInInfoText(info))
        return QByteArray(text);
    return hexText("unbekannter Code: %0X", info);
}

// The low byte is looked up but the whole value is printed: 0x102 finds CAPI_CONNECT, while 0x110
// ends as "unbekannter CommandCode: 110".
QByteArray Klartexte::CommandName(unsigned command)
{
    if (const char *name = lookup(kCommandNames, command & 0xFF))
        return QByteArray(name);
    return hexText("unbekannter CommandCode: %0X", command);
}

// Expects the bare number 0 to 3. The subcommand byte of a message, such as 0x82, must be masked
// with 0x0F first; the remaining 2 is CAPI_SUB_INDICATION.
QByteArray Klartexte::SubCommandName(unsigned subCommand)
{
    static const char *const names[]
        = { "CAPI_SUB_REQUEST", "CAPI_SUB_CONFIRM", "CAPI_SUB_INDICATION", "CAPI_SUB_RESPONSE" };
    if (subCommand < 4)
        return QByteArray(names[subCommand]);
    return hexText("unbekannter SubCommandCode: %0X", subCommand);
}

// A cause without its top bit, such as 0x21, is not in the table and gets the fallback text.
QByteArray Klartexte::CauseText(unsigned cause)
{
    if (const char *text = lookup(kCauseTexts, cause & 0xFF))
        return QByteArray(text);
    return hexText("unbekannter Grund: %0X", cause);
}

// When the trace file cannot be opened, m_file exists but stays closed; IsTracing is then false
// and the object works as if no trace had been asked for.
FehlerMeldung::FehlerMeldung(const QString &traceFile, const TextTable *module)
    : Klartexte(module)
{
    if (!traceFile.isEmpty()) {
        m_file = std::make_unique<CapiTraceFile>();
        if (m_file->Open(traceFile, CapiTraceFile::kAppend))
            m_file->Printf("\n****\n**** APPEND at %s...\n****\n", TimeText().constData());
    }
    // With the ring filled with the current tick, the first headers show the time since
    // construction instead of the whole clock value.
    const unsigned now = tick();
    for (unsigned &t : m_ticks)
        t = now;
}

FehlerMeldung::~FehlerMeldung() = default;

// Milliseconds of the steady clock, which does not jump when the system time is set. The value is
// cut to unsigned and wraps after about 49.7 days at 32 bits; the unsigned differences taken in
// Trace stay right across one wrap.
unsigned FehlerMeldung::tick() const
{
    using namespace std::chrono;
    return static_cast<unsigned>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Header and text share one buffer, so the text is cut at what the header leaves of 600
// characters. In raw mode used stays 0 and the text has the whole buffer.
void FehlerMeldung::Trace(const char *format, ...)
{
    if (!IsTracing())
        return;
    char line[601];
    int used = 0;
    if (!m_raw) {
        const unsigned now = tick();
        // m_tickIndex is the slot written next, so back = 1 is the latest stamp: with index 0 it
        // reads slot (0 + 5 - 1) % 5 = 4. Adding 5 keeps the operand from going negative.
        auto prev = [&](int back) { return now - m_ticks[(m_tickIndex + 5 - back) % 5]; };
        used = std::snprintf(line, sizeof line,
            "\n-------------------------------------------------------------------------------\n>%s< Ticks: %u :: "
            "%u,  %u,  %u,  %u\n",
            TimeText().constData(), now, prev(1), prev(2), prev(3), prev(4));
        m_ticks[m_tickIndex] = now;
        m_tickIndex = (m_tickIndex + 1) % 5;
        if (*format == '\n')
            ++format;
    }
    // snprintf returns the length it wanted, which can exceed the buffer. Clamping keeps line +
    // used inside it and leaves at least one byte for the terminator.
    if (used < 0 || used >= static_cast<int>(sizeof line))
        used = static_cast<int>(sizeof line) - 1;
    va_list args;
    va_start(args, format);
    std::vsnprintf(line + used, sizeof line - static_cast<std::size_t>(used), format, args);
    va_end(args);
    m_file->Write(line);
}

// Writes straight to the file, so neither the header nor the length limit of Trace applies. A
// length divisible by 16 ends with an empty line, as the loop and the last Write both add a line
// end.
void FehlerMeldung::HexDump(const char *name, const unsigned char *data, int length)
{
    if (!IsTracing())
        return;
    const bool raw = m_raw;
    m_raw = true;
    m_file->Printf("\n%s: ", name);
    for (int i = 0; i < length; ++i) {
        m_file->Printf("%02X ", data[i]);
        if (i % 16 == 15)
            m_file->Write("\n");
    }
    m_file->Write("\n");
    m_raw = raw;
}

// localtime_r fills the local tm, so callers on different threads do not share a result buffer.
QByteArray FehlerMeldung::TimeText()
{
    const std::time_t t = std::time(nullptr);
    char buffer[64];
    std::tm tm;
    localtime_r(&t, &tm);
    std::strftime(buffer, sizeof buffer, "%a %b %d %H:%M:%S %Y", &tm);
    return QByteArray(buffer);
}

// Qt builds this folder from the organisation and application names, so these must be set before
// the first call or the log lands in another place.
QString FehlerMeldung::ErrorLogPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/isdnerr.txt");
}

// Creates the folder when needed and returns without a report when the file cannot be opened.
void FehlerMeldung::ErrorLog(const char *caption, const QByteArray &text)
{
    const QString path = ErrorLogPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    CapiTraceFile file;
    if (!file.Open(path, CapiTraceFile::kAppend, 0600))
        return;
    // The log may name numbers dialled: only its owner reads it.
    ::chmod(QFile::encodeName(path).constData(), 0600);
    file.Printf("%s  %s: %s\n", TimeText().constData(), caption, text.constData());
}

} // namespace zq::flash
