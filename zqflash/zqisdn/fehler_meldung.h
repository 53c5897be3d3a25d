// The CAPI layer's reporting: Klartexte turns CAPI codes into texts,
// FehlerMeldung writes the optional CAPI trace (headed lines with a ring of
// tick stamps, hex dumps) and the error log, where every fatal error of the
// layer lands instead of a message box.
#pragma once

#include "zqflash/zqisdn/capi_trace_file.h"

#include <QString>

#include <memory>

namespace zq::flash {

class TextTable;

class Klartexte
{
public:
    // The info texts: the language module's string numbered by the info
    // value, else the built-in table.
    explicit Klartexte(const TextTable *module = nullptr)
        : m_module(module)
    {
    }
    virtual ~Klartexte() = default;

    QByteArray InfoText(unsigned info) const;
    // The built-in text, or null when the table has none.
    static const char *BuiltInInfoText(unsigned info);
    static QByteArray CommandName(unsigned command);
    static QByteArray SubCommandName(unsigned subCommand);
    static QByteArray CauseText(unsigned cause);

private:
    const TextTable *m_module;
};

class FehlerMeldung : public Klartexte
{
public:
    // An empty traceFile: no trace, only the error log.
    explicit FehlerMeldung(const QString &traceFile = QString(), const TextTable *module = nullptr);
    ~FehlerMeldung() override;

    bool IsTracing() const { return m_file && m_file->IsOpen(); }
    // A headed trace line (at most 600 characters); one leading line end
    // of the format is taken by the header. Raw mode writes no header.
    void Trace(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void SetRaw(bool raw) { m_raw = raw; }
    // "\n<name>: " and the bytes as hex, 16 to a line.
    void HexDump(const char *name, const unsigned char *data, int length);

    // Appends "time  caption: text" to the error log.
    static void ErrorLog(const char *caption, const QByteArray &text);
    // isdnerr.txt in the application's local data folder.
    static QString ErrorLogPath();
    // "Sun Dec 27 00:33:52 2026", the system's time text without a line end.
    static QByteArray TimeText();

private:
    unsigned tick() const;

    std::unique_ptr<CapiTraceFile> m_file;
    unsigned m_ticks[5] = {};
    int m_tickIndex = 0;
    bool m_raw = false;
};

} // namespace zq::flash
