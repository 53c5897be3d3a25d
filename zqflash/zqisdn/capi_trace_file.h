// CapiTraceFile: the small file class under the CAPI trace, the data trace
// and the error log. Byte oriented; one handle, -1 while closed.
#pragma once

#include <QByteArray>
#include <QString>

namespace zq::flash {

class CapiTraceFile
{
public:
    static constexpr int kAppend = 0xFF00; // open for appending, created when missing
    static constexpr int kDelete = 0xFF01; // remove the file
    static constexpr int kFormatBuffer = 1024;

    CapiTraceFile() = default;
    ~CapiTraceFile();
    CapiTraceFile(const CapiTraceFile &) = delete;
    CapiTraceFile &operator=(const CapiTraceFile &) = delete;

    // style kAppend or kDelete, or open(2) flags. mode applies to a file
    // that is created.
    bool Open(const QString &name, int style = kAppend, int mode = 0644);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    // A failing seek goes to the start.
    void Seek(long offset);
    // At most size - 1 bytes; a line feed stays in the line, a carriage
    // return ends it and the byte after it is skipped. False at the end.
    bool ReadLine(char *buffer, int size);
    // length -1: the text's length.
    bool Write(const char *text, int length = -1);
    // At most 1023 characters.
    bool Printf(const char *format, ...) __attribute__((format(printf, 2, 3)));

private:
    int m_fd = -1;
    int m_style = 0;
};

} // namespace zq::flash
